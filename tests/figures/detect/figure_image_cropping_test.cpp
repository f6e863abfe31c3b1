#include "figures/detect/figure_image_cropping.h"

#include "platform/image/bitmap_operations.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tomelet {
namespace {

pdf::Bitmap whitePage(int width, int height) {
    pdf::Bitmap b;
    b.width = width;
    b.height = height;
    b.format = pdf::BitmapFormat::gray8;
    b.bytesPerRow = static_cast<std::size_t>(width);
    b.pixels.assign(b.bytesPerRow * static_cast<std::size_t>(height), 255);
    return b;
}

void fill(pdf::Bitmap& b, int left, int top, int width, int height, std::uint8_t level) {
    for (int y = top; y < top + height; ++y) {
        std::memset(b.pixels.data() + static_cast<std::size_t>(y) * b.bytesPerRow + left, level, static_cast<std::size_t>(width));
    }
}

TEST(CropPageImage, BottomLeftRectsBecomeTopLeftPixelRows) {
    auto page = whitePage(500, 1000);
    // Mark rows 700 and 899 so the cut's first and last row can be checked.
    fill(page, 0, 700, 500, 1, 10);
    fill(page, 0, 899, 500, 1, 20);
    const auto cut = cropPageImage(page, false, false, {0.2, 0.1, 0.5, 0.2});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->image.width, 250);
    EXPECT_EQ(cut->image.height, 200);
    EXPECT_EQ(cut->image.pixels.front(), 10);
    EXPECT_EQ(cut->image.pixels.back(), 20);
    EXPECT_NEAR(cut->normalizedRect.x, 0.2, 1e-12);
    EXPECT_NEAR(cut->normalizedRect.y, 0.1, 1e-12);
    EXPECT_NEAR(cut->normalizedRect.width, 0.5, 1e-12);
    EXPECT_NEAR(cut->normalizedRect.height, 0.2, 1e-12);

    // Without ink, refinement leaves the plain cut.
    const auto white = cropPageImage(whitePage(500, 1000), true, true, {0.2, 0.1, 0.5, 0.2});
    ASSERT_TRUE(white);
    EXPECT_EQ((std::pair{white->image.width, white->image.height}), (std::pair{250, 200}));
    EXPECT_EQ(white->normalizedRect, cut->normalizedRect);

    // Outside the page, or at most one pixel: nothing.
    EXPECT_FALSE(cropPageImage(page, false, false, {1.2, 0.1, 0.5, 0.2}));
    EXPECT_FALSE(cropPageImage(page, false, false, {0.2, -0.5, 0.5, 0.2}));
    EXPECT_FALSE(cropPageImage(page, false, false, {0.2, 0.1, 0.001, 0.2}));
    EXPECT_FALSE(cropPageImage(pdf::Bitmap{}, false, true, {0, 0, 1, 1}));
    // A rect reaching past the page is cut to the page.
    const auto clipped = cropPageImage(page, false, false, {0.8, 0.9, 0.5, 0.5});
    ASSERT_TRUE(clipped);
    EXPECT_EQ((std::pair{clipped->image.width, clipped->image.height}), (std::pair{100, 100}));
}

TEST(CropPageImage, RefinementHugsTheInkAndReportsWhatWasCut) {
    auto page = whitePage(1000, 1000);
    fill(page, 400, 300, 100, 100, 0); // ink at columns 400–499, rows 300–399
    const auto cut = cropPageImage(page, false, true, {0.1, 0.1, 0.8, 0.8});
    ASSERT_TRUE(cut);
    const double left = cut->normalizedRect.x * 1000;
    const double top = (1 - cut->normalizedRect.y - cut->normalizedRect.height) * 1000;
    const double right = left + cut->normalizedRect.width * 1000;
    const double bottom = top + cut->normalizedRect.height * 1000;
    // The margins of the ink search: a few working pixels each side.
    EXPECT_LE(left, 400);
    EXPECT_GE(left, 400 - 20);
    EXPECT_LE(top, 300);
    EXPECT_GE(top, 300 - 30);
    EXPECT_GE(right, 500);
    EXPECT_LE(right, 500 + 20);
    EXPECT_GE(bottom, 400);
    EXPECT_LE(bottom, 400 + 25);
    EXPECT_EQ(cut->image.width, static_cast<int>(std::lround(right - left)));
    EXPECT_EQ(cut->image.height, static_cast<int>(std::lround(bottom - top)));
}

TEST(RenderFigureJPEG, ChartOfTheTextBookHugsItsInk) {
    auto document = pdf::Document::open(testing::testDataPath("fixtures/text-book-ja.pdf"));
    // Page 4 (420 × 595 pt) holds the 図1 chart: a frame from (48, 116) to
    // (372, 296) in points from the top-left. The rect leaves white paper
    // around it but none of the text above or the caption below.
    const double W = 420, H = 595;
    const NormalizedRect rect{30 / W, 1 - 298.5 / H, 360 / W, 190.5 / H};
    const auto jpeg = renderFigureJPEG(*document, 3, rect, 1600);
    ASSERT_TRUE(jpeg);
    const auto figure = image::decodeJPEG(*jpeg);
    ASSERT_TRUE(figure);
    const double scale = 1600 / W;
    // The frame's extent plus the ink search's margins (in pixels of its
    // working copy, 720 × 381 here: 5 at the sides, 10 above and 7 below), a
    // pixel or two of stroke and rounding each way.
    const double working = 1600 * 360 / W / 720;
    const double frameWidth = 324 * scale;
    const double frameHeight = 180 * scale;
    EXPECT_NEAR(figure->width, frameWidth + 2 * 5 * working, 6);
    EXPECT_NEAR(figure->height, frameHeight + (10 + 7) * working, 6);

    // No page, no width, or a rect off the page: nothing. (A page whose box
    // is empty never gets this far: the PDF reader gives it the default
    // Letter size, and the renderer refuses any box that is not positive.)
    EXPECT_FALSE(renderFigureJPEG(*document, 99, rect, 1600));
    EXPECT_FALSE(renderFigureJPEG(*document, 3, rect, 0));
    EXPECT_FALSE(renderFigureJPEG(*document, 3, {1.5, 0.2, 0.3, 0.3}, 1600));
}

} // namespace
} // namespace tomelet
