/*
 * Draws one notebook entry as a button of fixed height and passes its keyboard events on to the
 * list. bind copies an entry in and asks for a repaint. paintEvent then works down from the top of
 * that copy, carrying the offset y and the count of text lines still free from one block to the
 * next. rowHeight adds up the same fonts, gaps and margins without looking at any entry, so a
 * change to the spacing in paintEvent has to be made there too. Focus moves between entries go out
 * through the moveFocus and enteredByTab callbacks, because a row knows nothing of its neighbours.
 */
#include "ui/annotations/reader_notebook_row.h"

#include "reader/reader_system_colors.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/qt/reader_icon.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QTextLayout>

#include <cmath>
#include <optional>

namespace tomelet {

namespace {

// Pixels. The text column starts at 14 + 18 + 10 = 42, right of the icon, and the hairline starts
// at the same x.
constexpr int kSideMargin = 14;
constexpr int kVerticalMargin = 4;
constexpr int kIconSide = 18;
constexpr int kIconGap = 10;
constexpr int kLineGap = 5;
constexpr int kBubble = 14;

QColor systemRed() { return QColor::fromRgbF(kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue); }

// A font carries either a point size or a pixel size. pointSizeF() is not positive for one set in
// pixels, so that case scales the pixel size instead.
QFont scaled(const QFont& base, double factor) {
    QFont f = base;
    if (f.pointSizeF() > 0) {
        f.setPointSizeF(f.pointSizeF() * factor);
    } else {
        // The cast rounds down, so 13 px at 0.85 gives 11. The floor of 1 is there because Qt
        // refuses a pixel size of zero.
        f.setPixelSize(std::max(1, static_cast<int>(f.pixelSize() * factor)));
    }
    return f;
}

QFont captionFont(const QFont& base) { return scaled(base, 0.85); }
QFont calloutFont(const QFont& base) { return scaled(base, 0.95); }

// What a block used up: paintEvent adds the height to its offset and takes the lines off the row's
// budget.
struct Wrapped {
    int height = 0;
    int lines = 0;
};

// Wraps `text` into at most `maxLines` lines of `width`, the last one cut
// with an ellipsis when text remains, and paints them at `origin`, each
// underlined in `underline` when set.
Wrapped wrapped(QPainter& painter, QPointF origin, int width, const QString& text, const QFont& font,
                const QColor& colour, int maxLines, std::optional<QColor> underline = std::nullopt) {
    // A budget that is used up draws nothing and takes no height.
    if (maxLines <= 0) return {};
    // A few lines never need more than this; a quote of a whole chapter
    // would otherwise be laid out whole at every paint.
    constexpr qsizetype kLaidOutAtMost = 2000;
    QString laid = text.left(kLaidOutAtMost);
    // QTextLayout does not break at a newline character, but it does at a line separator.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    // Breaks inside a word when the word alone is wider than the column, so a long unbroken string
    // still wraps.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    layout.beginLayout();
    std::vector<QTextLine> lines;
    double y = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // One line more than allowed is requested just to learn whether text remains. With
        // maxLines 2 and text for three lines, the third createLine is valid, cut becomes true and
        // that line is not kept.
        if (static_cast<int>(lines.size()) == maxLines) {
            cut = true;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        lines.push_back(line);
    }
    layout.endLayout();
    painter.save();
    painter.setFont(font);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        const QPointF at = origin + line.position();
        // Lines are drawn from their own substrings, not by the layout, so that the last one can
        // be shortened for the ellipsis.
        QString shown = laid.mid(line.textStart(), line.textLength());
        shown.remove(QChar::LineSeparator);
        if (cut && i + 1 == lines.size()) {
            while (!shown.isEmpty() && metrics.horizontalAdvance(shown + QStringLiteral("…")) > width) shown.chop(1);
            shown += QStringLiteral("…");
        }
        painter.setPen(colour);
        // drawText takes the baseline, while the line's position is its top, hence the ascent.
        painter.drawText(at + QPointF(0, line.ascent()), shown);
        if (underline) {
            painter.setPen(QPen(*underline, std::max(1.0, metrics.lineWidth())));
            const double uy = at.y() + line.ascent() + metrics.underlinePos();
            painter.drawLine(QPointF(at.x(), uy), QPointF(at.x() + metrics.horizontalAdvance(shown), uy));
        }
    }
    painter.restore();
    // Rounded up so that the next block cannot overlap this one by a fraction of a pixel.
    return {static_cast<int>(std::ceil(y)), static_cast<int>(lines.size())};
}

// The height of one laid-out line, Japanese text included: its glyphs come
// from a fallback font that is often taller than the base font.
double lineHeight(const QFont& font) {
    QTextLayout layout(QStringLiteral("Ag漢字あ"), font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return std::max(line.height(), QFontMetricsF(font).height());
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// A quote or note as the tool tip and the accessible name give it: whole
// unless very long.
QString described(const std::string& text) {
    constexpr qsizetype kAtMost = 1000;
    QString out = QString::fromStdString(text);
    if (out.size() > kAtMost) out = out.left(kAtMost) + QStringLiteral("…");
    return out;
}

QString bookmarkTitle(const ReaderNotebookItem& item) {
    return present(item.bookmarkLabel) ? QString::fromStdString(*item.bookmarkLabel) : annotationText("ブックマーク");
}

} // namespace

// WA_Hover repaints the row when the pointer enters or leaves, which the tint in paintEvent
// depends on. The custom context menu policy turns a right click into a signal that the list
// answers.
ReaderNotebookRow::ReaderNotebookRow(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setCursor(Qt::PointingHandCursor);
}

// Called again whenever the row is handed to another entry, so everything that depends on the
// entry must be replaced here. The row keeps its own copies and can paint without the list's data.
void ReaderNotebookRow::bind(std::size_t index, const ReaderNotebookItem& item, const QString& pageDescription) {
    index_ = index;
    item_ = item;
    page_ = pageDescription;
    setObjectName(QStringLiteral("reader-notebook-item-") + QString::fromStdString(item.id));
    const auto text = describe(item, pageDescription);
    setAccessibleName(text);
    setToolTip(text);
    update();
}

QString ReaderNotebookRow::describe(const ReaderNotebookItem& item, const QString& pageDescription) {
    QStringList parts{pageDescription};
    if (present(item.quote)) parts << described(*item.quote);
    if (present(item.noteBody)) parts << described(*item.noteBody);
    if (item.kind == ReaderNotebookItem::Kind::bookmark) parts << described(bookmarkTitle(item).toStdString());
    return parts.join(QLatin1Char('\n'));
}

// With a caption line of 15 and callout lines of 17 this is 15 + 5 + 3 * 17 + 5 = 76, plus 8 for
// the margins: 84.
int ReaderNotebookRow::rowHeight(const QFont& font) {
    // The page line, then at most two blocks (quote and note) sharing the text lines.
    const double content =
        lineHeight(captionFont(font)) + kLineGap + kTextLines * lineHeight(calloutFont(font)) + kLineGap;
    return static_cast<int>(std::ceil(content)) + 2 * kVerticalMargin;
}

QSize ReaderNotebookRow::sizeHint() const { return {280, rowHeight(font())}; }

// Up and Down end here even when moveFocus reports no move, so the base class does not pick a
// neighbouring button by position.
void ReaderNotebookRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: click(); return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (moveFocus) moveFocus(*this, event->key() == Qt::Key_Down ? 1 : -1, false);
        return;
    default: QAbstractButton::keyPressEvent(event);
    }
}

// Qt calls this for Tab and Backtab. Its own focus chain is used when there is no callback or the
// callback declines.
bool ReaderNotebookRow::focusNextPrevChild(bool next) {
    if (moveFocus && moveFocus(*this, next ? 1 : -1, true)) return true;
    return QAbstractButton::focusNextPrevChild(next);
}

void ReaderNotebookRow::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    const auto reason = event->reason();
    // Focus given by a click or an arrow key is not an entry by Tab. The callback comes last, as
    // it may move the focus on to another row.
    if (enteredByTab && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason))
        enteredByTab(*this, reason == Qt::TabFocusReason);
}

void ReaderNotebookRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    if (underMouse() || isDown()) {
        QColor hover = palette().color(QPalette::Highlight);
        hover.setAlphaF(isDown() ? 0.16f : 0.08f);
        painter.fillRect(area, hover);
    }
    // A hairline under the text, as between the rows of a plain list.
    QColor rule = palette().color(QPalette::Mid);
    rule.setAlphaF(0.35f);
    painter.fillRect(QRect(kSideMargin + kIconSide + kIconGap, area.height() - 1, area.width(), 1), rule);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = area.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }

    const int textX = kSideMargin + kIconSide + kIconGap;
    // A row 280 wide leaves 280 - 42 - 14 = 224 for text. The minimum of 40 keeps the wrap width
    // positive in a very narrow window.
    const int textWidth = std::max(40, area.width() - textX - kSideMargin);
    const QFont caption = captionFont(font());
    const QFont callout = calloutFont(font());
    const QColor primary = palette().color(QPalette::Text);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QPointF origin(textX, kVerticalMargin);

    const QRectF icon(kSideMargin, kVerticalMargin, kIconSide, kIconSide);
    switch (item_.kind) {
    case ReaderNotebookItem::Kind::highlight:
        paintHighlightSwatch(painter, icon.adjusted(-6, -6, 6, 6), item_.color.value_or(HighlightColor::yellow), false,
                             palette());
        break;
    case ReaderNotebookItem::Kind::note:
        readerIcon(QStringLiteral("text.bubble"), secondary).paint(&painter, icon.toRect());
        break;
    case ReaderNotebookItem::Kind::bookmark:
        readerIcon(QStringLiteral("bookmark.fill"), systemRed()).paint(&painter, icon.toRect());
        break;
    }

    double y = wrapped(painter, origin, textWidth, page_, caption, secondary, 1).height + kLineGap;
    int lines = kTextLines;
    const bool hasNote = present(item_.noteBody);
    if (present(item_.quote)) {
        // An entry without a colour compares unequal here and gets no line under its quote.
        const auto underline =
            item_.color == HighlightColor::underline ? std::optional<QColor>(systemRed()) : std::nullopt;
        // A note below keeps at least one line of its own.
        const auto quote = wrapped(painter, origin + QPointF(0, y), textWidth, QString::fromStdString(*item_.quote),
                                   callout, primary, hasNote ? lines - 1 : lines, underline);
        y += quote.height + kLineGap;
        // With a note present the quote may take two of the three lines. If it needs just one, the
        // note gets the other two.
        lines -= quote.lines;
    }
    if (hasNote) {
        readerIcon(QStringLiteral("text.bubble"), primary)
            .paint(&painter, QRect(static_cast<int>(origin.x()), static_cast<int>(origin.y() + y + 2), kBubble, kBubble));
        const auto note = wrapped(painter, origin + QPointF(kBubble + 4, y), textWidth - kBubble - 4,
                                  QString::fromStdString(*item_.noteBody), callout, primary, lines);
        y += note.height + kLineGap;
        lines -= note.lines;
    }
    if (item_.kind == ReaderNotebookItem::Kind::bookmark) {
        // The label gets a line even if the quote and the note have used the budget up.
        wrapped(painter, origin + QPointF(0, y), textWidth, bookmarkTitle(item_), callout, primary, std::max(1, lines));
    }
}

} // namespace tomelet
