/*
 * Asks the icon theme first, with the bundled SVG as fallback, and sets the result
 * application-wide.
 */
#include "ui/qt/application_icon.h"

#include <QApplication>

namespace tomelet {

QIcon applicationIcon() {
    return QIcon::fromTheme(QStringLiteral("app.tomelet"), QIcon(QStringLiteral(":/tomelet/app-icon/app.tomelet.svg")));
}

void applyApplicationIcon() { QApplication::setWindowIcon(applicationIcon()); }

} // namespace tomelet
