/*
 * Checks the reading ruler's settings from geometry to storage. rulerBand turns a line's box and
 * the chosen width into the band on the page, and small tables give colours, opacities and titles.
 * The settings pass through JSON text that is read strictly, and the preference store keeps them
 * under one key of a Settings file, returning the defaults when that value cannot be read.
 */
#include "reader/reader_ruler_settings.h"

#include "reader/reader_display_preference_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tomelet {
namespace {

void expectRect(const NormalizedRect& r, NormalizedRect expected) {
    EXPECT_NEAR(r.x, expected.x, 1e-9);
    EXPECT_NEAR(r.y, expected.y, 1e-9);
    EXPECT_NEAR(r.width, expected.width, 1e-9);
    EXPECT_NEAR(r.height, expected.height, 1e-9);
}

TEST(ReaderRulerSettingsTest, BandAcrossTheLineClampedToThePage) {
    struct Case {
        NormalizedRect line;
        bool vertical;
        ReaderRulerWidth width;
        NormalizedRect band;
    };
    // The band spans the whole page along the line and is thickened around the line's centre, by
    // 1.35, 2.5 or 3.7 for one, two or three lines. It is cut at the page edges, not shifted: 0.05
    // × 3.7 = 0.185 around 0.975 would run from 0.8825 to 1.0675, so 0.1175 remains.
    const Case cases[] = {
        // 0.1 thick × 1.35, centred on y 0.55.
        {{0.2, 0.5, 0.6, 0.1}, false, ReaderRulerWidth::oneLine, {0, 0.4825, 1, 0.135}},
        {{0.2, 0.5, 0.6, 0.1}, false, ReaderRulerWidth::twoLines, {0, 0.425, 1, 0.25}},
        {{0.5, 0.1, 0.1, 0.8}, true, ReaderRulerWidth::threeLines, {0.365, 0, 0.37, 1}},
        // Near the top and bottom edges the band stops at the page.
        {{0.1, 0.95, 0.8, 0.05}, false, ReaderRulerWidth::threeLines, {0, 0.8825, 1, 0.1175}},
        {{0.1, 0.0, 0.8, 0.04}, false, ReaderRulerWidth::threeLines, {0, 0, 1, 0.094}},
        // A line beyond the page: start clamped to 1, no negative extent.
        {{0.1, 1.2, 0.8, 0.05}, false, ReaderRulerWidth::oneLine, {0, 1, 1, 0}},
    };
    for (const auto& c : cases)
        expectRect(rulerBand({1, c.line, {}, c.vertical}, c.width), c.band);
}

TEST(ReaderRulerSettingsTest, TablesAndJSON) {
    EXPECT_EQ(rgb(ReaderRulerColor::pink), (ReaderRGB{1.0, 0.42, 0.62}));
    EXPECT_EQ(opacity(ReaderRulerIntensity::strong), 0.45);
    EXPECT_EQ(title(ReaderRulerWidth::threeLines), "3行");
    EXPECT_EQ(title(ReaderRulerColor::gray), "灰");

    const ReaderRulerSettings blue{true, ReaderRulerColor::blue, ReaderRulerWidth::twoLines, ReaderRulerIntensity::light};
    EXPECT_EQ(ReaderRulerSettings::fromJSONText(blue.toJSONText()), blue);
    EXPECT_EQ(ReaderRulerSettings::fromJSONText(
                  R"({"intensity":"light","width":"twoLines","color":"blue","isEnabled":true,"other":1})"),
              blue);
    // All four fields are required, isEnabled must be a real boolean rather than 1, and names are
    // case-sensitive. Unknown keys, as above, are ignored.
    for (const char* bad : {R"({"isEnabled":true,"color":"blue","width":"twoLines"})",
                            R"({"isEnabled":1,"color":"blue","width":"twoLines","intensity":"light"})",
                            R"({"isEnabled":true,"color":"Blue","width":"twoLines","intensity":"light"})",
                            R"([1])", "", "{"})
        EXPECT_FALSE(ReaderRulerSettings::fromJSONText(bad)) << bad;
}

TEST(ReaderRulerSettingsTest, StoredUnderOneKeyWithDefaultsForAnythingUnreadable) {
    testing::TemporaryDirectory folder;
    const auto file = folder.path() / "ruler-settings.json";
    auto settings = std::make_shared<Settings>(file);
    ReaderDisplayPreferenceStore store(settings);
    EXPECT_EQ(store.loadRulerSettings(), ReaderRulerSettings{});

    const ReaderRulerSettings on{true, ReaderRulerColor::green, ReaderRulerWidth::threeLines, ReaderRulerIntensity::strong};
    store.saveRulerSettings(on);
    // A fresh Settings on the same file shows that the save reached the disk, not just the shared
    // object in memory.
    EXPECT_EQ(ReaderDisplayPreferenceStore(std::make_shared<Settings>(file)).loadRulerSettings(), on);
    EXPECT_EQ(settings->value("TomeletReaderRuler")->at("color"), "green");

    // A partial object is not filled in field by field: isEnabled alone still yields the full
    // defaults, with the ruler off.
    for (auto bad : {nlohmann::json("text"), nlohmann::json{{"isEnabled", true}}, nlohmann::json::array()}) {
        settings->set("TomeletReaderRuler", bad);
        EXPECT_EQ(store.loadRulerSettings(), ReaderRulerSettings{}) << bad.dump();
    }
}

} // namespace
} // namespace tomelet
