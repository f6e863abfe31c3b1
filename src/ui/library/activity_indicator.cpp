/*
 * Draws a ring of fading spokes and turns it by repainting on a timer. The timer advances a step
 * counter from 0 to 11, and painting derives each spoke's opacity from its distance behind that
 * step. Show and hide events start and stop the timer, so a hidden indicator causes no repaints.
 */
#include "ui/library/activity_indicator.h"

#include "ui/library/library_palette.h"

#include <QPainter>
#include <QTimer>

namespace tomelet {

ActivityIndicator::ActivityIndicator(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(80);
    // Twelve steps of 80 ms make one turn in 960 ms.
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void ActivityIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_->start();
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

// Twelve spokes, the leading one darkest.
void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = diameter_ / 2.0;
    QColor colour = libraryPalette::secondaryText();
    QPen pen;
    pen.setWidthF(std::max(1.5, diameter_ / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        // Adding 12 keeps the remainder from going negative: at step 0, spoke 11 has age 1.
        // Dividing by 13 below leaves the oldest spoke, age 11, at about 0.15 opacity instead of
        // fading out.
        const int age = (step_ - i + 12) % 12;
        colour.setAlphaF(float(1.0 - age / 13.0));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.translate(centre);
        painter.rotate(i * 30.0);
        painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer * 0.9));
        painter.restore();
    }
}

} // namespace tomelet
