#include "ui/reader/reader_floating_capsule.h"

#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace tomelet {

ReaderFloatingCapsule::ReaderFloatingCapsule(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void ReaderFloatingCapsule::setCornerRadius(std::optional<qreal> radius) {
    radius_ = radius;
    update();
}

void ReaderFloatingCapsule::setSoftShadow(bool on) {
    if (!on) {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 46));
    shadow->setBlurRadius(16);  // Qt blurs twice as wide as a radius of 8 reads elsewhere
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
}

void ReaderFloatingCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = radius_.value_or(outer.height() / 2);
    QPainterPath path;
    path.addRoundedRect(outer, radius, radius);
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.94);
    painter.fillPath(path, material);
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.18);
    painter.setPen(QPen(separator, 1));
    painter.drawPath(path);
}

QToolButton* makeReaderIconButton(const QString& symbol, const QString& label, const QString& hint,
                                  const QString& identifier, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    button->setMinimumSize(28, 28);
    button->setCursor(Qt::PointingHandCursor);
    button->setObjectName(identifier);
    setReaderIconButton(button, symbol, label, hint);
    return button;
}

void setReaderIconButton(QToolButton* button, const QString& symbol, const QString& label, const QString& hint) {
    button->setIcon(readerIcon(symbol));
    button->setProperty("symbol", symbol);
    button->setText(label);
    setAccessibility(button, button->objectName(), label, hint, label);
}

} // namespace tomelet
