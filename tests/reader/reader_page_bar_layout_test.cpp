/*
 * Checks the page bar's layout arithmetic on four fixed children: button, indicator, slider,
 * button. One threshold width decides between a single row and a second row for the slider, so the
 * tests sit exactly on it and one point below it. The size reported for a width and the frames
 * placed in that width must describe the same arrangement.
 */
#include "reader/reader_page_bar_layout.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using Child = ReaderPageBarLayout::Child;

// Two 28-point buttons, an 80 × 20 indicator, a slider 22 high.
std::vector<Child> bar() { return {{{28, 28}}, {{80, 20}}, {{140, 22}}, {{28, 28}}}; }

// 140 + 3 × 14 + 28 + 80 + 28
constexpr double kThreshold = 318;

TEST(ReaderPageBarLayoutTest, OneRowFromTheThresholdWidthOn) {
    ReaderPageBarLayout layout;
    EXPECT_TRUE(layout.fitsOneRow(bar(), kThreshold));
    EXPECT_EQ(layout.sizeThatFits(bar(), kThreshold), (ReaderLayoutSize{kThreshold, 28}));
    const auto frames = layout.place(bar(), {10, 100, kThreshold, 28});
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], (ReaderLayoutRect{10, 100, 28, 28}));
    // Lower children are centred on the 28-point row: the indicator at 100 + (28 − 20) / 2 = 104,
    // the slider at 100 + (28 − 22) / 2 = 103.
    EXPECT_EQ(frames[1], (ReaderLayoutRect{10 + 28 + 14, 104, 80, 20}));
    // The slider fills the gap between the indicator and the trailing button.
    EXPECT_EQ(frames[2], (ReaderLayoutRect{10 + 28 + 14 + 80 + 14, 103, 140, 22}));
    EXPECT_EQ(frames[3], (ReaderLayoutRect{10 + kThreshold - 28, 100, 28, 28}));

    // Wider: only the slider grows.
    const auto wide = layout.place(bar(), {0, 0, 700, 40});
    // The slider starts at 28 + 14 + 80 + 14 = 136 and ends one gap before the button, at 658, so
    // it is 522 wide.
    EXPECT_EQ(wide[2].width, 700 - 28 - 14 - 136);
    EXPECT_EQ(wide[3].maxX(), 700);
}

TEST(ReaderPageBarLayoutTest, OnePointLessPutsTheSliderOnASecondRow) {
    ReaderPageBarLayout layout;
    const double width = kThreshold - 1;
    EXPECT_FALSE(layout.fitsOneRow(bar(), width));
    EXPECT_EQ(layout.sizeThatFits(bar(), width), (ReaderLayoutSize{width, 28 + 7 + 22}));
    const auto frames = layout.place(bar(), {5, 50, width, 57});
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], (ReaderLayoutRect{5, 50, 28, 28}));
    EXPECT_EQ(frames[3], (ReaderLayoutRect{5 + width - 28, 50, 28, 28}));
    EXPECT_DOUBLE_EQ(frames[1].midX(), 5 + width / 2);
    EXPECT_DOUBLE_EQ(frames[1].midY(), 50 + 14);
    // Slider top at minY + R + spacing / 2, across the whole width.
    EXPECT_EQ(frames[2], (ReaderLayoutRect{5, 50 + 28 + 7, width, 22}));

    // Too narrow even for the indicator: it is squeezed, never negative.
    const auto tiny = layout.place(bar(), {0, 0, 60, 57});
    // The buttons take 56 of the 60 points, and the 4 left are less than one gap.
    EXPECT_EQ(tiny[1].width, 0);
}

TEST(ReaderPageBarLayoutTest, NoWidthMeans600AndOtherChildCountsPlaceNothing) {
    ReaderPageBarLayout layout;
    // 600 is above the threshold of 318, hence one row.
    EXPECT_EQ(layout.sizeThatFits(bar(), std::nullopt), (ReaderLayoutSize{600, 28}));
    auto three = bar();
    three.pop_back();
    EXPECT_EQ(layout.sizeThatFits(three, 300).height, 0);
    // With a wrong child count there is nothing to wrap, so even width 10 counts as fitting.
    EXPECT_TRUE(layout.fitsOneRow(three, 10));
    EXPECT_TRUE(layout.place(three, {0, 0, 300, 40}).empty());
    EXPECT_TRUE(layout.place({}, {0, 0, 300, 40}).empty());
    auto five = bar();
    five.push_back({{10, 10}});
    EXPECT_EQ(layout.sizeThatFits(five, std::nullopt).height, 0);
}

} // namespace
} // namespace tomelet
