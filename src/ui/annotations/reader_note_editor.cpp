#include "ui/annotations/reader_note_editor.h"

#include "platform/core/text.h"
#include "reader/reader_system_colors.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/qt/accessibility.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tomelet {

QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0 || lines <= 0) return text;
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList kept;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (kept.size() == lines) {
            cut = true;
            break;
        }
        kept.push_back(laid.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (!cut) return text;
    // Shorten the last kept line until it has room for the ellipsis.
    const QFontMetricsF metrics(font);
    QString last = kept.back();
    while (last.endsWith(QChar::LineSeparator) || last.endsWith(QLatin1Char(' '))) last.chop(1);
    while (!last.isEmpty() && metrics.horizontalAdvance(last + QStringLiteral("…")) > width) last.chop(1);
    kept.back() = last + QStringLiteral("…");
    QString out = kept.join(QString());
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

ReaderNoteEditor::ReaderNoteEditor(ReaderNoteDraft draft, QString pageDescription,
                                   std::function<void(ReaderNoteDraft)> save, QWidget* parent)
    : QDialog(parent), draft_(std::move(draft)), saveAction_(std::move(save)) {
    setWindowTitle(draft_.noteId ? annotationText("メモを編集") : annotationText("メモを追加"));
    setObjectName(QStringLiteral("reader-note-sheet"));
    setMinimumSize(420, 360);
    resize(480, 400);
    auto* column = new QVBoxLayout(this);

    if (draft_.quote && !draft_.quote->empty()) {
        auto* section = new QGroupBox(pageDescription, this);
        section->setObjectName(QStringLiteral("reader-note-quote-section"));
        auto* sectionLayout = new QVBoxLayout(section);
        quote_ = new QLabel(section);
        quote_->setObjectName(QStringLiteral("reader-note-quote"));
        quote_->setWordWrap(true);
        quote_->setForegroundRole(QPalette::PlaceholderText);
        quote_->setText(elidedToLines(QString::fromStdString(*draft_.quote), quote_->font(), 440, kQuoteLines));
        quote_->setToolTip(QString::fromStdString(*draft_.quote));
        sectionLayout->addWidget(quote_);
        column->addWidget(section);
    }

    auto* noteSection = new QGroupBox(annotationText("メモ"), this);
    auto* noteLayout = new QVBoxLayout(noteSection);
    body_ = new QPlainTextEdit(noteSection);
    body_->setMinimumHeight(140);
    body_->setPlainText(QString::fromStdString(draft_.body));
    setAccessibility(body_, QStringLiteral("reader-note-editor"), annotationText("メモ"));
    noteLayout->addWidget(body_);
    length_ = new QLabel(noteSection);
    length_->setObjectName(QStringLiteral("reader-note-length"));
    length_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    length_->hide();
    noteLayout->addWidget(length_);
    column->addWidget(noteSection, 1);

    auto* buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(annotationText("キャンセル"), QDialogButtonBox::RejectRole);
    save_ = buttons->addButton(annotationText("保存"), QDialogButtonBox::AcceptRole);
    setAccessibility(cancel_, QStringLiteral("reader-note-cancel"));
    setAccessibility(save_, QStringLiteral("reader-note-save"));
    save_->setDefault(false);
    save_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { saveAndClose(); });
    column->addWidget(buttons);

    connect(body_, &QPlainTextEdit::textChanged, this, [this] { bodyChanged(); });
    bodyChanged();
}

void ReaderNoteEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    body_->setFocus(Qt::OtherFocusReason);
}

void ReaderNoteEditor::bodyChanged() {
    draft_.body = body_->toPlainText().toStdString();
    // A note is kept to a length that always fits in what the server sends
    // back: past it, the editor says by how much, and nothing is cut away.
    constexpr auto maximum = ReaderAnnotationsModel::kMaximumNoteCharacters;
    const auto length = ReaderAnnotationsModel::noteCharacters(text::trimmed(draft_.body));
    const bool tooLong = length > maximum;
    length_->setVisible(length >= kLengthShownFrom);
    if (tooLong)
        length_->setText(annotationText("メモは%lld文字までです。あと%lld文字減らしてください",
                                        {static_cast<std::int64_t>(maximum), static_cast<std::int64_t>(length - maximum)}));
    else if (length >= kLengthShownFrom)
        length_->setText(annotationText("%lld / %lld文字", {static_cast<std::int64_t>(length), static_cast<std::int64_t>(maximum)}));
    QPalette palette = length_->palette();
    palette.setColor(QPalette::WindowText,
                     tooLong ? QColor::fromRgbF(kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue)
                             : body_->palette().color(QPalette::PlaceholderText));
    length_->setPalette(palette);
    // A new note needs words; erasing an existing one is how it is deleted.
    save_->setEnabled(!tooLong && (draft_.noteId.has_value() || !text::trimmed(draft_.body).empty()));
}

void ReaderNoteEditor::saveAndClose() {
    if (!save_->isEnabled()) return;
    if (saveAction_) saveAction_(draft_);
    accept();
}

} // namespace tomelet
