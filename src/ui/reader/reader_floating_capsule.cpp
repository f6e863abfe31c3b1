/*
 * Paints a rounded, slightly see-through panel from the widget's palette and makes the icon
 * buttons that sit on such panels. A new radius just schedules a repaint, and colours are read
 * afresh at each paint, so the panel keeps no drawn state. A button's icon is made for the palette
 * of that moment, so ReaderSymbolButton keeps the symbol and asks readerSymbolIcon for a new icon
 * when its palette changes.
 */
#include "ui/reader/reader_floating_capsule.h"

#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <algorithm>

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
        // setGraphicsEffect deletes the effect set before, so switching off, or on twice, leaves
        // no old shadow behind.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // 46 of 255 is about 0.18 opacity.
    shadow->setColor(QColor(0, 0, 0, 46));
    shadow->setBlurRadius(16);  // Qt blurs twice as wide as a radius of 8 reads elsewhere
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
}

void ReaderFloatingCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-wide pen is centred on the path, so half a unit on each side keeps the whole stroke
    // inside the widget: 100 × 28 becomes 99 × 27, and a capsule's radius 13.5.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = radius_.value_or(std::min(outer.width(), outer.height()) / 2);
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

QIcon readerSymbolIcon(const QString& symbol, const QWidget* widget) {
    // The theme is asked first, since fromTheme gives an empty icon for a name it lacks.
    if (auto name = freedesktopIconName(symbol); name && QIcon::hasThemeIcon(*name)) return QIcon::fromTheme(*name);
    return readerIcon(symbol, widget ? widget->palette().color(QPalette::ButtonText)
                                     : QApplication::palette().color(QPalette::ButtonText));
}

ReaderSymbolButton::ReaderSymbolButton(QWidget* parent) : QToolButton(parent) {}

void ReaderSymbolButton::setSymbol(const QString& symbol) {
    symbol_ = symbol;
    setProperty("symbol", symbol);
    setIcon(readerSymbolIcon(symbol, this));
}

void ReaderSymbolButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !symbol_.isEmpty()) setIcon(readerSymbolIcon(symbol_, this));
}

QToolButton* makeReaderIconButton(const QString& symbol, const QString& label, const QString& hint,
                                  const QString& identifier, QWidget* parent) {
    auto* button = new ReaderSymbolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(16, 16));
    button->setMinimumSize(28, 28);
    button->setCursor(Qt::PointingHandCursor);
    // Must come before setReaderIconButton, which reads objectName() as the accessibility
    // identifier.
    button->setObjectName(identifier);
    setReaderIconButton(button, symbol, label, hint);
    return button;
}

void setReaderIconButton(QToolButton* button, const QString& symbol, const QString& label, const QString& hint) {
    if (auto* symbolButton = dynamic_cast<ReaderSymbolButton*>(button)) {
        symbolButton->setSymbol(symbol);
    } else {
        button->setIcon(readerSymbolIcon(symbol, button));
        button->setProperty("symbol", symbol);
    }
    button->setText(label);
    setAccessibility(button, button->objectName(), label, hint, label);
}

} // namespace tomelet
