#include "local/leader_dots.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// A gray page of paper tone 230 with ink 20.
pdf::Bitmap paper(int width, int height) {
    pdf::Bitmap page;
    page.width = width;
    page.height = height;
    page.format = pdf::BitmapFormat::gray8;
    page.bytesPerRow = static_cast<std::size_t>(width);
    page.pixels.assign(static_cast<std::size_t>(width) * height, 230);
    return page;
}

void ink(pdf::Bitmap& page, int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) page.pixels[static_cast<std::size_t>(y) * page.bytesPerRow + x] = 20;
}

// `count` square dots of `size` pixels, `pitch` apart, from (left, top).
void dots(pdf::Bitmap& page, int left, int top, int count, int size, int pitch) {
    for (int k = 0; k < count; ++k) ink(page, left + k * pitch, top, size, size);
}

int inkAt(const pdf::Bitmap& page, int left, int top, int width, int height) {
    int count = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x) count += page.pixels[static_cast<std::size_t>(y) * page.bytesPerRow + x] < 128;
    return count;
}

TEST(LeaderDots, ARowOfLeaderDotsIsPaintedOutAndTheEntryKept) {
    struct Case {
        const char* what;
        int count, size, pitch;
        bool erased;
    };
    for (const auto& c : std::vector<Case>{{"leader dots", 30, 7, 26, true},
                                           {"fine leader dots", 40, 4, 12, true},
                                           {"an ellipsis", 6, 7, 20, false},
                                           {"too few", 7, 7, 26, false},
                                           {"squares too large to be dots", 20, 30, 60, false},
                                           {"dots too far apart", 12, 5, 80, false}}) {
        auto page = paper(1748, 2480);
        ink(page, 200, 580, 40, 44);   // the entry's first character
        ink(page, 1480, 580, 30, 44);  // its page number
        dots(page, 300, 612, c.count, c.size, c.pitch);
        const std::size_t erased = eraseLeaderDots(page);
        const int left = inkAt(page, 300, 600, c.count * c.pitch, 50);
        EXPECT_EQ(erased > 0, c.erased) << c.what;
        EXPECT_EQ(left == 0, c.erased) << c.what;
        EXPECT_EQ(inkAt(page, 200, 580, 40, 44), 40 * 44) << c.what;
        EXPECT_EQ(inkAt(page, 1480, 580, 30, 44), 30 * 44) << c.what;
    }
}

TEST(LeaderDots, ScatteredSpecksAndUnevenDotsStay) {
    auto page = paper(1748, 2480);
    // Ten specks on one row at gaps of 15, 40, 15, 40 … pixels.
    int x = 200;
    for (int k = 0; k < 10; ++k) {
        ink(page, x, 1000, 5, 5);
        x += k % 2 ? 40 : 15;
    }
    EXPECT_EQ(eraseLeaderDots(page), 0u);
    auto tiny = paper(8, 8);
    EXPECT_EQ(eraseLeaderDots(tiny), 0u);
}

} // namespace
} // namespace tomelet
