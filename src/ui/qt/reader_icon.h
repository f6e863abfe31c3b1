// Icons by the symbol names the views are written with ("arrow.clockwise"):
// the desktop theme's freedesktop icon when it has one, else a drawing
// bundled with the program, so icons show without any theme (offscreen too).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace tomelet {

// The theme icon, else the bundled drawing in the palette's text colour. A
// name without an entry gives a null icon.
QIcon readerIcon(const QString& name);
// Always the bundled drawing, painted in `tint` (the green check mark, the
// orange warning): theme icons can't be recoloured.
QIcon readerIcon(const QString& name, const QColor& tint);
// The bundled drawing in a colour of `owner`'s palette, taken each time the
// icon is drawn: the icon follows a change of theme at once. The
// application's palette once `owner` is gone.
QIcon readerIcon(const QString& name, const QWidget* owner, QPalette::ColorRole role);

// The freedesktop name a symbol maps to; none for an unknown symbol.
std::optional<QString> freedesktopIconName(const QString& name);
// Whether a drawing is bundled for the symbol.
bool hasBundledReaderIcon(const QString& name);

} // namespace tomelet
