/*
 * Works out the reader's colours from the stored theme string and the state of the desktop. The
 * string is parsed first, with unknown text acting as the system theme; the page functions then
 * resolve that to a concrete theme before choosing values. Everything is computed from the
 * arguments and constants, so callers must ask again when the theme or the desktop changes.
 */
#include "reader/reader_theme.h"

namespace tomelet {

// The result is never system; the switches on it below name that case only to cover the enum.
ReaderTheme resolved(ReaderTheme theme, bool isDark) {
    if (theme != ReaderTheme::system)
        return theme;
    return isDark ? ReaderTheme::dark : ReaderTheme::light;
}

ReaderTheme readerThemeFromStored(std::string_view raw) {
    return readerThemeFromRawValue(raw).value_or(ReaderTheme::system);
}

// Uses the unresolved theme, because following the system has to remain a distinct answer here.
ReaderColorScheme readerColorScheme(std::string_view themeRaw) {
    switch (readerThemeFromStored(themeRaw)) {
    case ReaderTheme::light:
    case ReaderTheme::sepia: return ReaderColorScheme::light;
    case ReaderTheme::dark: return ReaderColorScheme::dark;
    case ReaderTheme::system: break;
    }
    return ReaderColorScheme::followSystem;
}

namespace {

constexpr ReaderRGB kLightBackdrop{0.89, 0.89, 0.9};
constexpr ReaderRGB kSepiaBackdrop{0.86, 0.8, 0.7};
constexpr ReaderRGB kDarkBackdrop{0.08, 0.08, 0.08};

} // namespace

ReaderRGB readerPageBackdrop(std::string_view themeRaw, bool isDark) {
    switch (resolved(readerThemeFromStored(themeRaw), isDark)) {
    case ReaderTheme::sepia: return kSepiaBackdrop;
    case ReaderTheme::dark: return kDarkBackdrop;
    case ReaderTheme::light:
    case ReaderTheme::system: break;
    }
    return kLightBackdrop;
}

ReaderPageAppearance readerPageAppearance(std::string_view themeRaw, bool keepsColors, bool isDark) {
    ReaderPageAppearance appearance;
    switch (resolved(readerThemeFromStored(themeRaw), isDark)) {
    case ReaderTheme::sepia:
        // Divided by the tint, so that under it the view's background shows
        // exactly as the sepia backdrop.
        appearance.pdfBackground = {kSepiaBackdrop.red / kReaderSepiaTint.red,
                                    kSepiaBackdrop.green / kReaderSepiaTint.green,
                                    kSepiaBackdrop.blue / kReaderSepiaTint.blue};
        // Red is 0.86 / 0.98, about 0.878, and the tint brings it back to 0.86. The division
        // requires tint channels above zero, and a channel smaller than the backdrop's would push
        // the quotient past 1.
        appearance.tint = kReaderSepiaTint;
        break;
    case ReaderTheme::dark:
        appearance.pdfBackground = kDarkBackdrop;
        // The wish to keep page colours matters in this case only; light and sepia never invert.
        appearance.invertsPageLightness = !keepsColors;
        break;
    case ReaderTheme::light:
    case ReaderTheme::system: appearance.pdfBackground = kLightBackdrop; break;
    }
    return appearance;
}

// Nine doubles in a row: the compiler won't notice swapped arguments. The dark channels come
// first, then the light ones, then both alphas.
ReaderRGBA adaptiveColor(std::optional<bool> isDark, double darkRed, double darkGreen, double darkBlue,
                         double lightRed, double lightGreen, double lightBlue, double darkAlpha, double lightAlpha) {
    if (isDark.value_or(false))
        return {darkRed, darkGreen, darkBlue, darkAlpha};
    return {lightRed, lightGreen, lightBlue, lightAlpha};
}

// Forwards to the overload above so the choice between dark and light is made in one place.
ReaderRGBA adaptiveColor(std::optional<bool> isDark, const ReaderAdaptiveColor& color) {
    return adaptiveColor(isDark, color.dark.red, color.dark.green, color.dark.blue, color.light.red,
                         color.light.green, color.light.blue, color.darkAlpha, color.lightAlpha);
}

ReaderRGBA readerMutedTextColor(std::optional<bool> isDark) { return adaptiveColor(isDark, kReaderMutedTextColor); }

} // namespace tomelet
