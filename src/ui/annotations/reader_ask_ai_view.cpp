/*
 * Lays out a dialog of three boxes over a row of buttons and keeps the composed text in step with
 * what is typed. Typing runs questionChanged, which rebuilds the prompt, refits the question field
 * and takes back the "copied" label. Copying and sharing call composedText afresh instead of
 * reading the prompt box, so the typed question and the citation are the single source of the
 * text. The constructor makes the widgets first, then connects the signals, and last fills in the
 * state that the first edit would otherwise have to set.
 */
#include "ui/annotations/reader_ask_ai_view.h"

#include "annotations/reader_page_description.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/plain_text_clipboard.h"
#include "ui/annotations/reader_note_editor.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

// Fits a plain text edit to between `minimum` and `maximum` lines of text.
void fitLines(QPlainTextEdit* edit, int minimum, int maximum) {
    const int line = edit->fontMetrics().lineSpacing();
    const auto margins = edit->contentsMargins();
    const int frame = margins.top() + margins.bottom() + static_cast<int>(2 * edit->document()->documentMargin()) + 2;
    // A QPlainTextEdit's document gives its height in lines, not pixels, wrapped lines included,
    // so it can be clamped directly. With bounds 2 and 5, an empty field gets 2 lines and a text
    // of 8 lines gets 5 and scrolls.
    const int lines = std::clamp(static_cast<int>(edit->document()->size().height()), minimum, maximum);
    edit->setFixedHeight(lines * line + frame);
}

} // namespace

ReaderAskAIView::ReaderAskAIView(ReaderCitation citation, ShareServices share, QWidget* parent)
    : QDialog(parent), citation_(std::move(citation)), share_(std::move(share)) {
    setWindowTitle(annotationText("AIに聞く"));
    setObjectName(QStringLiteral("reader-ask-ai-sheet"));
    setMinimumSize(460, 480);
    resize(560, 560);
    auto* column = new QVBoxLayout(this);

    auto* citationBox = new QGroupBox(this);
    auto* citationLayout = new QVBoxLayout(citationBox);
    auto* quote = new QLabel(citationBox);
    quote->setObjectName(QStringLiteral("reader-ask-ai-quote"));
    quote->setWordWrap(true);
    // The dialog has not been laid out yet, so the quote is cut against a fixed 500 pixels, not a
    // measured label width.
    quote->setText(elidedToLines(annotationText("「%@」", {citation_.quote}), quote->font(), 500, 5));
    auto* page = new QLabel(
        QString::fromStdString(readerPageDescription(citation_.pageNumber, citation_.printedPageLabel)), citationBox);
    page->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = page->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    page->setFont(caption);
    citationLayout->addWidget(quote);
    citationLayout->addWidget(page);
    column->addWidget(citationBox);

    auto* questionBox = new QGroupBox(annotationText("質問"), this);
    auto* questionLayout = new QVBoxLayout(questionBox);
    question_ = new QPlainTextEdit(questionBox);
    question_->setPlaceholderText(annotationText("例: この比喩は何を表していますか"));
    // Tab moves on to the next widget instead of typing a tab character into the question.
    question_->setTabChangesFocus(true);
    setAccessibility(question_, QStringLiteral("reader-ask-ai-question"), annotationText("質問"));
    auto* footer = new QLabel(annotationText("出典、前後の文、紙面へ戻るリンクを付けて質問文を作ります。"
                                             "TomeletのMCPをつないだAIに貼り付けると、AIが本の前後のページを読んでから答えます。"),
                              questionBox);
    footer->setWordWrap(true);
    footer->setForegroundRole(QPalette::PlaceholderText);
    footer->setFont(caption);
    questionLayout->addWidget(question_);
    questionLayout->addWidget(footer);
    column->addWidget(questionBox);

    auto* promptBox = new QGroupBox(annotationText("AIに渡す文"), this);
    auto* promptLayout = new QVBoxLayout(promptBox);
    prompt_ = new QPlainTextEdit(promptBox);
    prompt_->setReadOnly(true);
    prompt_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The fixed-pitch font takes the caption's size, so the prompt is as small as the page line
    // and the footer.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(caption.pointSizeF());
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    prompt_->setFont(mono);
    setAccessibility(prompt_, QStringLiteral("reader-ask-ai-prompt"), annotationText("AIに渡す文"));
    promptLayout->addWidget(prompt_);
    // The stretch gives spare height to the prompt, as fitLines pins the question field's height.
    column->addWidget(promptBox, 1);

    auto* bar = new QHBoxLayout;
    close_ = new QPushButton(annotationText("閉じる"), this);
    setAccessibility(close_, QStringLiteral("reader-ask-ai-close"));
    shareButton_ = new QToolButton(this);
    shareButton_->setText(annotationText("共有"));
    shareButton_->setIcon(readerIcon(QStringLiteral("square.and.arrow.up")));
    shareButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAccessibility(shareButton_, QStringLiteral("reader-ask-ai-share"), annotationText("共有"));
    copy_ = new QPushButton(this);
    setAccessibility(copy_, QStringLiteral("reader-ask-ai-copy"));
    // Push buttons in a QDialog are auto-default, so Enter could press one of them. The share
    // button is a QToolButton, which has no such property.
    for (auto* b : {close_, copy_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    bar->addWidget(close_);
    bar->addStretch(1);
    bar->addWidget(shareButton_);
    bar->addWidget(copy_);
    column->addLayout(bar);

    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(copy_, &QPushButton::clicked, this, [this] { copyComposedText(); });
    connect(shareButton_, &QToolButton::clicked, this, [this] {
        // The menu offers the text as composed at the moment it opens.
        if (shareMenu_) shareMenu_->deleteLater();
        shareMenu_ = new ShareMenu(composedText(), share_, this);
        // The menu deletes itself on closing, and the QPointer then turns null, so the check above
        // does not touch a dead menu.
        shareMenu_->setAttribute(Qt::WA_DeleteOnClose);
        shareMenu_->popup(shareButton_->mapToGlobal(QPoint(0, shareButton_->height())));
    });
    connect(question_, &QPlainTextEdit::textChanged, this, [this] { questionChanged(); });

    // No textChanged has fired yet, so the steps of questionChanged are done here by hand;
    // setCopied also gives the copy button its first label.
    prompt_->setPlainText(composedText());
    setCopied(false);
    fitLines(question_, 2, 5);
}

QString ReaderAskAIView::composedText() const {
    return QString::fromStdString(citation_.askAIQuestion(question_->toPlainText().toStdString()));
}

void ReaderAskAIView::questionChanged() {
    prompt_->setPlainText(composedText());
    fitLines(question_, 2, 5);
    // The clipboard may now hold an older question than the one shown, so the label offers copying
    // again.
    setCopied(false);
}

void ReaderAskAIView::copyComposedText() {
    copyPlainText(composedText());
    setCopied(true);
}

// Keeps the flag and the button's label together; copied_ should be changed through here.
void ReaderAskAIView::setCopied(bool copied) {
    copied_ = copied;
    copy_->setText(copied ? annotationText("コピーしました") : annotationText("質問文をコピー"));
}

} // namespace tomelet
