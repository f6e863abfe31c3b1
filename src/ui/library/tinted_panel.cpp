/*
 * Fills the whole widget with one borderless rounded rectangle, using the tint and radius kept
 * from construction; child widgets are drawn on top of it.
 */
#include "ui/library/tinted_panel.h"

#include "ui/library/library_palette.h"

#include <QPainter>

namespace tomelet {

TintedPanel::TintedPanel(double tint, qreal radius, QWidget* parent) : QWidget(parent), tint_(tint), radius_(radius) {}

void TintedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(libraryPalette::tint(tint_));
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

} // namespace tomelet
