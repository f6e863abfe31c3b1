// BookMetadataEditorView: the sheet in which the reader corrects a book's
// bibliographic metadata by hand, marks it verified, asks for it to be
// generated again, or deletes the book. Saving sends only what changed,
// straight to the backend service, off the main thread.
#pragma once

#include "library/book_metadata_form.h"
#include "model/book.h"
#include "platform/core/main_actor.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tomelet {

class APIClient;

struct BookMetadataEditorInput {
    Book book;
    // Receives the book a successful save returned.
    std::function<void(const Book&)> didSave;
    // Deletes the book and answers (on the main actor) whether it went.
    std::function<void(const Book&, std::function<void(bool)> answer)> didDelete;
    // Queues a new generation of the metadata; empty: the section is left out.
    std::function<void(const Book&)> regenerateBibliographicMetadata;
    // Null: the shared client and the shared main actor.
    APIClient* api = nullptr;
    MainActor* actor = nullptr;
};

class BookMetadataEditorView : public QDialog {
public:
    explicit BookMetadataEditorView(BookMetadataEditorInput input, QWidget* parent = nullptr);
    ~BookMetadataEditorView() override;

    const BookMetadataForm& form() const { return form_; }
    bool isSaving() const { return isSaving_; }
    bool isDeleting() const { return isDeleting_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    void save();
    // The destructive button of the confirmation.
    void confirmDeletion();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void readFields();
    void refresh();
    void showError(const QString& message);

    BookMetadataEditorInput input_;
    MainActor& actor_;
    BookMetadataForm form_;
    bool isSaving_ = false;
    bool isDeleting_ = false;
    std::optional<QString> errorMessage_;
    std::shared_ptr<BookMetadataEditorView*> self_;

    QLineEdit* title_ = nullptr;
    QPlainTextEdit* authors_ = nullptr;
    QLineEdit* language_ = nullptr;
    QLineEdit* publisher_ = nullptr;
    QLineEdit* publishedDate_ = nullptr;
    QLineEdit* isbn_ = nullptr;
    QPlainTextEdit* subjects_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QComboBox* binding_ = nullptr;
    QComboBox* writingMode_ = nullptr;
    QLabel* bindingNote_ = nullptr;
    QCheckBox* verified_ = nullptr;
    QLabel* regenerationNote_ = nullptr;
    QPushButton* regenerate_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* progress_ = nullptr;
    QWidget* scroll_ = nullptr;
};

// The sheet the reader window opens for "書誌情報".
QDialog* makeBookMetadataEditor(BookMetadataEditorInput input, QWidget* parent = nullptr);

} // namespace tomelet
