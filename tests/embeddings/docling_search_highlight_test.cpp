#include "embeddings/docling_search_highlight.h"

#include "platform/core/text.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// The units of characters [first, first + count) of the item, with their boxes
// (or the item's box when it has none).
std::vector<DoclingSearchUnit> unitsOf(const DoclingSearchItem& item, std::size_t itemIndex, std::int64_t first,
                                       std::int64_t count) {
    const auto characters = text::graphemes(item.text);
    std::vector<DoclingSearchUnit> units;
    for (std::int64_t i = first; i < first + count; ++i) {
        const auto rect = item.characterRects ? (*item.characterRects)[static_cast<std::size_t>(i)] : item.rect;
        units.push_back({characters[static_cast<std::size_t>(i)], itemIndex, i, rect});
    }
    return units;
}

void expectRects(const std::vector<NormalizedRect>& actual, const std::vector<NormalizedRect>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << i;
        EXPECT_NEAR(actual[i].width, expected[i].width, 1e-9) << i;
        EXPECT_NEAR(actual[i].height, expected[i].height, 1e-9) << i;
    }
}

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
    item.verticalPageAspect = 0.75;
    const std::vector<DoclingSearchItem> items{item};
    // Square side 0.03: two characters from the line's top.
    expectRects(doclingHighlightRects(unitsOf(item, 0, 1, 2), items), {{0.5, 0.64, 0.04, 0.06}});
    // A short line box is drawn whole.
    DoclingSearchItem shortLine = item;
    shortLine.rect = {0.5, 0.6, 0.04, 0.08};
    const std::vector<DoclingSearchItem> shortItems{shortLine};
    expectRects(doclingHighlightRects(unitsOf(shortLine, 0, 1, 2), shortItems), {shortLine.rect});
}

TEST(DoclingHighlightRects, UnitsSharingABoxGiveItOnce) {
    DoclingSearchItem item;
    item.text = "㍻元年";
    item.rect = {0.1, 0.1, 0.3, 0.05};
    const std::vector<DoclingSearchItem> items{item};
    std::vector<DoclingSearchUnit> units{{"平", 0, 0, item.rect}, {"成", 0, 0, item.rect}, {"元", 0, 1, item.rect}};
    expectRects(doclingHighlightRects(units, items), {item.rect});
}

TEST(DoclingHighlightRects, RectanglesStayInsideThePageForBoxesInsideIt) {
    // Every decision path on a grid of vertical layouts near the page edges.
    for (double top : {1.0, 0.5, 0.06}) {
        for (double height : {0.01, 0.03, 0.06}) {
            DoclingSearchItem item;
            item.text = "あ本文字列をここ";
            item.verticalPageAspect = 0.75;
            std::vector<NormalizedRect> boxes;
            for (int i = 0; i < 8; ++i) {
                const double y = std::max(top - height * (i + 1), 0.0);
                boxes.push_back({0.96, y, 0.04, std::min(height, top - y)});
            }
            item.characterRects = boxes;
            item.rect = {0.96, boxes.back().y, 0.04, top - boxes.back().y};
            const std::vector<DoclingSearchItem> items{item};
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
