/*
 * Connects a name alert to the window model's collectionEditor, which decides whether the alert is
 * open and what it says. Changes to that state arrive in editorChanged(); the alert's buttons
 * write back to the state rather than hiding the alert themselves. confirm() turns the typed name
 * into a rename or a new collection in the store. The model and its store are held by reference
 * and must outlive this object.
 */
#include "ui/library/collection_editor_alert.h"

#include "platform/core/localization.h"
#include "ui/library/name_alert.h"

#include <QLineEdit>
#include <QPushButton>

namespace tomelet {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
} // namespace

CollectionEditorAlert::CollectionEditorAlert(LibraryWindowModel& model,
                                             std::function<void(const LibraryCollection&)> didCreate, QWidget* window)
    : QObject(window), model_(model), store_(model.store()), didCreate_(std::move(didCreate)),
      alert_(new NameAlert(window)) {
    alert_->setObjectName(QStringLiteral("collection-editor"));
    alert_->field()->setObjectName(QStringLiteral("collection-name-field"));
    alert_->confirmButton()->setObjectName(QStringLiteral("collection-name-confirm"));
    alert_->confirmed = [this] { confirm(); };
    // The field is emptied here because opening an editor for a new collection doesn't touch its
    // text.
    alert_->cancelled = [this] {
        model_.collectionEditor = std::nullopt;
        alert_->field()->clear();
    };
    alert_->dismissed = [this] { model_.collectionEditor = std::nullopt; };
    connections_.push_back(model_.collectionEditor.changed.connect([this] { editorChanged(); }));
}

// Marks the flag shared with pending creation callbacks, then stops listening to the model before
// the members go.
CollectionEditorAlert::~CollectionEditorAlert() {
    *alive_ = false;
    connections_.clear();
}

void CollectionEditorAlert::editorChanged() {
    const auto& editor = *model_.collectionEditor;
    const auto id = editor ? std::optional<std::string>(editor->id()) : std::nullopt;
    // Only a change to another editor fills the field, and only a rename.
    if (id != lastId_) {
        lastId_ = id;
        if (editor && editor->isRename())
            alert_->field()->setText(qs(std::get<CollectionEditor::Rename>(editor->value).collection.title));
    }
    alert_->setTexts(qs(collectionEditorTitle(editor)), qs(collectionEditorMessage(editor)),
                     qs(localized("コレクション名")), qs(collectionEditorConfirmLabel(editor)));
    if (editor && !alert_->isVisible()) {
        alert_->open();
        alert_->field()->setFocus();
    } else if (!editor && alert_->isVisible()) {
        alert_->hide();
    }
}

void CollectionEditorAlert::confirm() {
    // Editor and name are copied first, since the next two statements erase both.
    const auto editor = *model_.collectionEditor;
    const std::string name = alert_->field()->text().toStdString();
    model_.collectionEditor = std::nullopt;
    alert_->field()->clear();
    if (!editor) return;
    if (const auto* rename = std::get_if<CollectionEditor::Rename>(&editor->value)) {
        store_.renameCollection(rename->collection, name);
        return;
    }
    const auto including = std::get<CollectionEditor::Create>(editor->value).including;
    // The store may answer after this object is gone, so the shared flag is tested before any
    // member is touched. didCreate_ is told only of a successful creation without a book.
    store_.createCollection(name, including, [this, alive = alive_, withBook = including.has_value()](
                                                 std::optional<LibraryCollection> created) {
        if (*alive && created && !withBook && didCreate_) didCreate_(*created);
    });
}

} // namespace tomelet
