/*
 * Checks the rectangles doclingHighlightRects returns for a run of matched characters. unitsOf
 * cuts such a run out of an item, and expectRects compares the result with rectangles worked out
 * by hand; the last test checks page bounds instead. Coordinates are fractions of the page with y
 * growing upwards, so a box's top is y + height, and a vertical line's characters have falling y
 * values.
 */
#include "embeddings/docling_search_highlight.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// The units of characters [first, first + count) of the item, with their boxes
// (or the item's box when it has none).
std::vector<DoclingSearchUnit> unitsOf(const DoclingSearchItem& item, std::size_t itemIndex, std::int64_t first,
                                       std::int64_t count) {
    // Positions count graphemes, not bytes. The indexing below has no bounds check, so first +
    // count must not pass the grapheme count, and characterRects, when set, needs an entry for
    // each position read.
    const auto characters = text::graphemes(item.text);
    std::vector<DoclingSearchUnit> units;
    for (std::int64_t i = first; i < first + count; ++i) {
        const auto rect = item.characterRects ? (*item.characterRects)[static_cast<std::size_t>(i)] : item.rect;
        units.push_back({characters[static_cast<std::size_t>(i)], itemIndex, i, rect});
    }
    return units;
}

// Order matters, as rectangles are compared index by index. A size mismatch ends this helper
// before the loop can index past the shorter list, but the calling test goes on.
void expectRects(const std::vector<NormalizedRect>& actual, const std::vector<NormalizedRect>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << i;
        EXPECT_NEAR(actual[i].width, expected[i].width, 1e-9) << i;
        EXPECT_NEAR(actual[i].height, expected[i].height, 1e-9) << i;
    }
}

// The second box starts 0.1 after the first, but the later advances are 0.05, so the median is
// 0.05. The match moves from x 0.3 and 0.35 to 0.25 and 0.3.
TEST(DoclingHighlightRects, AHorizontalMatchAfterAWideCharacterMovesBackOneAdvance) {
    DoclingSearchItem item;
    item.text = "本文字列";
    item.rect = {0.2, 0.5, 0.3, 0.03};
    item.characterRects = std::vector<NormalizedRect>{
        {0.2, 0.5, 0.105, 0.03}, {0.3, 0.5, 0.05, 0.03}, {0.35, 0.5, 0.05, 0.03}, {0.4, 0.5, 0.05, 0.03}};
    const std::vector<DoclingSearchItem> items{item};
    expectRects(doclingHighlightRects(unitsOf(item, 0, 1, 2), items), {{0.25, 0.5, 0.05, 0.03}, {0.3, 0.5, 0.05, 0.03}});
    // At the start of the line the boxes stay as they are.
    expectRects(doclingHighlightRects(unitsOf(item, 0, 0, 2), items), {{0.2, 0.5, 0.105, 0.03}, {0.3, 0.5, 0.05, 0.03}});
}

// The second box ends at 0.74 and the third has its top at 0.72, yet one rectangle covers both:
// from 0.77 + 0.03 = 0.80 down to 0.69, 0.11 high.
TEST(DoclingHighlightRects, AVerticalMatchWithAGapIsDrawnFromTheFirstTopToTheLowestBox) {
    DoclingSearchItem item;
    item.text = "縦書体";
    item.rect = {0.5, 0.69, 0.04, 0.11};
    item.verticalPageAspect = 0.75;
    item.characterRects = std::vector<NormalizedRect>{{0.5, 0.77, 0.04, 0.03}, {0.5, 0.74, 0.04, 0.03}, {0.5, 0.69, 0.04, 0.03}};
    const std::vector<DoclingSearchItem> items{item};
    expectRects(doclingHighlightRects(unitsOf(item, 0, 0, 3), items), {{0.5, 0.69, 0.04, 0.11}});
}

TEST(DoclingHighlightRects, AVerticalLineWithoutBoxesIsCutToTheMatchLength) {
    DoclingSearchItem item;
    item.text = "縦書きの本です";
    item.rect = {0.5, 0.2, 0.04, 0.5};
    // The square side is this aspect times the line's width: 0.75 × 0.04 = 0.03. The line's top is
    // 0.7, so two characters reach down to 0.64.
    item.verticalPageAspect = 0.75;
    const std::vector<DoclingSearchItem> items{item};
    // Square side 0.03: two characters from the line's top.
    expectRects(doclingHighlightRects(unitsOf(item, 0, 1, 2), items), {{0.5, 0.64, 0.04, 0.06}});
    // A short line box is drawn whole.
    DoclingSearchItem shortLine = item;
    // At 0.08 the box is taller than the match's two squares (0.06) but shorter than the seven
    // characters' 0.21.
    shortLine.rect = {0.5, 0.6, 0.04, 0.08};
    const std::vector<DoclingSearchItem> shortItems{shortLine};
    expectRects(doclingHighlightRects(unitsOf(shortLine, 0, 1, 2), shortItems), {shortLine.rect});
}

TEST(DoclingHighlightRects, UnitsSharingABoxGiveItOnce) {
    DoclingSearchItem item;
    item.text = "㍻元年";
    item.rect = {0.1, 0.1, 0.3, 0.05};
    const std::vector<DoclingSearchItem> items{item};
    // The single character ㍻ gives two units, 平 and 成, both with character index 0. Without
    // character boxes 元 has the line's box too, so three units must give one rectangle.
    std::vector<DoclingSearchUnit> units{{"平", 0, 0, item.rect}, {"成", 0, 0, item.rect}, {"元", 0, 1, item.rect}};
    expectRects(doclingHighlightRects(units, items), {item.rect});
}

// One line per rule, with the rectangle worked out by hand from the rule: a
// bounds check alone would pass a wrong rule.
TEST(DoclingHighlightRects, EachRuleGivesItsExactRectangles) {
    // The boxes must not be empty, and item.rect has to take the first one before the move leaves
    // them unspecified.
    auto vertical = [](std::string text, std::vector<NormalizedRect> boxes) {
        DoclingSearchItem item;
        item.text = std::move(text);
        item.verticalPageAspect = 0.75;
        item.rect = boxes.front();
        item.characterRects = std::move(boxes);
        return item;
    };
    // Overlapping boxes 0.03 high at a 0.015 pitch: the square side (0.75 ×
    // 0.04 = 0.03) is twice the pitch.
    std::vector<NormalizedRect> overlapping;
    // The third character, where both matches on these boxes start, has its top at 0.77. Two
    // pitches down is 0.74; the bracket case starts a pitch higher, at 0.785, and ends at 0.725.
    for (int i = 0; i < 6; ++i) overlapping.push_back({0.5, 0.77 - 0.015 * i, 0.04, 0.03});
    // Touching boxes at a 0.04 pitch after a narrower box with the same centre.
    const std::vector<NormalizedRect> afterNarrow{
        {0.5, 0.76, 0.04, 0.04}, {0.505, 0.72, 0.03, 0.04}, {0.5, 0.68, 0.04, 0.04}, {0.5, 0.64, 0.04, 0.04},
        {0.5, 0.60, 0.04, 0.04}};
    // The same, the narrower box 0.05 above the match and the run narrower.
    const std::vector<NormalizedRect> belowAGap{
        {0.5, 0.77, 0.036, 0.04}, {0.503, 0.73, 0.03, 0.04}, {0.5, 0.68, 0.036, 0.04}, {0.5, 0.64, 0.036, 0.04},
        {0.5, 0.60, 0.036, 0.04}};

    DoclingSearchItem exact;
    exact.text = "abc";
    exact.rect = {0.1, 0.5, 0.3, 0.04};
    exact.hasExactCharacterGeometry = true;
    exact.characterRects = std::vector<NormalizedRect>{{0.1, 0.5, 0.05, 0.03}, {0.16, 0.51, 0.05, 0.03}, {0.22, 0.5, 0.05, 0.03}};

    DoclingSearchItem evenlySpread;
    evenlySpread.text = "本文字列体";
    evenlySpread.rect = {0.1, 0.5, 0.255, 0.03};
    evenlySpread.characterRects = std::vector<NormalizedRect>{
        {0.10, 0.5, 0.055, 0.03}, {0.15, 0.5, 0.055, 0.03}, {0.20, 0.5, 0.055, 0.03}, {0.25, 0.5, 0.055, 0.03},
        {0.30, 0.5, 0.055, 0.03}};

    struct Case {
        const char* rule;
        DoclingSearchItem item;
        std::int64_t first;
        std::int64_t count;
        std::vector<NormalizedRect> expected;
    };
    // After the narrow ideograph the first matched top is 0.72: one side of 0.03 above it is 0.75,
    // and two sides down from there is 0.69. Below the gap the width 0.036 gives a side of 0.027,
    // so two sides down from 0.72 end at 0.666.
    const std::vector<Case> cases{
        {"exact boxes are united", exact, 0, 2, {{0.1, 0.5, 0.11, 0.04}}},
        {"one unit keeps its box", exact, 1, 1, {{0.16, 0.51, 0.05, 0.03}}},
        {"horizontal: shifted left by the median advance", evenlySpread, 1, 3,
         {{0.10, 0.5, 0.055, 0.03}, {0.15, 0.5, 0.055, 0.03}, {0.20, 0.5, 0.055, 0.03}}},
        {"vertical: n pitches up from the top (ideographs, pitch half the side)", vertical("本文字列体書", overlapping), 2,
         2, {{0.5, 0.74, 0.04, 0.03}}},
        {"vertical: one pitch more above (kana after a bracket)", vertical("本「あいう書", overlapping), 2, 2,
         {{0.5, 0.725, 0.04, 0.06}}},
        {"vertical: n square sides below the side above the first top (after a narrow ideograph)",
         vertical("本文字列体", afterNarrow), 2, 2, {{0.5, 0.69, 0.04, 0.06}}},
        {"vertical: n square sides down from the top (pitch above the side, a gap above)",
         vertical("本の字列体", belowAGap), 2, 2, {{0.5, 0.666, 0.036, 0.054}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::vector<DoclingSearchItem> items{c.item};
        expectRects(doclingHighlightRects(unitsOf(c.item, 0, c.first, c.count), items), c.expected);
    }
}

// The square side is 0.75 × 0.04 = 0.03, so the three heights lie below, on and above it.
TEST(DoclingHighlightRects, RectanglesStayInsideThePageForBoxesInsideIt) {
    // Every decision path on a grid of vertical layouts near the page edges.
    for (double top : {1.0, 0.5, 0.06}) {
        for (double height : {0.01, 0.03, 0.06}) {
            DoclingSearchItem item;
            item.text = "あ本文字列をここ";
            item.verticalPageAspect = 0.75;
            std::vector<NormalizedRect> boxes;
            for (int i = 0; i < 8; ++i) {
                // Boxes that would leave the page stop at y 0: with top 0.06 and height 0.03 the
                // third would start at -0.03. The bounds below are only promised for boxes inside
                // the page.
                const double y = std::max(top - height * (i + 1), 0.0);
                boxes.push_back({0.96, y, 0.04, std::min(height, top - y)});
            }
            item.characterRects = boxes;
            item.rect = {0.96, boxes.back().y, 0.04, top - boxes.back().y};
            const std::vector<DoclingSearchItem> items{item};
            // Eight characters and a match of three allow the starts 0 to 5; a later one would
            // make unitsOf read past the end.
            for (std::int64_t first = 0; first < 6; ++first) {
                for (const auto& r : doclingHighlightRects(unitsOf(item, 0, first, 3), items)) {
                    EXPECT_GE(r.x, 0);
                    EXPECT_GE(r.y, 0);
                    EXPECT_LE(r.x + r.width, 1 + 1e-12);
                    EXPECT_LE(r.y + r.height, 1 + 1e-12);
                }
            }
        }
    }
}

} // namespace
} // namespace tomelet
