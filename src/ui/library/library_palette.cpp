/*
 * Computes colours, fonts and symbols on request from one current appearance, which is the shared
 * one unless another was installed. Nothing is cached and no widget is tracked, so a caller gets
 * values for that moment and has to ask again after the appearance or text scale changes.
 */
#include "ui/library/library_palette.h"

#include "reader/reader_theme.h"
#include "ui/qt/appearance.h"
#include "ui/qt/reader_icon.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace tomelet {

namespace {
// Not owned: whoever installs an appearance keeps it alive until another, or null, is set.
Appearance* installedAppearance = nullptr;

// Asks `prefersDark`, whereas `primaryText` and `green` go through `libraryIsDark` and so ask
// `isDark`.
QColor adaptive(const ReaderAdaptiveColor& colour) {
    return qColor(adaptiveColor(libraryAppearance().prefersDark(), colour));
}
} // namespace

Appearance& libraryAppearance() { return installedAppearance ? *installedAppearance : Appearance::shared(); }
// Sends no signal, and widgets that connected to the earlier appearance stay connected to it.
// Install one before building the widgets that should follow it; null goes back to the shared one.
void setLibraryAppearance(Appearance* appearance) { installedAppearance = appearance; }
bool libraryIsDark() { return libraryAppearance().isDark(); }
bool libraryUsesAccessibilityTextSize() { return libraryAppearance().textScale() >= 1.5; }

QColor qColor(ReaderRGB rgb, double alpha) {
    return QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue), float(alpha));
}
QColor qColor(const ReaderRGBA& rgba) {
    return QColor::fromRgbF(float(rgba.red), float(rgba.green), float(rgba.blue), float(rgba.alpha));
}

namespace libraryPalette {
QColor ember() { return qColor(ReaderRGB::copper()); }
QColor emberDeep() { return qColor(ReaderRGB::umber()); }
QColor emberBright() { return qColor(ReaderRGB::ember()); }
QColor paper() { return qColor(ReaderRGB::paper()); }
QColor ink() { return qColor(ReaderRGB::espresso()); }
QColor secondaryText() { return adaptive(kAdaptiveSecondaryTextColor); }
QColor accent() { return adaptive(kAdaptiveAccentColor); }
QColor warning() { return adaptive(kAdaptiveGoldColor); }
// The first triple is for dark and the second for light, as in `tint`: near black in the dark
// appearance, white in the light one. The last two numbers are their alphas.
QColor onAccent() { return adaptive({{0.09, 0.071, 0.063}, {1, 1, 1}, 1, 1}); }
QColor coverShadow() { return adaptive(kAdaptiveShadowColor); }
QColor thumbnailShadow() { return adaptive(kAdaptiveSoftShadowColor); }
QColor primaryText() { return libraryIsDark() ? QColor(236, 232, 228) : QColor(28, 24, 22); }
QColor green() { return libraryIsDark() ? QColor(48, 209, 88) : QColor(40, 167, 69); }
QColor tint(double opacity) { return adaptive({{1, 1, 1}, {0, 0, 0}, opacity, opacity}); }
} // namespace libraryPalette

QFont libraryFont(LibraryTextStyle style, bool bold) {
    QFont font = QApplication::font();
    // A font sized in pixels reports a point size of -1, in which case 10 is taken as the base.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    const double scale = libraryAppearance().textScale();
    double factor = 1;
    switch (style) {
    case LibraryTextStyle::caption2: factor = 0.8; break;
    case LibraryTextStyle::caption: factor = 0.88; break;
    case LibraryTextStyle::callout: factor = 0.96; break;
    // Headlines are semibold even when the caller passes false.
    case LibraryTextStyle::headline: factor = 1.05; bold = true; break;
    case LibraryTextStyle::title3: factor = 1.2; break;
    case LibraryTextStyle::title2: factor = 1.4; break;
    }
    // With a base of 10, a caption at a text scale of 1.5 comes to 10 × 0.88 × 1.5 = 13.2 points.
    // A scale of zero or less counts as 1, as a font needs a positive size.
    font.setPointSizeF(base * factor * (scale > 0 ? scale : 1));
    if (bold) font.setWeight(QFont::DemiBold);
    return font;
}

QIcon librarySymbol(const char* name, const QColor& colour) { return readerIcon(QString::fromLatin1(name), colour); }

// Labels draw with one of these roles, text fields and buttons with the others, so setting all
// three serves any of them. The colour applies to every state, so a disabled widget does not grey
// out by itself.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

} // namespace tomelet
