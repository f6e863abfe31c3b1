// The ink of a vertical column's rows on the page image, as the rules that
// look at a short column's head (a sideways number, a one-stroke numeral)
// measure it: the column's box in pixels, raised by a share of its breadth
// (the engine's box may stop short of the column's head), and each pixel
// row's dark pixels in the box's breadth.
#pragma once

#include "model/ocr_page.h"
#include "platform/pdf/bitmap.h"

#include <vector>

namespace tomelet {

struct ColumnInk {
    struct Row {
        int dark = 0;
        // The leftmost and rightmost dark pixels (right < left: none).
        int left = 0, right = -1;
    };
    // The box in pixels: columns [left, right), rows [from, bottom).
    int left = 0, right = 0, from = 0, bottom = 0;
    // rows[y - from] for y in [from, bottom).
    std::vector<Row> rows;
    // The breadth of the inked rows' ink: the width of the column's type
    // (inkRight < inkLeft: no row is inked).
    int inkLeft = 0, inkRight = -1;

    bool inked(int y, int inkedRow) const { return rows[static_cast<std::size_t>(y - from)].dark >= inkedRow; }
};

// The rows of `column` (a line of `gray`, page fractions from the foot) from
// `aboveTheBox` of its breadth above its box to its foot; a row counts
// towards the type's breadth when it holds `inkedRow` or more dark pixels
// (at most `inkThreshold`). Empty rows when `gray` isn't gray8 or is smaller
// than 16 pixels either way.
ColumnInk columnInkOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold, double aboveTheBox,
                      int inkedRow);

} // namespace tomelet
