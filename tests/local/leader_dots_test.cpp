#include "local/leader_dots.h"
#include "local/vertical_contents.h"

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

// A vertical book's contents entry: its title's characters down a column in
// a link's frame, a leader of dots down the column and its page number.
TEST(LeaderDots, ALeaderDownAColumnIsFoundThatWayAndGoesWithTheFrameAroundItsTitle) {
    auto page = paper(1748, 2480);
    for (int k = 0; k < 5; ++k) ink(page, 860, 420 + k * 60, 40, 44); // the title's characters
    ink(page, 850, 400, 2, 320);                                       // the frame: two sides
    ink(page, 910, 400, 2, 320);
    ink(page, 850, 400, 62, 2);                                        // and its edges across
    ink(page, 850, 718, 62, 2);
    for (int k = 0; k < 30; ++k) ink(page, 877, 760 + k * 26, 7, 7);  // the leader
    ink(page, 865, 1560, 30, 44);                                      // the page number

    const auto down = findLeaderDots(page, LeaderDirection::down);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down.front().dots.size(), 30u);
    EXPECT_EQ(down.front().top, 760);
    EXPECT_EQ(down.front().bottom, 760 + 29 * 26 + 6);
    EXPECT_TRUE(findLeaderDots(page, LeaderDirection::across).empty());
    // Too few rows down the page for a contents page.
    EXPECT_TRUE(verticalContentsLeaders(page).empty());

    const auto cleaned = withoutLeadersAndFrames(page, down);
    EXPECT_EQ(inkAt(cleaned, 877, 760, 7, 30 * 26), 0);
    EXPECT_EQ(inkAt(cleaned, 840, 395, 80, 10), 0) << "the frame's top edge";
    EXPECT_EQ(inkAt(cleaned, 840, 712, 80, 10), 0) << "the frame's bottom edge";
    EXPECT_EQ(inkAt(cleaned, 845, 400, 10, 320), 0) << "the frame's left side";
    EXPECT_EQ(inkAt(cleaned, 905, 400, 10, 320), 0) << "the frame's right side";
    for (int k = 0; k < 5; ++k) EXPECT_EQ(inkAt(cleaned, 860, 420 + k * 60, 40, 44), 40 * 44) << "character " << k;
    EXPECT_EQ(inkAt(cleaned, 865, 1560, 30, 44), 30 * 44);
    // A thick stroke down the page (a rule of large type, a picture's edge)
    // is no frame.
    auto thick = paper(1748, 2480);
    ink(thick, 400, 400, 12, 400);
    EXPECT_EQ(inkAt(withoutLeadersAndFrames(thick, {}), 400, 400, 12, 400), 12 * 400);
}

} // namespace
} // namespace tomelet
