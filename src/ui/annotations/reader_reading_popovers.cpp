/*
 * Builds the two panels and runs their closing paths. The look-up panel opens with a waiting text,
 * which setResult later replaces with one string made from the lookup's status and definitions.
 * The translation panel shows the passage it was given above a fixed notice, and both its close
 * button and Escape go through finish(). Each panel deletes itself with deleteLater, so a plain
 * pointer to one dangles once the event loop has run the deletion.
 */
#include "ui/annotations/reader_reading_popovers.h"

#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/plain_text_clipboard.h"
#include "ui/qt/accessibility.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tomelet {

namespace {

void stylePanel(QFrame* frame) {
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Window);
}

// The definitions as one text, each under its dictionary's name.
QString definitionsText(const DictionaryLookupResult& result) {
    using Status = DictionaryLookupResult::Status;
    // The two statuses without definitions answer with a fixed sentence; only found goes on to
    // build a text from the list.
    switch (result.status) {
    case Status::unavailable:
        return annotationText("辞書が見つかりません。辞書サーバー（dictd）と辞書（例: dict-freedict-jpn-eng）を入れると引けます。");
    case Status::noMatch: return annotationText("見つかりませんでした。");
    case Status::found: break;
    }
    QStringList parts;
    for (const auto& d : result.definitions) {
        // The database's identifier stands in when it has no display name. Definitions "x" from A
        // and "y" from B give "A\nx\n\nB\ny"; an empty list gives an empty text.
        const auto name = QString::fromStdString(d.databaseName.empty() ? d.database : d.databaseName);
        parts.push_back(name + QStringLiteral("\n") + QString::fromStdString(d.text));
    }
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace

ReaderLookUpPopup::ReaderLookUpPopup(QString word, QWidget* parent) : QFrame(parent) {
    stylePanel(this);
    setAccessibility(this, QStringLiteral("reader-look-up"), annotationText("辞書で調べる"));
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    word_ = new QLabel(word, this);
    QFont bold = word_->font();
    bold.setBold(true);
    word_->setFont(bold);
    word_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* close = new QPushButton(annotationText("閉じる"), this);
    close->setFlat(true);
    setAccessibility(close, QStringLiteral("reader-look-up-close"));
    // The click comes from a child of this panel, so deletion waits for the event loop instead of
    // destroying the button while it is still emitting.
    connect(close, &QPushButton::clicked, this, &QWidget::deleteLater);
    top->addWidget(word_, 1);
    top->addWidget(close);
    column->addLayout(top);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    body_ = new QLabel(annotationText("調べています…"));
    body_->setObjectName(QStringLiteral("reader-look-up-text"));
    body_->setWordWrap(true);
    body_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The scroll area takes ownership of the label here, which is why it was created without a
    // parent.
    scroll->setWidget(body_);
    column->addWidget(scroll, 1);
    resize(340, 220);
}

void ReaderLookUpPopup::setResult(const DictionaryLookupResult& result) {
    // Set for every status, so hasResult() means that an answer has arrived, not that a word was
    // found.
    hasResult_ = true;
    body_->setText(definitionsText(result));
}

QString ReaderLookUpPopup::shownText() const { return body_->text(); }

void ReaderLookUpPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        deleteLater();
        // Returning here keeps Escape from the base handler, which would ignore it and let it
        // travel on to the parent widget.
        return;
    }
    QFrame::keyPressEvent(event);
}

ReaderTranslationPopover::ReaderTranslationPopover(QString text, std::function<void()> closed, QWidget* parent)
    : QFrame(parent), text_(std::move(text)), closed_(std::move(closed)) {
    stylePanel(this);
    setAccessibility(this, QStringLiteral("reader-translation"), annotationText("翻訳"));
    auto* column = new QVBoxLayout(this);
    auto* shown = new QLabel(text_, this);
    shown->setObjectName(QStringLiteral("reader-translation-text"));
    shown->setWordWrap(true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* notice = new QLabel(annotationText("このコンピュータでは翻訳を使えません。"), this);
    notice->setObjectName(QStringLiteral("reader-translation-notice"));
    notice->setWordWrap(true);
    notice->setForegroundRole(QPalette::PlaceholderText);
    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(annotationText("コピー"), this);
    setAccessibility(copy_, QStringLiteral("reader-translation-copy"));
    close_ = new QPushButton(annotationText("閉じる"), this);
    setAccessibility(close_, QStringLiteral("reader-translation-close"));
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    buttons->addWidget(close_);
    column->addWidget(shown);
    column->addWidget(notice);
    column->addLayout(buttons);
    connect(copy_, &QPushButton::clicked, this, [this] { copyPlainText(text_); });
    connect(close_, &QPushButton::clicked, this, [this] { finish(); });
    // The width is fixed first because the height of the wrapped labels depends on it.
    setFixedWidth(360);
    adjustSize();
}

void ReaderTranslationPopover::place() {
    if (!parentWidget()) return;
    adjustSize();
    // A 360-wide panel in a 1000-wide parent lands at x = (1000 - 360) / 2 = 320, 8 below the top.
    // The position is computed only on this call, so a resized parent needs another one.
    move((parentWidget()->width() - width()) / 2, 8);
    raise();
}

void ReaderTranslationPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ReaderTranslationPopover::finish() {
    // Taking the callback out first makes it run at most once, even if finish() is called again
    // before the deferred deletion. The local copy also stays valid if the callback destroys the
    // panel.
    auto closed = std::move(closed_);
    closed_ = nullptr;
    hide();
    deleteLater();
    if (closed) closed();
}

} // namespace tomelet
