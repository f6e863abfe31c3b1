/*
 * Draws only the pressed and focused states of a button, leaving its resting look to child
 * widgets, and takes its size from the inner layout, or from QPushButton while none is set.
 */
#include "ui/library/plain_button.h"

#include "ui/library/library_palette.h"

#include <QLayout>
#include <QPainter>

namespace tomelet {

void paintPlainButton(QAbstractButton& button, double radius) {
    if (!button.isDown() && !button.hasFocus()) return;
    QPainter painter(&button);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2-wide pen is centred on its path, so the inset of 1 keeps the ring's outer half inside
    // the widget instead of clipped at its edge.
    const QRectF frame = QRectF(button.rect()).adjusted(1, 1, -1, -1);
    if (button.isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(libraryPalette::tint(0.08));
        painter.drawRoundedRect(frame, radius, radius);
    }
    if (button.hasFocus()) {
        QColor ring = libraryPalette::accent();
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame, radius, radius);
    }
}

PlainButton::PlainButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // A click does not take focus, so pressing with the mouse shows the tint without leaving a
    // ring behind.
    setFocusPolicy(Qt::TabFocus);
}

QSize PlainButton::sizeHint() const { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
QSize PlainButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
}
bool PlainButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }
int PlainButton::heightForWidth(int width) const {
    return layout() ? layout()->totalHeightForWidth(width) : QPushButton::heightForWidth(width);
}

void PlainButton::paintEvent(QPaintEvent*) { paintPlainButton(*this, radius_); }

} // namespace tomelet
