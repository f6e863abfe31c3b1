#include "ui/annotations/reader_note_editor.h"

#include "platform/core/text.h"
#include "reader/reader_system_colors.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/palette_follower.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tomelet {

namespace {

// The note's field, outlined so that it stands out from the sheet in every
// theme: the style's own frame is a shade of the window colour, and the
// field's fill is hardly lighter or darker than the sheet's. The colour is
// taken at each paint, so it follows a change of theme at once.
class NoteField final : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    bool event(QEvent* event) override {
        const bool handled = QPlainTextEdit::event(event);
        if (event->type() == QEvent::Paint) {
            QPainter painter(this);
            painter.setPen(readableColor(palette().color(QPalette::Mid), groundOf(this), 3.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
        }
        return handled;
    }
};

} // namespace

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
    // A window of its own over the reader: it takes the reader's theme from
    // the window it opens over, and the reader hands it each later theme.
    setAttribute(Qt::WA_WindowPropagation);
    if (parent) setPalette(parent->palette());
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
        followSecondaryText(quote_);
        quote_->setText(elidedToLines(QString::fromStdString(*draft_.quote), quote_->font(), 440, kQuoteLines));
        quote_->setToolTip(QString::fromStdString(*draft_.quote));
        sectionLayout->addWidget(quote_);
        column->addWidget(section);
    }

    auto* noteSection = new QGroupBox(annotationText("メモ"), this);
    auto* noteLayout = new QVBoxLayout(noteSection);
    body_ = new NoteField(noteSection);
    body_->setMinimumHeight(140);
    body_->setPlainText(QString::fromStdString(draft_.body));
    setAccessibility(body_, QStringLiteral("reader-note-editor"), annotationText("メモ"));
    noteLayout->addWidget(body_);
    length_ = new QLabel(noteSection);
    length_->setObjectName(QStringLiteral("reader-note-length"));
    length_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    length_->hide();
    noteLayout->addWidget(length_);
    followPalette(length_, [this] { colourLength(); });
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
    tooLong_ = tooLong;
    colourLength();
    // A new note needs words; erasing an existing one is how it is deleted.
    save_->setEnabled(!tooLong && (draft_.noteId.has_value() || !text::trimmed(draft_.body).empty()));
}

void ReaderNoteEditor::colourLength() {
    // Secondary text while it counts, red once past the limit: either made
    // readable on the ground of the theme shown now, with a margin, as the
    // thin strokes of small type never reach their full colour on screen.
    const QWidget* around = length_->parentWidget();
    const QColor wanted =
        tooLong_ ? QColor::fromRgbF(kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue)
                 : around->palette().color(QPalette::PlaceholderText);
    QPalette palette = length_->palette();
    palette.setColor(QPalette::WindowText, readableColor(wanted, groundOf(around), 5.5));
    length_->setPalette(palette);
}

void ReaderNoteEditor::saveAndClose() {
    if (!save_->isEnabled()) return;
    if (saveAction_) saveAction_(draft_);
    accept();
}

} // namespace tomelet
