/*
 * Breaks a text into lines with QTextLayout and paints them one by one. Measuring and painting
 * share layOut(), so the height reported for a width fits the lines drawn at that width. Setters
 * that can change the size call updateGeometry() as well as update(), while colour, alignment and
 * emphasis only repaint. When the line limit cuts the text, the last shown line is rebuilt from
 * all the remaining text and elided.
 */
#include "ui/library/wrapped_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tomelet {

namespace {

struct LaidOut {
    std::vector<std::pair<int, int>> lines;  // start, length
};

LaidOut layOut(const QString& text, const QFont& font, double width) {
    LaidOut out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before the next createLine(), because it decides how much text
        // this line takes. A width of 0 or less is raised to 1.
        line.setLineWidth(std::max(1.0, width));
        out.lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return out;
}

} // namespace

// The label draws with its own copy of the font, so setTextFont() is the way to change it, not
// setFont(). The height-for-width flag in the size policy is what makes layouts ask
// heightForWidth().
WrappedLabel::WrappedLabel(QWidget* parent) : QWidget(parent), font_(font()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void WrappedLabel::setMaxLines(int lines) {
    maxLines_ = lines;
    updateGeometry();
    update();
}

void WrappedLabel::setTextFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void WrappedLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void WrappedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void WrappedLabel::setEmphasis(std::optional<Emphasis> emphasis) {
    emphasis_ = std::move(emphasis);
    update();
}

int WrappedLabel::lineCount(int width) const {
    if (text_.isEmpty()) return 0;
    return static_cast<int>(layOut(text_, font_, width).lines.size());
}

// An empty text still takes one line, so the label doesn't collapse. Five lines give 2 with a
// limit of 2, and 5 with a limit of 0.
int WrappedLabel::shownLines(int width) const {
    const int lines = std::max(1, lineCount(width));
    return maxLines_ > 0 ? std::min(lines, maxLines_) : lines;
}

int WrappedLabel::heightForWidth(int width) const {
    // Rounded up after multiplying: three lines at a spacing of 17.2 need 51.6, so 52 pixels.
    return static_cast<int>(std::ceil(QFontMetricsF(font_).lineSpacing() * shownLines(width)));
}

QSize WrappedLabel::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // The extra pixel keeps a text that just fits from wrapping through rounding. Beyond 480 the
    // hint stays at 480 and its height allows for the wrapped lines.
    const int natural = static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1;
    const int width = std::min(natural, 480);
    return {width, heightForWidth(width)};
}

QSize WrappedLabel::minimumSizeHint() const { return {10, static_cast<int>(QFontMetricsF(font_).lineSpacing())}; }

void WrappedLabel::paintEvent(QPaintEvent*) {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double width = this->width();
    const QFontMetricsF metrics(font_);
    LaidOut laid = layOut(text_, font_, width);
    const bool cut = maxLines_ > 0 && static_cast<int>(laid.lines.size()) > maxLines_;
    if (cut) laid.lines.resize(static_cast<std::size_t>(maxLines_));
    QFont bold = font_;
    bold.setWeight(QFont::Bold);
    const QColor colour = colour_.isValid() ? colour_ : palette().color(QPalette::WindowText);
    double y = 0;
    for (std::size_t i = 0; i < laid.lines.size(); ++i) {
        auto [start, length] = laid.lines[i];
        QString piece = text_.mid(start, length);
        const bool last = i + 1 == laid.lines.size();
        if (cut && last) {
            // The elided remainder: what fits, then "…".
            piece = metrics.elidedText(text_.mid(start), Qt::ElideRight, width);
            // The ellipsis isn't part of the text, so it is left out of the length and emphasis
            // stops before it: "abcd…" counts as 4.
            if (piece.endsWith(QChar(0x2026))) length = static_cast<int>(piece.size()) - 1;
        }
        QTextLayout line(piece, font_);
        QList<QTextLayout::FormatRange> formats;
        if (emphasis_ && emphasis_->length > 0) {
            // Cuts the emphasis to this line and makes it relative to the line's start. An
            // emphasis at 8 of length 6, on a line at 10 of length 10, gives 0 to 4; on a line
            // starting at 20, the end is -6 and nothing is marked.
            const int from = std::max(emphasis_->start, start) - start;
            const int to = std::min(emphasis_->start + emphasis_->length, start + length) - start;
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = from;
                range.length = to - from;
                range.format.setFont(bold);
                range.format.setForeground(emphasis_->colour);
                formats.push_back(range);
            }
        }
        line.setFormats(formats);
        QTextOption option;
        // The piece is already one line; wrapping again would push text to a second line that is
        // never created, for instance when bold makes it wider.
        option.setWrapMode(QTextOption::NoWrap);
        line.setTextOption(option);
        line.beginLayout();
        QTextLine textLine = line.createLine();
        textLine.setLineWidth(width);
        line.endLayout();
        double x = 0;
        const double natural = textLine.naturalTextWidth();
        if (alignment_ & Qt::AlignHCenter) x = (width - natural) / 2;
        else if (alignment_ & Qt::AlignRight) x = width - natural;
        painter.setPen(colour);
        line.draw(&painter, QPointF(x, y));
        y += metrics.lineSpacing();
    }
}

} // namespace tomelet
