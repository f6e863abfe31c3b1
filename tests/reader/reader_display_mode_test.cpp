/*
 * Checks how logical pages map to display indexes and back, how pages group into spreads, how
 * modes convert to and from raw strings, and how layout and fit are stored per book. The page
 * tests run tables of page counts through both mapping functions and then feed them out-of-range
 * values. The last test writes through ReaderDisplayPreferenceStore into a JSON settings file,
 * then puts broken values under the same kind of key to see the fallback returned.
 */
#include "reader/reader_display_mode.h"
#include "reader/reader_display_preference_store.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace tomelet {
namespace {

using Pages = std::vector<std::int64_t>;
constexpr auto single = ReaderDisplayMode::single;
constexpr auto spread = ReaderDisplayMode::spread;
constexpr auto continuous = ReaderDisplayMode::continuous;

TEST(ReaderDisplayModeTest, PageIndexesAroundTheBlankBackCoverPage) {
    // The two lists are indexed differently: pageToIndex at p - 1, because logical pages start at
    // 1, and indexToPage directly at i, because display indexes start at 0.
    struct Case {
        ReaderDisplayMode layout;
        std::int64_t count;
        Pages pageToIndex;  // logical pages 1…count
        Pages indexToPage;  // indexes 0…count (one past the pages too)
    };
    // The mappings are not exact inverses in an odd spread. With 5 pages, page 5 sits at index 5,
    // while index 4 is the blank and reads back as page 4. With a single page no blank is
    // inserted.
    const Case cases[] = {
        // Odd spread: pages 1–4 at 0–3, the blank at 4, the last page at 5.
        {spread, 5, {0, 1, 2, 3, 5}, {1, 2, 3, 4, 4, 5}},
        {spread, 6, {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 6}},
        {single, 5, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 5}},
        {continuous, 3, {0, 1, 2}, {1, 2, 3, 3}},
        {spread, 1, {0}, {1, 1}},
    };
    for (const auto& c : cases) {
        for (std::int64_t p = 1; p <= c.count; ++p)
            EXPECT_EQ(readerDisplayPageIndex(p, c.count, c.layout), c.pageToIndex[p - 1]) << rawValue(c.layout) << c.count << " p" << p;
        // Runs to the table's own length, not to the page count, so the 6-page spread also tries
        // index 6, which has to stay on page 6.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(c.indexToPage.size()); ++i)
            EXPECT_EQ(readerLogicalPage(i, c.count, c.layout), c.indexToPage[i]) << rawValue(c.layout) << c.count << " i" << i;
    }
    // Out-of-range inputs: clamped, never trapping.
    EXPECT_EQ(readerLogicalPage(9, 5, spread), 5);
    EXPECT_EQ(readerLogicalPage(-3, 5, spread), 1);
    // Page is index plus one here, which would overflow at the largest 64-bit value, so the clamp
    // has to come before the addition. The smallest value below tests the subtraction the other
    // way.
    EXPECT_EQ(readerLogicalPage(std::numeric_limits<std::int64_t>::max(), 5, single), 5);
    // 99 is clamped to page 5 first and mapped afterwards, so the result is 5, past the blank, and
    // not 4.
    EXPECT_EQ(readerDisplayPageIndex(99, 5, spread), 5);
    EXPECT_EQ(readerDisplayPageIndex(-1, 0, spread), 0);
    EXPECT_EQ(readerDisplayPageIndex(std::numeric_limits<std::int64_t>::min(), 3, single), 0);
}

TEST(ReaderDisplayModeTest, SpreadsAndIndicator) {
    struct Case {
        std::int64_t count;
        std::vector<Pages> spreads;  // of pages 1…count in turn
    };
    // The first and last pages stand alone and pairs start on even pages: 6 pages give 1, 2–3,
    // 4–5, 6. With 5 pages, page 4 is left without a partner because page 5 is the last. Both
    // pages of a pair return the same spread, hence the repeated entries.
    const Case cases[] = {
        {1, {{1}}},
        {2, {{1}, {2}}},
        {3, {{1}, {2}, {3}}},
        {5, {{1}, {2, 3}, {2, 3}, {4}, {5}}},
        {6, {{1}, {2, 3}, {2, 3}, {4, 5}, {4, 5}, {6}}},
    };
    for (const auto& c : cases)
        for (std::int64_t p = 1; p <= c.count; ++p)
            EXPECT_EQ(readerSpreadPages(p, c.count, spread), c.spreads[p - 1]) << c.count << " p" << p;
    EXPECT_EQ(readerSpreadPages(3, 6, single), Pages{3});
    EXPECT_EQ(readerSpreadPages(40, 6, continuous), Pages{6});

    EXPECT_EQ(readerPageIndicatorText(3, 6, spread), "2\u20133 / 6");
    EXPECT_EQ(readerPageIndicatorText(3, 6, single), "3 / 6");
    // An empty document still reads as one page, so the indicator does not show a zero total.
    EXPECT_EQ(readerPageIndicatorText(1, 0, single), "1 / 1");
}

TEST(ReaderDisplayModeTest, NamesTitlesAndAvailability) {
    for (auto m : {single, spread, continuous}) EXPECT_EQ(readerDisplayModeFromRawValue(rawValue(m)), m);
    for (auto f : {ReaderFitMode::fitWidth, ReaderFitMode::fitPage, ReaderFitMode::actualSize})
        EXPECT_EQ(readerFitModeFromRawValue(rawValue(f)), f);
    for (auto t : {ReaderTheme::system, ReaderTheme::light, ReaderTheme::sepia, ReaderTheme::dark})
        EXPECT_EQ(readerThemeFromRawValue(rawValue(t)), t);
    // Raw values must match exactly; an unknown word and a capitalised one both give nullopt.
    EXPECT_EQ(readerDisplayModeFromRawValue("double"), std::nullopt);
    EXPECT_EQ(readerThemeFromRawValue("Dark"), std::nullopt);
    EXPECT_EQ(title(spread), "見開き");
    EXPECT_EQ(title(ReaderFitMode::actualSize), "実寸");
    EXPECT_EQ(title(ReaderTheme::sepia), "セピア");

    const std::string narrow = "ウィンドウの幅が狭いため使えません。ウィンドウを広げると選べます。";
    // The limit is 600 inclusive: 599.5 is refused and 600 is accepted. A width of 0 does not
    // count as narrow.
    EXPECT_EQ(unavailableReason(spread, 599.5), narrow);
    EXPECT_EQ(unavailableReason(spread, 600), std::nullopt);
    EXPECT_EQ(unavailableReason(spread, 0), std::nullopt);
    EXPECT_EQ(unavailableReason(single, 100), std::nullopt);
    EXPECT_EQ(unavailableReason(continuous, 100), std::nullopt);
}

TEST(ReaderDisplayModeTest, ConfigurationOfEachLayout) {
    using C = ReaderPDFConfiguration;
    // Fit and flag are the same as in the single-page case below, yet the last three fields are
    // false here and true there, so the layout overrides both arguments.
    EXPECT_EQ(C::make(continuous, ReaderFitMode::fitPage, true),
              (C{C::PageDisplay::singlePageContinuous, false, C::Direction::vertical, false, false, false}));
    EXPECT_EQ(C::make(spread, ReaderFitMode::fitWidth, false),
              (C{C::PageDisplay::twoUp, true, C::Direction::horizontal, false, true, false}));
    EXPECT_EQ(C::make(single, ReaderFitMode::fitPage, true),
              (C{C::PageDisplay::singlePage, false, C::Direction::horizontal, true, true, true}));
}

TEST(ReaderDisplayModeTest, PreferencesStoredPerBookFallBackToTheDefault) {
    testing::TemporaryDirectory dir;
    auto settings = std::make_shared<Settings>(dir / "settings.json");
    ReaderDisplayPreferenceStore store(settings);
    const ReaderBookDisplayPreferences fallback{single, ReaderFitMode::fitPage};

    EXPECT_EQ(store.load("b1"), fallback);
    int notices = 0;
    auto observer = store.observe(ReaderDisplayPreferenceStore::bookDisplayKey("B1 "), [&] { ++notices; });
    store.save({spread, ReaderFitMode::fitWidth}, "B1 ");
    // Read straight after save with nothing run in between, so the observer has to be called
    // before save returns.
    EXPECT_EQ(notices, 1);
    // The id is the key exactly as spelled.
    EXPECT_EQ(store.load("B1 "), (ReaderBookDisplayPreferences{spread, ReaderFitMode::fitWidth}));
    EXPECT_EQ(store.load("b1"), fallback);
    // The stored value lists fit first because nlohmann's default object sorts its keys, while
    // toJSONText writes layout first. The two texts are therefore compared separately.
    EXPECT_EQ(settings->value("TomeletReaderBookDisplay.B1 ")->dump(), R"({"fit":"fitWidth","layout":"spread"})");
    EXPECT_EQ((ReaderBookDisplayPreferences{spread, ReaderFitMode::fitWidth}.toJSONText()),
              R"({"layout":"spread","fit":"fitWidth"})");

    // Anything not a whole, valid record loads as the default.
    const nlohmann::json bad[] = {
        "spread",
        nlohmann::json::object(),
        {{"layout", "spread"}},
        {{"layout", "double"}, {"fit", "fitWidth"}},
        {{"layout", "spread"}, {"fit", 3}},
        nlohmann::json::array({"spread", "fitWidth"}),
    };
    // A record with one good field is rejected whole: a valid spread layout with a numeric fit
    // gives the single-page fallback, not spread combined with the default fit.
    for (const auto& value : bad) {
        settings->set("TomeletReaderBookDisplay.x", value);
        EXPECT_EQ(store.load("x"), fallback) << value.dump();
    }
    // Unknown keys are ignored and key order does not matter.
    settings->set("TomeletReaderBookDisplay.x", {{"fit", "actualSize"}, {"layout", "continuous"}, {"extra", 1}});
    EXPECT_EQ(store.load("x"), (ReaderBookDisplayPreferences{continuous, ReaderFitMode::actualSize}));

    // A damaged settings file still loads the default.
    files::writeFileAtomically(dir / "settings.json", "{not json");
    // "B1 " was saved as spread earlier, so getting the fallback shows that the damaged file was
    // read. A new Settings object is needed because the first one was created before the damage.
    EXPECT_EQ(ReaderDisplayPreferenceStore(std::make_shared<Settings>(dir / "settings.json")).load("B1 "), fallback);
}

} // namespace
} // namespace tomelet
