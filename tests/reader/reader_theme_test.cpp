/*
 * Checks the functions that turn a theme, or its stored name, into what a reader window shows: the
 * colour scheme, the backdrop around the page, the page's own background and tint, and the palette
 * colours. Each test runs a table of inputs and expected results with no state kept between rows.
 * The desktop's dark setting reaches every function as an argument, so the tests need no window
 * and give the same result on any desktop.
 */
#include "reader/reader_theme.h"

#include <gtest/gtest.h>

#include <string>

namespace tomelet {
namespace {

// Only the system theme depends on the desktop flag: dark gives dark, not dark gives light. The
// fixed themes are paired with the opposite desktop where there is one, light on a dark desktop
// and dark on a light one, so a result that followed the desktop by mistake would differ.
TEST(ReaderTheme, ResolvesSystemByDesktopAndKeepsTheRest) {
    struct Case {
        ReaderTheme theme;
        bool isDark;
        ReaderTheme expected;
    };
    for (const Case& c : {Case{ReaderTheme::system, true, ReaderTheme::dark},
                          Case{ReaderTheme::system, false, ReaderTheme::light},
                          Case{ReaderTheme::light, true, ReaderTheme::light},
                          Case{ReaderTheme::sepia, true, ReaderTheme::sepia},
                          Case{ReaderTheme::dark, false, ReaderTheme::dark}})
        EXPECT_EQ(resolved(c.theme, c.isDark), c.expected) << rawValue(c.theme) << " dark=" << c.isDark;
    // A stored name has to match exactly. An unknown name, a different case such as "Sepia" and an
    // empty string all fall back to the system theme instead of failing.
    EXPECT_EQ(readerThemeFromStored("night"), ReaderTheme::system);
    EXPECT_EQ(readerThemeFromStored("Sepia"), ReaderTheme::system);
    EXPECT_EQ(readerThemeFromStored(""), ReaderTheme::system);
    EXPECT_EQ(readerThemeFromStored("sepia"), ReaderTheme::sepia);
}

TEST(ReaderTheme, WindowSchemeBackdropAndPageAppearanceTable) {
    const ReaderRGB light{0.89, 0.89, 0.9};
    const ReaderRGB sepia{0.86, 0.8, 0.7};
    const ReaderRGB dark{0.08, 0.08, 0.08};
    // The sepia backdrop divided by the tint, channel by channel: 0.86 / 0.98, 0.8 / 0.93 and 0.7
    // / 0.83.
    const ReaderRGB sepiaBackground{0.8775510204081632, 0.8602150537634409, 0.8433734939759036};
    const ReaderRGB white{1, 1, 1};
    struct Case {
        std::string theme;
        bool keepsColors;
        bool isDark;
        ReaderColorScheme scheme;
        ReaderRGB backdrop;
        ReaderPageAppearance page;
    };
    // The page's middle flag is true only where the shown theme is dark and colours aren't kept,
    // so "system" on a dark desktop has it and the same row with colours kept doesn't. The "night"
    // rows expect what "system" gives, because these functions take the stored name and must
    // handle an unknown one themselves.
    const Case cases[] = {
        {"system", false, true, ReaderColorScheme::followSystem, dark, {dark, true, white}},
        {"system", true, true, ReaderColorScheme::followSystem, dark, {dark, false, white}},
        {"system", false, false, ReaderColorScheme::followSystem, light, {light, false, white}},
        {"light", false, true, ReaderColorScheme::light, light, {light, false, white}},
        {"dark", true, false, ReaderColorScheme::dark, dark, {dark, false, white}},
        {"dark", false, false, ReaderColorScheme::dark, dark, {dark, true, white}},
        {"sepia", false, true, ReaderColorScheme::light, sepia, {sepiaBackground, false, kReaderSepiaTint}},
        {"sepia", false, false, ReaderColorScheme::light, sepia, {sepiaBackground, false, kReaderSepiaTint}},
        {"night", false, true, ReaderColorScheme::followSystem, dark, {dark, true, white}},
        {"night", false, false, ReaderColorScheme::followSystem, light, {light, false, white}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme + " keeps=" + std::to_string(c.keepsColors) + " dark=" + std::to_string(c.isDark));
        EXPECT_EQ(readerColorScheme(c.theme), c.scheme);
        EXPECT_EQ(readerPageBackdrop(c.theme, c.isDark), c.backdrop);
        EXPECT_EQ(readerPageAppearance(c.theme, c.keepsColors, c.isDark), c.page);
    }
}

TEST(ReaderTheme, SepiaBackgroundUnderTheTintShowsAsTheBackdrop) {
    const ReaderPageAppearance page = readerPageAppearance("sepia", false, false);
    EXPECT_EQ(page.pdfBackground, (ReaderRGB{0.86 / 0.98, 0.8 / 0.93, 0.7 / 0.83}));
    // Dividing and multiplying back can be off in the last bits, hence a tolerance here and not
    // equality.
    EXPECT_NEAR(page.pdfBackground.red * page.tint.red, 0.86, 1e-12);
    EXPECT_NEAR(page.pdfBackground.green * page.tint.green, 0.8, 1e-12);
    EXPECT_NEAR(page.pdfBackground.blue * page.tint.blue, 0.7, 1e-12);
}

// Each channel is a whole byte divided by 255, so ember's red is 208 / 255, about 0.8157. A colour
// typed as a rounded decimal would fail here.
TEST(ReaderTheme, PaletteIsExactBytes) {
    struct Case {
        ReaderRGB color;
        int r, g, b;
    };
    for (const Case& c : {Case{ReaderRGB::ember(), 208, 103, 42}, Case{ReaderRGB::copper(), 168, 67, 15},
                          Case{ReaderRGB::umber(), 127, 46, 10}, Case{ReaderRGB::paper(), 251, 245, 236},
                          Case{ReaderRGB::espresso(), 33, 25, 21}, Case{ReaderRGB::ink(), 23, 18, 16}}) {
        EXPECT_DOUBLE_EQ(c.color.red, c.r / 255.0);
        EXPECT_DOUBLE_EQ(c.color.green, c.g / 255.0);
        EXPECT_DOUBLE_EQ(c.color.blue, c.b / 255.0);
    }
    EXPECT_NEAR(ReaderRGB::ember().red, 0.8156862745, 1e-10);
    EXPECT_NEAR(ReaderRGB::ink().blue, 0.0627450980, 1e-10);
}

// An empty flag means the desktop's setting isn't known, and it gives the light colour.
TEST(ReaderTheme, AdaptiveColorIsDarkOnlyOnAKnownDarkDesktop) {
    struct Case {
        std::optional<bool> isDark;
        ReaderAdaptiveColor color;
        ReaderRGBA expected;
    };
    const Case cases[] = {
        {true, kAdaptiveAccentColor, {0.949, 0.549, 0.306, 1}},
        {false, kAdaptiveAccentColor, {0.659, 0.263, 0.059, 1}},
        {std::nullopt, kAdaptiveAccentColor, {0.659, 0.263, 0.059, 1}},
        {true, kAdaptiveShadowColor, {0, 0, 0, 0.6}},
        {false, kAdaptiveShadowColor, {0, 0, 0, 0.22}},
        {true, kAdaptiveSoftShadowColor, {0, 0, 0, 0.5}},
        {std::nullopt, kAdaptiveSoftShadowColor, {0, 0, 0, 0.18}},
        {true, kAdaptiveGoldColor, {0.91, 0.773, 0.278, 1}},
        {false, kAdaptiveSurfaceColor, {1, 1, 1, 1}},
        {true, kAdaptiveSecondaryTextColor, {0.7, 0.7, 0.73, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(adaptiveColor(c.isDark, c.color), c.expected);
    // Eight different numbers show which argument lands where: the dark red, green and blue come
    // first, then the light ones, then the dark alpha and the light alpha. A swapped pair would
    // change the result.
    EXPECT_EQ(adaptiveColor(std::nullopt, 1, 2, 3, 4, 5, 6, 7, 8), (ReaderRGBA{4, 5, 6, 8}));
    EXPECT_EQ(readerMutedTextColor(true), (ReaderRGBA{0.7, 0.7, 0.73, 1}));
    EXPECT_EQ(readerMutedTextColor(false), (ReaderRGBA{0.36, 0.36, 0.38, 1}));
}

} // namespace
} // namespace tomelet
