/*
 * Builds the book editing dialogs through one template, which takes an object name, a Japanese
 * title and the sheet's input. The dialog comes back built but not shown: the caller opens it, and
 * `parent`, when given, owns it. None of the input's fields are read here; the record is just kept
 * alive until the dialog is destroyed.
 */
#include "ui/reader/reader_book_sheets.h"

#include "platform/core/localization.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString ql(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// A sheet with its title and a close button; `input` lives as long as the dialog.
template <class Input>
QDialog* plainSheet(const char* identifier, std::string_view title, Input input, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(identifier);
    dialog->setWindowTitle(ql(title));
    dialog->setMinimumSize(420, 300);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(ql(title), dialog);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* close = buttons->addButton(ql("閉じる"), QDialogButtonBox::RejectRole);
    // Derived from the sheet's own name, so "book-figure-gallery" gives
    // "book-figure-gallery-close".
    close->setObjectName(QString::fromLatin1(identifier) + "-close");
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Keeps the record (and its callbacks) with the dialog for the views that replace this body.
    auto kept = std::make_shared<Input>(std::move(input));
    // The empty lambda's capture is the owner: the record goes when the connection does, at the
    // dialog's destruction. Rejecting the dialog merely hides it, so the callbacks outlive a close
    // until the dialog is deleted.
    QObject::connect(dialog, &QObject::destroyed, [kept] {});
    return dialog;
}

} // namespace

QDialog* makeBookFigureGallerySheet(BookFigureGalleryInput input, QWidget* parent) {
    return plainSheet("book-figure-gallery", "図表", std::move(input), parent);
}

QDialog* makeBookStructureInspectorSheet(BookStructureInspectorInput input, QWidget* parent) {
    return plainSheet("book-structure-inspector", "文書構成", std::move(input), parent);
}

QDialog* makeBookMetadataEditorSheet(BookMetadataEditorInput input, QWidget* parent) {
    return plainSheet("book-metadata-editor", "書誌情報", std::move(input), parent);
}

} // namespace tomelet
