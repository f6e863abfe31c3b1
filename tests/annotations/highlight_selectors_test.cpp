/*
 * Checks both directions between a rectangle in page fractions, measured from the bottom left, and
 * an "xywh=" fragment in whole page units, measured from the top left. Writing flips the vertical
 * axis, rounds, and keeps the origin at 0 or more and the sizes at 1 or more. Reading picks usable
 * fragments out of a selector list and flips them back. Both take the page size, and the same size
 * has to be passed to each for a rectangle to survive the trip.
 */
#include "annotations/highlight_selectors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tomelet {
namespace {

AnnotationSelector fragment(std::string value) {
    return {.type = "FragmentSelector", .conformsTo = std::string(mediaFragmentsSpecification), .value = std::move(value)};
}

// Reading divides by the page size, so results are compared within a tolerance instead of exactly.
void expectNear(const NormalizedRect& a, const NormalizedRect& b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-12) << what;
    EXPECT_NEAR(a.y, b.y, 1e-12) << what;
    EXPECT_NEAR(a.width, b.width, 1e-12) << what;
    EXPECT_NEAR(a.height, b.height, 1e-12) << what;
}

TEST(HighlightSelectorsTest, BuildsWholeUnitsFromTheTopLeft) {
    struct Case {
        std::int64_t width, height;
        NormalizedRect rect;
        const char* value;
    };
    // The top edge is (1 - y - height) times the page height. In the first case that is (1 - 0.2 -
    // 0.05) * 800 = 600, with x = 0.1 * 600 = 60.
    const Case cases[] = {
        {600, 800, {0.1, 0.2, 0.3, 0.05}, "xywh=60,600,180,40"},
        {600, 800, {0, 0, 0, 0}, "xywh=0,800,1,1"},
        {600, 800, {0.5, 0.5, 0.5, 0.0004}, "xywh=300,400,300,1"},        // thinner than half a unit
        {600, 800, {-0.1, 0.9, 0.2, 0.2}, "xywh=0,0,120,160"},           // left of and above the page
        {600, 800, {0.9, -0.1, 0.5, 0.2}, "xywh=540,720,300,160"},       // past the right and bottom: kept
        {1, 1, {0.5, 0, 2.5, 0.5}, "xywh=1,1,3,1"},                       // halves go up
        {0, -3, {0.5, 0, 2.5, 0.5}, "xywh=1,1,3,1"},                      // sizes below 1 count as 1
        {10, 10, {0.25, 0.35, 0.1, 0.1}, "xywh=3,6,1,1"},                 // 2.5 → 3, 5.5 → 6
    };
    for (const auto& c : cases) {
        auto s = fragmentSelector(c.width, c.height, c.rect);
        EXPECT_EQ(s, fragment(c.value)) << c.value;
        EXPECT_FALSE(s.exact || s.prefix || s.suffix);
    }
    EXPECT_EQ(mediaFragmentsSpecification, "http://www.w3.org/TR/media-frags/");
    // Values no page produces stay inside 64 bits instead of overflowing.
    auto huge = fragmentSelector(600, 800, {1e300, std::nan(""), 1e300, 0.1});
    // Oversized values stop at the largest 64-bit integer, and the top computed from a NaN becomes
    // 0. The height is unaffected: 0.1 * 800 = 80.
    EXPECT_EQ(huge.value, "xywh=9223372036854775807,0,9223372036854775807,80");
}

TEST(HighlightSelectorsTest, ReadsBackUsableFragments) {
    auto built = fragmentSelector(600, 800, {0.1, 0.2, 0.3, 0.05});
    auto rects = fragmentRects({built}, 600, 800);
    ASSERT_EQ(rects.size(), 1u);
    // This rectangle falls on whole units at 600 by 800, so rounding loses nothing. One that did
    // not could come back off by far more than the tolerance.
    expectNear(rects[0], {0.1, 0.2, 0.3, 0.05}, "round trip");

    struct Case {
        const char* name;
        std::vector<AnnotationSelector> selectors;
        std::int64_t width, height;
        std::vector<NormalizedRect> rects;
    };
    AnnotationSelector quote{.type = "TextQuoteSelector", .exact = "語", .prefix = "", .suffix = ""};
    // Pieces between commas that are not plain numbers are dropped first, and exactly four numbers
    // must remain. For 1,2,3,4 on a 10 by 10 page, y is 1 - (2 + 4) / 10 = 0.4.
    const Case cases[] = {
        {"only a quote", {quote}, 600, 800, {}},
        {"two fragments in order and a quote",
         {fragment("xywh=0,0,600,80"), quote, fragment("xywh=60,600,180,40")}, 600, 800,
         {{0, 0.9, 1, 0.1}, {0.1, 0.2, 0.3, 0.05}}},
        {"three numbers", {fragment("xywh=1,2,3")}, 10, 10, {}},
        {"five pieces, four numbers", {fragment("xywh=1,x,2,3,4")}, 10, 10, {{0.1, 0.4, 0.3, 0.4}}},
        {"five numbers", {fragment("xywh=1,2,3,4,5")}, 10, 10, {}},
        {"empty pieces dropped", {fragment("xywh=,1,,2,3,4,")}, 10, 10, {{0.1, 0.4, 0.3, 0.4}}},
        {"decimals, signs, exponent", {fragment("xywh=+1.5,-1,2e0,1")}, 10, 10, {{0.15, 1, 0.2, 0.1}}},
        {"hex, inf and spaces are no numbers", {fragment("xywh=0x1,inf, 2,1,2,3,4")}, 10, 10, {{0.1, 0.4, 0.3, 0.4}}},
        {"unit prefix leaves three numbers", {fragment("xywh=pixel:1,2,3,4")}, 10, 10, {}},
        {"conformsTo not examined", {{.type = "FragmentSelector", .value = "xywh=1,2,3,4"}}, 10, 10,
         {{0.1, 0.4, 0.3, 0.4}}},
        {"no value", {{.type = "FragmentSelector"}}, 10, 10, {}},
        {"other prefix", {fragment("t=1,2,3,4")}, 10, 10, {}},
        {"other type", {{.type = "SvgSelector", .value = "xywh=1,2,3,4"}}, 10, 10, {}},
        {"page size 0 reads as 1", {fragment("xywh=0,0,1,1")}, 0, 0, {{0, 0, 1, 1}}},
    };
    for (const auto& c : cases) {
        auto got = fragmentRects(c.selectors, c.width, c.height);
        // Stops the test on a count mismatch, since the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(got.size(), c.rects.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) expectNear(got[i], c.rects[i], c.name);
    }
}

} // namespace
} // namespace tomelet
