/*
 * Checks the arithmetic that fits a page into a view, turns a drag into a crop and turns a crop
 * back into a view rectangle. View coordinates run downwards, while a crop is a fraction of the
 * page measured from its bottom-left corner, so y is flipped both ways. Drag points pass through
 * clampToFrame before cropRectFromDrag. The thumbnail key is checked as exact text.
 */
#include "reader/page_crop_geometry.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

void expectRect(const NormalizedRect& actual, const NormalizedRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

TEST(PageCropGeometryTest, FrameFitsThePageCentredOrIsEmpty) {
    EXPECT_EQ(pageCropFrame(600, 600, 400, 600), (ViewRect{100, 0, 400, 600}));
    // The smaller ratio wins: min(800 / 200, 600 / 300) = 2 gives 400 × 600, and the spare 400 of
    // width is split into 200 at either side.
    EXPECT_EQ(pageCropFrame(800, 600, 200, 300), (ViewRect{200, 0, 400, 600}));
    EXPECT_EQ(pageCropFrame(800, 600, 0, 300), ViewRect{});
    EXPECT_EQ(pageCropFrame(800, 600, 200, -1), ViewRect{});
}

TEST(PageCropGeometryTest, DragsBecomeClampedRectangles) {
    const ViewRect frame{100, 50, 400, 600};
    struct Case {
        const char* what;
        ViewPoint start, end;
        NormalizedRect expected;
    };
    // In the worked example x = (150 − 100) / 400 = 0.125 and y = 1 − (410 − 50) / 600 = 0.4,
    // taken from the lower edge. A side below 0.04 is raised to 0.04, and a crop that would then
    // leave the page is shifted back inside.
    const Case cases[] = {
        {"worked example", {150, 110}, {350, 410}, {0.125, 0.4, 0.5, 0.5}},
        {"reverse drag", {350, 410}, {150, 110}, {0.125, 0.4, 0.5, 0.5}},
        {"corner to corner beyond the page", {0, 0}, {900, 900}, {0, 0, 1, 1}},
        {"bottom-right corner outward", {500, 650}, {700, 900}, {0.96, 0, 0.04, 0.04}},
        {"tiny drag grows right and down", {300, 350}, {301, 351}, {0.5, 0.46, 0.04, 0.04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRect(cropRectFromDrag(clampToFrame(c.start, frame), clampToFrame(c.end, frame), frame), c.expected);
    }
    // A page without a size: every drag gives the top-left minimum.
    const ViewRect empty = pageCropFrame(300, 300, 0, 0);
    expectRect(cropRectFromDrag(clampToFrame({10, 10}, empty), clampToFrame({200, 250}, empty), empty),
               {0, 0.96, 0.04, 0.04});
}

TEST(PageCropGeometryTest, DisplayRectIsTheInverseAndStaysUnclamped) {
    const ViewRect frame{100, 50, 400, 600};
    const ViewRect drawn = cropDisplayRect({0.125, 0.4, 0.5, 0.5}, frame);
    EXPECT_DOUBLE_EQ(drawn.width, 200);
    EXPECT_DOUBLE_EQ(drawn.height, 300);
    EXPECT_DOUBLE_EQ(drawn.x + drawn.width / 2, 250);
    EXPECT_DOUBLE_EQ(drawn.y + drawn.height / 2, 260);
    // Dragging over the drawn rectangle writes the same crop back.
    expectRect(cropRectFromDrag({drawn.x, drawn.y}, {drawn.maxX(), drawn.maxY()}, frame), {0.125, 0.4, 0.5, 0.5});
    // A crop outside the page is drawn where it says, not moved inside.
    EXPECT_DOUBLE_EQ(cropDisplayRect({-0.5, 1.2, 0.25, 0.25}, frame).x, -100);
}

TEST(FigureThumbnailKeyTest, ShortestNumbersFlagAndDigest) {
    // Numbers take the shortest form that reads back as the same double, so 1 has no decimals; a
    // missing digest becomes "local".
    EXPECT_EQ(figureThumbnailLoadKey({0.125, 0.4, 0.5, 1}, true, std::string("abc")), "0.125-0.4-0.5-1-true-abc");
    EXPECT_EQ(figureThumbnailLoadKey({0, 0.1, 0.2, 0.30000000000000004}, false, std::nullopt),
              "0-0.1-0.2-0.30000000000000004-false-local");
    EXPECT_NE(figureThumbnailLoadKey({0, 0, 1, 1}, false, std::string("a")),
              figureThumbnailLoadKey({0, 0, 1, 1}, false, std::string("b")));
}

} // namespace
} // namespace tomelet
