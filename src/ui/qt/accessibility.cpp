/*
 * Copies each non-empty text to its widget property, so several calls can fill in different fields
 * without erasing earlier ones; a null widget is ignored.
 */
#include "ui/qt/accessibility.h"

#include <QWidget>

namespace tomelet {

void setAccessibility(QWidget* widget, const QString& identifier, const QString& label, const QString& hint,
                      const QString& help) {
    if (!widget) return;
    if (!identifier.isEmpty()) widget->setObjectName(identifier);
    if (!label.isEmpty()) widget->setAccessibleName(label);
    if (!hint.isEmpty()) widget->setAccessibleDescription(hint);
    if (!help.isEmpty()) widget->setToolTip(help);
}

} // namespace tomelet
