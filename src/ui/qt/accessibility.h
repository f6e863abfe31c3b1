// The accessibility labels every control of the windows carries: the
// identifier tests and automation address it by, the name a screen reader
// speaks, the hint, and the help shown as a tool tip.
#pragma once

#include <QString>

class QWidget;

namespace tomelet {

// Sets objectName (the identifier), accessibleName, accessibleDescription
// (the hint) and toolTip (the help). An empty text leaves that field as it is.
void setAccessibility(QWidget* widget, const QString& identifier, const QString& label = {}, const QString& hint = {},
                      const QString& help = {});

} // namespace tomelet
