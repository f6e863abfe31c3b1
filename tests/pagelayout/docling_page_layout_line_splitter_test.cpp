#include "pagelayout/docling_page_layout_line_splitter.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

using DoclingPageLayoutLineSplitter::Span;
using DoclingPageLayoutLineSplitter::spansAtGaps;
using DoclingPageLayoutLineSplitter::spansAtSpaces;
using testing::ocrLine;

// Spans equal field by field, boxes up to rounding.
::testing::AssertionResult sameSpans(const std::vector<Span>& actual, const std::vector<Span>& expected) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " spans, expected " << expected.size();
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const auto& a = actual[i];
        const auto& e = expected[i];
        auto near = [](double x, double y) { return std::abs(x - y) < 1e-9; };
        if (a.start != e.start || a.end != e.end || a.text != e.text || !near(a.rect.x, e.rect.x) ||
            !near(a.rect.y, e.rect.y) || !near(a.rect.width, e.rect.width) || !near(a.rect.height, e.rect.height)) {
            return ::testing::AssertionFailure() << "span " << i << ": " << a.start << "-" << a.end << " '" << a.text
                                                 << "' " << a.rect.x << "," << a.rect.y << "," << a.rect.width << ","
                                                 << a.rect.height;
        }
    }
    return ::testing::AssertionSuccess();
}

// A horizontal line with one box per character: each box `width` wide, the
// next one starting `advance[i]` after the previous one's left edge.
OCRLine horizontalLine(const std::string& text, const std::vector<std::string>& characters, std::vector<double> lefts,
                       double width = 0.01) {
    auto line = ocrLine(text, lefts.front(), 0.5, lefts.back() + width - lefts.front(), 0.02);
    for (std::size_t i = 0; i < characters.size(); ++i) line.characters.push_back({characters[i], lefts[i], 0.5, width, 0.02});
    return line;
}

TEST(PageLayoutLineSplitterTest, GapSplitAtWideGapsOnly) {
    // "ab cd": the gap from b to c is 0.05, far beyond 1.5 x the 0.01 width.
    auto wide = horizontalLine("ab cd", {"a", "b", " ", "c", "d"}, {0.10, 0.11, 0.12, 0.17, 0.18});
    EXPECT_TRUE(sameSpans(spansAtGaps(wide), {{0, 2, "ab", {0.10, 0.5, 0.02, 0.02}}, {3, 5, "cd", {0.17, 0.5, 0.02, 0.02}}}));
    // Evenly spaced boxes: one group, no split.
    EXPECT_TRUE(spansAtGaps(horizontalLine("ab cd", {"a", "b", " ", "c", "d"}, {0.10, 0.11, 0.12, 0.13, 0.14})).empty());
    // Small characters still need a gap above the 0.01 floor.
    auto tiny = horizontalLine("abcd", {"a", "b", "c", "d"}, {0.100, 0.101, 0.108, 0.109}, 0.001);
    EXPECT_TRUE(spansAtGaps(tiny).empty());
    tiny.characters[2].x = tiny.characters[3].x = 0.2;
    EXPECT_EQ(spansAtGaps(tiny).size(), 2u);
    // White space between groups of one span stays in its text.
    auto inner = horizontalLine("a b  c", {"a", " ", "b", " ", " ", "c"}, {0.10, 0.11, 0.12, 0.13, 0.14, 0.30});
    auto spans = spansAtGaps(inner);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].text, "a b");
    EXPECT_EQ(spans[1].start, 5);
}

TEST(PageLayoutLineSplitterTest, VerticalLinesMeasureHeightsAndRunDownwards) {
    auto line = ocrLine("上下", 0.5, 0.5, 0.02, 0.3, OCRWritingMode::vertical);
    line.characters = {{"上", 0.5, 0.75, 0.02, 0.05}, {"下", 0.5, 0.60, 0.02, 0.05}};
    // Gap 0.75 - (0.60 + 0.05) = 0.10 > 1.5 x 0.05.
    EXPECT_TRUE(sameSpans(spansAtGaps(line), {{0, 1, "上", {0.5, 0.75, 0.02, 0.05}}, {1, 2, "下", {0.5, 0.60, 0.02, 0.05}}}));
    line.characters[1].y = 0.68;
    EXPECT_TRUE(spansAtGaps(line).empty());
}

TEST(PageLayoutLineSplitterTest, GapSplitNeedsABoxForEveryCharacter) {
    auto line = horizontalLine("ab cd", {"a", "b", " ", "c", "d"}, {0.10, 0.11, 0.12, 0.17, 0.18});
    auto fewer = line;
    fewer.characters.pop_back();
    EXPECT_TRUE(spansAtGaps(fewer).empty());
    auto flat = line;
    flat.characters[3].height = 0;
    EXPECT_TRUE(spansAtGaps(flat).empty());
    // A space may have an empty box.
    auto space = line;
    space.characters[2].width = 0;
    EXPECT_EQ(spansAtGaps(space).size(), 2u);
    EXPECT_TRUE(spansAtGaps(horizontalLine("a", {"a"}, {0.1})).empty());
}

TEST(PageLayoutLineSplitterTest, SpaceSplitAtSpacesTabsIdeographicSpacesAndLineBreaks) {
    // Evenly spaced boxes: the gap split finds nothing, the space split cuts
    // at the ideographic space.
    auto line = horizontalLine("人口　世帯", {"人", "口", "　", "世", "帯"}, {0.10, 0.11, 0.12, 0.13, 0.14});
    EXPECT_TRUE(spansAtGaps(line).empty());
    EXPECT_TRUE(sameSpans(spansAtSpaces(line), {{0, 2, "人口", {0.10, 0.5, 0.02, 0.02}}, {3, 5, "世帯", {0.13, 0.5, 0.02, 0.02}}}));
    // Without a box per character every token takes the line's box.
    auto bare = ocrLine("a\tb\r\nc d\u2028e", 0.1, 0.2, 0.3, 0.04);
    const NormalizedRect whole{0.1, 0.2, 0.3, 0.04};
    EXPECT_EQ(spansAtSpaces(bare), (std::vector<Span>{{0, 1, "a", whole}, {2, 3, "b", whole}, {5, 6, "c", whole},
                                                      {7, 8, "d", whole}, {9, 10, "e", whole}}));
    // A no-break space is white space but no separator.
    EXPECT_TRUE(spansAtSpaces(ocrLine("a\u00a0b", 0, 0, 1, 1)).empty());
    EXPECT_TRUE(spansAtSpaces(ocrLine("  one  ", 0, 0, 1, 1)).empty());
}

TEST(PageLayoutLineSplitterTest, OffsetsCountUnicodeScalars) {
    // The emoji with a variation selector is one character of two scalars.
    auto line = horizontalLine("a☀️ b", {"a", "☀️", " ", "b"}, {0.10, 0.11, 0.12, 0.30});
    auto spans = spansAtGaps(line);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_TRUE(sameSpans({spans[0]}, {{0, 3, "a☀️", {0.10, 0.5, 0.02, 0.02}}}));
    EXPECT_EQ(spans[1].start, 4);
    EXPECT_EQ(spans[1].end, 5);
    EXPECT_EQ(DoclingPageLayoutLineSplitter::scalarOffsets({"a", "☀️", "👨‍👩‍👧"}), (std::vector<std::int64_t>{0, 1, 3, 8}));
}

} // namespace
} // namespace tomelet::pagelayout
