// A clickable widget that a screen reader hears as a button with a selected
// state (the current search result, the current page in the grid): Qt's own
// buttons only know checked, which reads as a toggle.
#pragma once

class QWidget;

namespace tomelet {

void setAccessibleSelected(QWidget* widget, bool selected);
bool accessibleSelected(const QWidget* widget);

} // namespace tomelet
