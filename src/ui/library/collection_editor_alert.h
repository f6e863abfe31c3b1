// The dialog naming a new collection (empty, or holding one book) or giving
// a collection a new title. Shown exactly while the window's collection
// editor is set; confirming clears the editor and the field before the
// store's work starts, and the store trims, ignores empty or unchanged
// names and reports the outcome.
#pragma once

#include "library/library_window_model.h"
#include "platform/core/signal.h"

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

class NameAlert;

class CollectionEditorAlert final : public QObject {
public:
    // `didCreate` gets a collection created without a book.
    CollectionEditorAlert(LibraryWindowModel& model, std::function<void(const LibraryCollection&)> didCreate,
                          QWidget* window);
    ~CollectionEditorAlert() override;
    NameAlert* alert() const { return alert_; }

private:
    void editorChanged();
    void confirm();

    LibraryWindowModel& model_;
    LibraryStore& store_;
    std::function<void(const LibraryCollection&)> didCreate_;
    NameAlert* alert_;
    std::optional<std::string> lastId_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Connection> connections_;
};

} // namespace tomelet
