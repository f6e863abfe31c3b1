#include "annotations/reader_selection_menu_placement.h"

#include <algorithm>

namespace tomelet {

namespace {
// Half the menu's width, so it never leaves the area sideways.
constexpr double kHalfWidth = 198;
// From the selection's edge to the menu's centre.
constexpr double kGap = 30;
// The smallest distance of the centre from the top edge.
constexpr double kTopMargin = 28;
// The smallest distance of the centre from the bottom edge.
constexpr double kBottomMargin = 96;
} // namespace

ReaderPoint selectionMenuCenter(const ReaderRect& anchor, double width, double height) {
    const double midX = anchor.x + anchor.width / 2;
    const double x = std::min(std::max(width - kHalfWidth, kHalfWidth), std::max(midX, kHalfWidth));
    const double top = anchor.y;
    const double bottom = anchor.y + anchor.height;
    double y = top - kGap > kTopMargin ? top - kGap : std::min(bottom + kGap, height - kBottomMargin);
    y = std::max(y, kTopMargin);
    return {x, y};
}

} // namespace tomelet
