/*
 * Checks that a horizontal line lying across two or more vertical entries is dropped, while one
 * level with a single entry or practically clear of them stays. Each case adds one line to the
 * same three entries, which must come back first and in order.
 */
#include "local/vertical_contents.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

OCRLine line(const char* text, double x, double y, double width, double height, bool vertical) {
    OCRLine l;
    l.text = text;
    l.confidence = 0.95;
    l.x = x;
    l.y = y;
    l.width = width;
    l.height = height;
    l.writingMode = vertical ? OCRWritingMode::vertical : OCRWritingMode::horizontal;
    return l;
}

TEST(VerticalContents, AHorizontalLineAcrossTwoEntriesGoesAndOnesBesideThemStay) {
    // The entries span x 0.63 to 0.68, 0.54 to 0.59 and 0.45 to 0.50, and all y 0.07 to 0.92,
    // counted up from the bottom.
    const std::vector<OCRLine> entries{line("第一夜百年待っていて下さい 3", 0.63, 0.07, 0.05, 0.85, true),
                                       line("第二夜悟れぬ侍 9", 0.54, 0.07, 0.05, 0.85, true),
                                       line("第三夜背中の子 15", 0.45, 0.07, 0.05, 0.85, true)};
    struct Case {
        const char* what;
        OCRLine line;
        bool kept;
    };
    // The last case spans x 0.40 to 0.70, over all three entries, but shares just 0.92 - 0.915 =
    // 0.005 of its 0.03 height with them, so overlap in x alone must not drop a line.
    for (const Case& c : {Case{"read across three entries", line("にい", 0.30, 0.68, 0.37, 0.02, false), false},
                          Case{"read across two", line("下侍", 0.55, 0.50, 0.12, 0.02, false), false},
                          Case{"level with one entry", line("3", 0.64, 0.08, 0.02, 0.01, false), true},
                          Case{"above the entries (a running head)", line("夢十夜", 0.40, 0.94, 0.20, 0.02, false), true},
                          Case{"touching the entries' heads by a sliver", line("目次", 0.40, 0.915, 0.30, 0.03, false), true}}) {
        auto lines = entries;
        lines.push_back(c.line);
        const auto kept = withoutLinesAcrossEntries(lines);
        EXPECT_EQ(kept.size(), entries.size() + (c.kept ? 1 : 0)) << c.what;
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(kept[i].text, entries[i].text) << c.what;
    }
}

} // namespace
} // namespace tomelet
