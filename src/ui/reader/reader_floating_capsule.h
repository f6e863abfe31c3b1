// The look of the controls that float over the reading area: the window's
// colour slightly translucent, in a capsule or a rounded rectangle, a
// 1-point separator line inside its edge, and optionally a soft shadow;
// plus the plain icon buttons they hold (at least 28 × 28, the whole square
// takes clicks, the label also the help text).
#pragma once

#include <QIcon>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <optional>

namespace tomelet {

class ReaderFloatingCapsule : public QWidget {
public:
    explicit ReaderFloatingCapsule(QWidget* parent = nullptr);
    // None: a capsule (half the height); else this corner radius.
    void setCornerRadius(std::optional<qreal> radius);
    std::optional<qreal> cornerRadius() const { return radius_; }
    // A black shadow at 18 % opacity, 8 blurred, 3 down.
    void setSoftShadow(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<qreal> radius_;
};

// The symbol as the desktop theme draws it, else the bundled drawing in the
// text colour of `widget`'s palette (so it stays visible in a dark reader).
QIcon readerSymbolIcon(const QString& symbol, const QWidget* widget);

// A button that shows a symbol (property "symbol") and draws it again in its
// text colour whenever its palette changes (a theme switch).
class ReaderSymbolButton : public QToolButton {
public:
    explicit ReaderSymbolButton(QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QString symbol_;
};

// A plain icon button; its label is its accessible name and its help.
QToolButton* makeReaderIconButton(const QString& symbol, const QString& label, const QString& hint,
                                  const QString& identifier, QWidget* parent = nullptr);
// Changes the symbol, the label (name and help) and the hint of such a button.
void setReaderIconButton(QToolButton* button, const QString& symbol, const QString& label, const QString& hint);

} // namespace tomelet
