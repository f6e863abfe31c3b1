#include "reader/page_lightness_inversion.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

pdf::Bitmap solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    pdf::Bitmap bitmap;
    bitmap.width = w;
    bitmap.height = h;
    bitmap.format = pdf::BitmapFormat::rgba8;
    bitmap.bytesPerRow = static_cast<std::size_t>(w) * 4;
    for (int i = 0; i < w * h; ++i) bitmap.pixels.insert(bitmap.pixels.end(), {r, g, b, 255});
    return bitmap;
}

const std::uint8_t* at(const pdf::Bitmap& b, int x, int y) { return b.row(y) + x * 4; }

TEST(PageLightnessInversion, InvertsLightnessKeepsHueAndKeptRegions) {
    struct Case {
        double r, g, b;
        double lum; // expected luminosity afterwards
    } cases[] = {{1, 1, 1, 0}, {0, 0, 0, 1}, {0.5, 0.5, 0.5, 0.5}, {0.9, 0.1, 0.1, 1 - (0.3 * 0.9 + 0.59 * 0.1 + 0.11 * 0.1)}};
    for (auto c : cases) {
        double r = c.r, g = c.g, b = c.b;
        invertLightness(r, g, b);
        EXPECT_NEAR(0.3 * r + 0.59 * g + 0.11 * b, c.lum, 0.02);
    }
    // A red stays red: its largest channel is still red.
    double r = 0.9, g = 0.1, b = 0.1;
    invertLightness(r, g, b);
    EXPECT_GT(r, g);
    EXPECT_DOUBLE_EQ(g, b);

    auto page = solid(10, 10, 255, 255, 255);
    // Two overlapping kept rectangles, one reaching past the bitmap, one empty.
    invertPageLightness(page, {{0, 0, 3, 3}, {2, 2, 3, 3}, {8, 8, 10, 10}, {5, 0, 0, 5}});
    EXPECT_EQ(at(page, 0, 0)[0], 255); // kept
    EXPECT_EQ(at(page, 4, 4)[0], 255); // overlap region kept
    EXPECT_EQ(at(page, 9, 9)[0], 255); // kept, clipped to the bitmap
    EXPECT_EQ(at(page, 5, 0)[0], 0);   // zero-width rectangle keeps nothing
    EXPECT_EQ(at(page, 6, 1)[0], 0);
    EXPECT_EQ(at(page, 6, 1)[3], 255); // alpha untouched
}

} // namespace
} // namespace tomelet
