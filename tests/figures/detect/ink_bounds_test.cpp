/*
 * Checks detectInkBounds on synthetic gray bitmaps, where the expected rectangle can be worked out
 * by hand. Each test paints a uniform page, lays darker blocks on it and compares the result with
 * the blocks' edges plus padding. The flag passed as second argument turns on trimming at wide
 * blank bands.
 */
#include "figures/detect/ink_bounds.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

pdf::Bitmap page(int width, int height, std::uint8_t level) {
    pdf::Bitmap b;
    b.width = width;
    b.height = height;
    b.format = pdf::BitmapFormat::gray8;
    b.bytesPerRow = static_cast<std::size_t>(width);
    b.pixels.assign(b.bytesPerRow * static_cast<std::size_t>(height), level);
    return b;
}

// x1 and y1 are exclusive and nothing is clamped, so callers must keep the block inside the
// bitmap.
void fillInk(pdf::Bitmap& b, int x0, int y0, int x1, int y1, std::uint8_t level) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) b.pixels[static_cast<std::size_t>(y) * b.bytesPerRow + static_cast<std::size_t>(x)] = level;
}

TEST(InkBounds, WhitePageHasNone) {
    EXPECT_FALSE(detectInkBounds(page(300, 200, 255), true));
    EXPECT_FALSE(detectInkBounds(page(0, 0, 255), false));
}

TEST(InkBounds, PrintOnGreyPaperWithMargins) {
    // 700 × 500 needs no reduction: pad 6 at the sides, 13 above, 9 below.
    pdf::Bitmap b = page(700, 500, 220);
    fillInk(b, 100, 50, 200, 150, 0);
    // x runs from 100 - 6 = 94 to 200 + 6 = 206, y from 50 - 13 = 37 to 150 + 9 = 159.
    EXPECT_EQ(detectInkBounds(b, false), (image::PixelRect{94, 37, 112, 122}));
}

TEST(InkBounds, DarkPaperKeepsTheThresholdAt80) {
    pdf::Bitmap b = page(700, 500, 90);
    fillInk(b, 300, 200, 400, 260, 40);
    EXPECT_EQ(detectInkBounds(b, false), (image::PixelRect{294, 187, 112, 82}));
}

TEST(InkBounds, GapTrimmingCutsTextAfterAWideBlankBand) {
    // Working copy 500 rows: gap 13 rows, minimum content 100 rows.
    auto build = [](int band, int figureEnd) {
        pdf::Bitmap b = page(700, 500, 255);
        fillInk(b, 100, 0, 600, figureEnd + 1, 0);
        // Stripes of 10 dark and 5 blank rows imitate text lines; their gaps stay under 13 rows,
        // so only the band can trigger a cut.
        for (int y = figureEnd + 1 + band; y < 500; y += 15) fillInk(b, 100, y, 600, std::min(y + 10, 500), 0);
        return b;
    };
    // Ink ends before row 301, plus 9 gives 310; the top padding stops at row 0.
    EXPECT_EQ(detectInkBounds(build(30, 300), true), (image::PixelRect{94, 0, 512, 310}));
    EXPECT_EQ(detectInkBounds(build(30, 300), false)->height, 500);
    EXPECT_EQ(detectInkBounds(build(10, 300), true)->height, 500);
    // Only 81 rows precede this band, too few to count as content.
    EXPECT_EQ(detectInkBounds(build(30, 80), true)->height, 500);
}

TEST(InkBounds, ReducedCopyScalesBackToTheImage) {
    // 1 × 3000 works on a 2 × 720 copy and maps back onto the whole strip.
    EXPECT_EQ(detectInkBounds(page(1, 3000, 0), false), (image::PixelRect{0, 0, 1, 3000}));
    // 2200 high is reduced to 720 rows; the block comes back within a few pixels.
    pdf::Bitmap b = page(1554, 2200, 235);
    fillInk(b, 400, 600, 1000, 1200, 10);
    const auto bounds = detectInkBounds(b, false);
    ASSERT_TRUE(bounds);
    // One working row covers about 3 image rows (2200 / 720), so padding and rounding grow
    // accordingly.
    EXPECT_LE(bounds->x, 400);
    EXPECT_GE(bounds->x, 370);
    EXPECT_LE(bounds->y, 600);
    EXPECT_GE(bounds->y, 540);
    EXPECT_GE(bounds->maxX(), 1000);
    EXPECT_LE(bounds->maxX(), 1030);
    EXPECT_GE(bounds->maxY(), 1200);
    EXPECT_LE(bounds->maxY(), 1250);
}

} // namespace
} // namespace tomelet
