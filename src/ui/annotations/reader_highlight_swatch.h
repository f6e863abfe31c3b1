// The mark of one highlight colour: a filled circle, or an underlined "U"
// for underlines, ringed in the accent colour when selected. Drawn by the
// selection menu's colour buttons, the notebook's colour chips and rows.
#pragma once

#include "model/annotation_records.h"

#include <QAbstractButton>
#include <QColor>
#include <QPalette>
#include <QWidget>

class QPainter;

namespace tomelet {

// The swatch fill of a colour (the system red for underline).
QColor highlightSwatchColor(HighlightColor color);

// Draws the swatch centred in `frame`.
void paintHighlightSwatch(QPainter& painter, const QRectF& frame, HighlightColor color, bool selected,
                          const QPalette& palette);

// A swatch on its own, sized by its owner.
class ReaderHighlightSwatch : public QWidget {
public:
    ReaderHighlightSwatch(HighlightColor color, bool selected, QWidget* parent = nullptr);
    HighlightColor color() const { return color_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HighlightColor color_;
    bool selected_;
};

// A checkable button showing a swatch, selected exactly while checked; its
// whole square takes clicks.
class ReaderSwatchButton : public QAbstractButton {
public:
    ReaderSwatchButton(HighlightColor color, int side, QWidget* parent = nullptr);
    HighlightColor color() const { return color_; }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The owner sets the check from its state; a click only reports.
    void nextCheckState() override {}

private:
    HighlightColor color_;
    int side_;
};

} // namespace tomelet
