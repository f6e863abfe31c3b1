// Colours a control derives from its palette (a secondary text, a tinted
// picture), kept up with the theme: `apply` runs now and again whenever the
// widget's palette changes, as it does when a theme is applied to its window.
// Main thread only.
#pragma once

#include <QColor>
#include <QPalette>

#include <functional>

class QAbstractButton;
class QWidget;

namespace tomelet {

void followPalette(QWidget* widget, std::function<void()> apply);

// The text of `widget` in the placeholder colour of its parent's palette
// (secondary text), following the theme.
void followSecondaryText(QWidget* widget);

// The colour behind `widget`: its palette's window colour, laid over its
// parents' where that colour is see-through (a tinted bar).
QColor groundOf(const QWidget* widget);

// `colour` moved towards white on a dark ground or black on a light one until
// it stands out from `ground` by `ratio` (4.5 for text, 3 for icons and
// boxes); unchanged when it already does.
QColor readableColor(QColor colour, QColor ground, double ratio = 4.5);

// `colour` made readable (as readableColor) on the face `button`'s style
// paints for it in its palette's `group`, resting or under the pointer:
// the style draws a face of its own (a gradient lighter than the palette's
// Button colour in the dark theme), and the label stands on that.
QColor readableOnPaintedFace(const QAbstractButton& button, QColor colour, QPalette::ColorGroup group,
                             double ratio = 4.5);

} // namespace tomelet
