// A value a screen reader reads after a control's name ("1.25倍の速さ" on
// the rate menu): Qt's buttons have none of their own, so controls given one
// are presented by an accessibility interface that adds it. A slider given
// one stays a slider: its value interface reads and sets its position.
#pragma once

#include <QString>

class QWidget;

namespace tomelet {

// Sets (or, with an empty text, keeps empty) the accessible value of a
// button or other widget; it is read through QAccessible::Value.
void setAccessibleValue(QWidget* widget, const QString& value);
QString accessibleValue(const QWidget* widget);

} // namespace tomelet
