// What a reader theme means for the drawing: the theme after "system" is
// decided, the backdrop behind the pages, the page view's background, the
// sepia tint and whether pages are drawn inverted; plus the colours that
// depend on whether the desktop is dark. Pure values: the widgets apply them.
#pragma once

#include "reader/reader_display_mode.h"
#include "reader/reader_rgb.h"

#include <optional>
#include <string_view>

namespace tomelet {

// The settings keys and their defaults.
inline constexpr std::string_view kReaderThemeKey = "TomeletReaderTheme";
inline constexpr std::string_view kReaderThemeDefault = "system";
inline constexpr std::string_view kReaderKeepsPageColorsInDarkKey = "TomeletReaderKeepsPageColorsInDark";
inline constexpr bool kReaderKeepsPageColorsInDarkDefault = false;

// `light`, `sepia` and `dark` stay; `system` becomes `dark` on a dark
// desktop and `light` otherwise.
ReaderTheme resolved(ReaderTheme theme, bool isDark);
// A stored theme string: one that names no theme acts as `system`.
ReaderTheme readerThemeFromStored(std::string_view raw);

// The colour scheme the reader window is drawn in.
enum class ReaderColorScheme { followSystem, light, dark };
// Light for `light` and `sepia`, dark for `dark`, the system's otherwise.
ReaderColorScheme readerColorScheme(std::string_view themeRaw);

// The flat colour behind the pages.
ReaderRGB readerPageBackdrop(std::string_view themeRaw, bool isDark);

// The sepia tint every drawn colour is multiplied by.
inline constexpr ReaderRGB kReaderSepiaTint{0.98, 0.93, 0.83};

// How pages are drawn for a theme.
struct ReaderPageAppearance {
    // The page view's background (under the tint it shows as the backdrop).
    ReaderRGB pdfBackground;
    // Pages drawn with inverted lightness.
    bool invertsPageLightness = false;
    // Multiplied into everything drawn; white is no change.
    ReaderRGB tint{1, 1, 1};

    friend bool operator==(const ReaderPageAppearance&, const ReaderPageAppearance&) = default;
};

ReaderPageAppearance readerPageAppearance(std::string_view themeRaw, bool keepsColors, bool isDark);

// A colour that differs between a dark and a light desktop.
struct ReaderAdaptiveColor {
    ReaderRGB dark;
    ReaderRGB light;
    double darkAlpha = 1;
    double lightAlpha = 1;
};

// The dark colour only when the desktop is known to be dark (`isDark` set
// and true); unknown or light gives the light one.
ReaderRGBA adaptiveColor(std::optional<bool> isDark, double darkRed, double darkGreen, double darkBlue,
                         double lightRed, double lightGreen, double lightBlue, double darkAlpha, double lightAlpha);
ReaderRGBA adaptiveColor(std::optional<bool> isDark, const ReaderAdaptiveColor& color);

inline constexpr ReaderAdaptiveColor kAdaptiveAccentColor{{0.949, 0.549, 0.306}, {0.659, 0.263, 0.059}, 1, 1};
inline constexpr ReaderAdaptiveColor kAdaptiveGoldColor{{0.91, 0.773, 0.278}, {0.494, 0.392, 0}, 1, 1};
inline constexpr ReaderAdaptiveColor kAdaptiveSecondaryTextColor{{0.7, 0.7, 0.73}, {0.36, 0.36, 0.38}, 1, 1};
inline constexpr ReaderAdaptiveColor kAdaptiveSurfaceColor{{0.09, 0.071, 0.063}, {1, 1, 1}, 1, 1};
inline constexpr ReaderAdaptiveColor kAdaptiveShadowColor{{0, 0, 0}, {0, 0, 0}, 0.6, 0.22};
inline constexpr ReaderAdaptiveColor kAdaptiveSoftShadowColor{{0, 0, 0}, {0, 0, 0}, 0.5, 0.18};
// Secondary texts of the reader's settings and lists.
inline constexpr ReaderAdaptiveColor kReaderMutedTextColor{{0.7, 0.7, 0.73}, {0.36, 0.36, 0.38}, 1, 1};

ReaderRGBA readerMutedTextColor(std::optional<bool> isDark);

} // namespace tomelet
