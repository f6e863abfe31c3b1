/*
 * Lays out the name prompt once, takes its wording later through setTexts(), and turns each way of
 * closing into one of three callbacks. A button click hides the dialog and then runs its callback,
 * while Escape and the window's close button go through reject(), which runs dismissed. byButton_
 * keeps the two paths apart, and a callback left empty is skipped.
 */
#include "ui/library/name_alert.h"

#include "platform/core/localization.h"
#include "ui/library/library_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tomelet {

NameAlert::NameAlert(QWidget* parent)
    : QDialog(parent), title_(new QLabel), message_(new QLabel), field_(new QLineEdit), confirm_(new QPushButton),
      cancel_(new QPushButton(QString::fromStdString(localized("キャンセル")))) {
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(libraryFont(LibraryTextStyle::headline, true));
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setFont(libraryFont(LibraryTextStyle::callout));
    column->addWidget(message_);
    column->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Push buttons in a dialog are auto-default, so a focused cancel button would take over Enter;
    // with this off, Enter stays with the confirm button.
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    confirm_->setDefault(true);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // The flag covers only hide() and is cleared before the callback, so a callback that shows
        // the alert again still gets later dismissals reported.
        byButton_ = true;
        hide();
        byButton_ = false;
        if (confirmed) confirmed();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        byButton_ = true;
        hide();
        byButton_ = false;
        if (cancelled) cancelled();
    });
}

void NameAlert::setTexts(const QString& title, const QString& message, const QString& placeholder,
                         const QString& confirm) {
    setWindowTitle(title);
    title_->setText(title);
    message_->setText(message);
    field_->setPlaceholderText(placeholder);
    confirm_->setText(confirm);
}

void NameAlert::reject() {
    QDialog::reject();
    if (!byButton_ && dismissed) dismissed();
}

} // namespace tomelet
