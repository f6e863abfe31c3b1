// The library window's colours and text styles: the fixed cover colours, the
// colours that follow the desktop's light or dark appearance, the symbols
// drawn in a colour, and the few text sizes the shelf uses.
#pragma once

#include "reader/reader_rgb.h"

#include <QColor>
#include <QFont>
#include <QIcon>

class QWidget;

namespace tomelet {

class Appearance;

// The appearance the library widgets follow: Appearance::shared() unless
// another was installed (tests and screenshots fix it light or dark).
Appearance& libraryAppearance();
void setLibraryAppearance(Appearance* appearance);
bool libraryIsDark();
// The user's text size is one of the accessibility sizes.
bool libraryUsesAccessibilityTextSize();

QColor qColor(ReaderRGB rgb, double alpha = 1);
QColor qColor(const struct ReaderRGBA& rgba);

namespace libraryPalette {
// Fixed colours of the generated covers.
QColor ember();        // top of the ember gradient, the symbol on paper
QColor emberDeep();    // bottom of the gradient, ground of the back style
QColor emberBright();  // the paper's spine stripe, the back's top band
QColor paper();
QColor ink();
// Colours that follow the appearance.
QColor secondaryText();
QColor accent();
QColor warning();
QColor onAccent();
QColor coverShadow();
QColor thumbnailShadow();
QColor primaryText();
QColor green();
// Black at `opacity` in the light appearance, white at it in the dark one.
QColor tint(double opacity);
} // namespace libraryPalette

enum class LibraryTextStyle { caption2, caption, callout, headline, title3, title2 };
// The style's font; `bold` for the semibold and bold variants.
QFont libraryFont(LibraryTextStyle style, bool bold = false);

// A symbol drawn in `colour` (see readerIcon).
QIcon librarySymbol(const char* name, const QColor& colour);

// Sets a label-like widget's text colour.
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace tomelet
