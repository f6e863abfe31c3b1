/*
 * Paints the highlight marks with one shared routine, paintHighlightSwatch, which both widgets
 * call from their paint events with their own rectangle and current palette. The plain swatch
 * passes a selection fixed at construction, while the button passes its checked state. Sizes are
 * constants measured from the centre of the frame, so a larger frame adds space around the mark
 * but does not enlarge it.
 */
#include "ui/annotations/reader_highlight_swatch.h"

#include "reader/reader_system_colors.h"

#include <QPainter>

namespace tomelet {

namespace {
QColor systemRed() { return QColor::fromRgbF(kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue); }
} // namespace

QColor highlightSwatchColor(HighlightColor color) {
    switch (color) {
    case HighlightColor::yellow: return QColor::fromRgbF(1, 0.84f, 0.2f);
    case HighlightColor::blue: return QColor::fromRgbF(0.42f, 0.66f, 1);
    case HighlightColor::pink: return QColor::fromRgbF(1, 0.48f, 0.68f);
    case HighlightColor::orange: return QColor::fromRgbF(1, 0.62f, 0.25f);
    case HighlightColor::underline: return systemRed();
    }
    // Reached just for a value outside the enumerators, which then looks yellow.
    return QColor::fromRgbF(1, 0.84f, 0.2f);
}

void paintHighlightSwatch(QPainter& painter, const QRectF& frame, HighlightColor color, bool selected,
                          const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = frame.center();
    if (color == HighlightColor::underline) {
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QString letter = QStringLiteral("U");
        const double width = metrics.horizontalAdvance(letter);
        // drawText wants a baseline, so the letter's box is centred by shifting it down. With an
        // ascent of 12 and a descent of 3, the baseline lies 4.5 below the centre.
        const QPointF baseline(centre.x() - width / 2, centre.y() + (metrics.ascent() - metrics.descent()) / 2);
        painter.setPen(palette.color(QPalette::WindowText));
        painter.drawText(baseline, letter);
        // The line is drawn by hand because a font's own underline would take the letter's colour.
        QPen red(systemRed(), std::max(1.0, metrics.lineWidth()));
        painter.setPen(red);
        const double y = baseline.y() + metrics.underlinePos();
        painter.drawLine(QPointF(baseline.x(), y), QPointF(baseline.x() + width, y));
    } else {
        // The 0.5 border lies inside the 18-point circle.
        const QRectF circle(centre.x() - 9, centre.y() - 9, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightSwatchColor(color));
        painter.drawEllipse(circle);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.12f), 0.5));
        painter.drawEllipse(circle.adjusted(0.25, 0.25, -0.25, -0.25));
    }
    if (selected) {
        const QRectF ring(centre.x() - 12.5, centre.y() - 12.5, 25, 25);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
        // A 2-wide pen straddles its path, so insetting by 1 keeps the ring within 25. It covers
        // radii 10.5 to 12.5, which leaves a gap of 1.5 around the circle of radius 9.
        painter.drawEllipse(ring.adjusted(1, 1, -1, -1));
    }
    painter.restore();
}

ReaderHighlightSwatch::ReaderHighlightSwatch(HighlightColor color, bool selected, QWidget* parent)
    : QWidget(parent), color_(color), selected_(selected) {}

void ReaderHighlightSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintHighlightSwatch(painter, rect(), color_, selected_, palette());
}

ReaderSwatchButton::ReaderSwatchButton(HighlightColor color, int side, QWidget* parent)
    : QAbstractButton(parent), color_(color), side_(side) {
    setCheckable(true);
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // The button is reached with Tab, but a click does not take the focus from where it was.
    setFocusPolicy(Qt::TabFocus);
}

void ReaderSwatchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The pressed shade goes down first so that the swatch stays clear on top of it.
    if (isDown()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor shade = palette().color(QPalette::WindowText);
        shade.setAlphaF(0.12f);
        painter.setBrush(shade);
        painter.drawRoundedRect(rect(), 6, 6);
    }
    paintHighlightSwatch(painter, rect(), color_, isChecked(), palette());
}

} // namespace tomelet
