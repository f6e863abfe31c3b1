// The reader's commands in every window's menu bar: "編集" (search,
// bookmark), "表示" (zoom, paging, history, full screen, then the display
// commands), "読書" (contents, notebook, reading aloud, the ruler) and "ヘルプ"
// (the keyboard-shortcut list). One object per application owns the actions,
// shared by every window it is installed in; titles and keys come from the
// shortcut table. The reader items follow the reader window in front and are
// disabled while none is; every item acts on the front reader as it is when
// chosen. Main thread only.
#pragma once

#include "ui/reader/active_reader_tracker.h"
#include "ui/reader/reader_command_actions.h"
#include "ui/reader/reader_display_commands.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QMenu;

namespace tomelet {

class TomeletCommands : public QObject {
public:
    // The identifier of the keyboard-shortcut list's window.
    static constexpr const char* kShortcutWindow = "keyboard-shortcuts";

    // `openWindow` opens one of the application's windows by its identifier.
    explicit TomeletCommands(std::function<void(const std::string&)> openWindow, QObject* parent = nullptr);
    ~TomeletCommands() override;

    // Adds the four menus to the window's menu bar.
    void install(QMainWindow& window);

    // The item of a shortcut-table id ("search", "next-page", "toggle-ruler"…).
    QAction* action(const std::string& id) const { return actions_.at(id); }
    ReaderDisplayCommands& displayCommands() const { return *display_; }
    ActiveReaderTracker& tracker() const { return *tracker_; }
    // The menus of every window installed, by title, for tests.
    std::vector<QMenu*> menus(const QString& title) const;

    // "読み上げを一時停止" while the front reader plays, else "読み上げる".
    static QString speechToggleTitle(const std::optional<ReaderCommandActions>& reader);
    // Brings every item up to the front reader.
    void refresh();

private:
    QAction* make(const std::string& id, std::function<void(ReaderCommandActions&)> run);
    // Paging keys go to an editable text field with the focus; true when they did.
    bool sendToEditableText(const std::string& id);

    std::function<void(const std::string&)> openWindow_;
    ActiveReaderTracker* tracker_ = nullptr;
    ReaderDisplayCommands* display_ = nullptr;
    std::map<std::string, QAction*> actions_;
    std::vector<QPointer<QMenu>> menus_;
    Connection trackerChanged_;
};

} // namespace tomelet
