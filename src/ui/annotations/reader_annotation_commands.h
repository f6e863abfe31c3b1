// The window's two annotation commands, shared by the toolbar buttons, the
// menu bar and the keys: bookmark the page now shown (or remove its
// bookmark), and open or close the notebook in the inspector. A bookmark
// toggle started while the previous one hasn't run yet is dropped, so a
// double press never adds two bookmarks or undoes itself.
#pragma once

#include "platform/core/main_actor.h"
#include "platform/core/signal.h"
#include "reader/native_reader_store.h"

#include <QAction>

#include <functional>
#include <memory>
#include <vector>

namespace tomelet {

// Lets one asynchronous toggle run at a time.
class ReaderToggleGate {
public:
    // False (and nothing to do) while a toggle is in flight.
    bool begin();
    void end();
    bool inFlight() const { return *busy_; }
    // For work that may end after the gate's owner: ends the toggle it began.
    std::function<void()> ender() const;

private:
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

class ReaderAnnotationCommands {
public:
    // `actor` runs the bookmark change; the process's main actor when null.
    explicit ReaderAnnotationCommands(std::shared_ptr<NativeReaderStore> store, MainActor* actor = nullptr);

    // For the page shown at the moment of the call.
    void toggleBookmark();
    // The notebook replaces any other panel; a second toggle closes the inspector.
    void toggleNotebook();

    const ReaderToggleGate& bookmarkGate() const { return gate_; }

private:
    std::weak_ptr<NativeReaderStore> store_;
    MainActor& actor_;
    ReaderToggleGate gate_;
};

// The toolbar's bookmark button as an action: its title, symbol and help
// follow the page now shown and the model's bookmarks; it has no shortcut of
// its own. `toggle` is what a trigger does.
QAction* makeBookmarkToggleAction(std::shared_ptr<NativeReaderStore> store, std::function<void()> toggle,
                                  QObject* parent);
// The toolbar's notebook button as an action; its look never changes.
QAction* makeNotebookToggleAction(std::function<void()> toggle, QObject* parent);

} // namespace tomelet
