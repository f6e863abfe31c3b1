/*
 * Turns a column's page-fraction box into pixel bounds, counts the dark pixels of each row inside
 * them, and widens the type's breadth only by rows with enough ink.
 */
#include "local/column_ink.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

ColumnInk columnInkOf(const OCRLine& column, const pdf::Bitmap& gray, int inkThreshold, double aboveTheBox,
                      int inkedRow) {
    ColumnInk ink;
    if (gray.format != pdf::BitmapFormat::gray8 || gray.width < 16 || gray.height < 16) return ink;
    const double W = gray.width, H = gray.height;
    ink.left = std::clamp(static_cast<int>(std::floor(column.x * W)), 0, gray.width - 1);
    // At least one pixel wide even for a box of no width; `left` stops at width - 1, so the
    // clamp's bounds stay in order.
    ink.right = std::clamp(static_cast<int>(std::ceil((column.x + column.width) * W)), ink.left + 1, gray.width);
    // Page fractions rise from the foot while rows count from the top, hence the flip: y 0.25 and
    // height 0.5 on 1000 rows give rows 250 to 750.
    const int boxTop = std::clamp(static_cast<int>(std::floor((1 - column.y - column.height) * H)), 0, gray.height - 1);
    ink.bottom = std::clamp(static_cast<int>(std::ceil((1 - column.y) * H)), boxTop + 1, gray.height);
    // The raise is measured in breadths, not heights: 0.5 of a 40-pixel breadth starts 20 rows
    // higher, stopping at row 0.
    ink.from = std::max(0, boxTop - static_cast<int>(aboveTheBox * (ink.right - ink.left)));
    ink.rows.resize(static_cast<std::size_t>(ink.bottom - ink.from));
    ink.inkLeft = ink.right;
    ink.inkRight = ink.left - 1;
    for (int y = ink.from; y < ink.bottom; ++y) {
        ColumnInk::Row& row = ink.rows[static_cast<std::size_t>(y - ink.from)];
        // Starts past the box so the first dark pixel lowers it; the default 0 would win every
        // min.
        row.left = ink.right;
        const std::uint8_t* pixels = gray.row(y);
        for (int x = ink.left; x < ink.right; ++x)
            if (pixels[x] <= inkThreshold) {
                ++row.dark;
                row.left = std::min(row.left, x);
                row.right = std::max(row.right, x);
            }
        // Specks too faint to count stay in `rows` but don't stretch the breadth.
        if (row.dark < inkedRow) continue;
        ink.inkLeft = std::min(ink.inkLeft, row.left);
        ink.inkRight = std::max(ink.inkRight, row.right);
    }
    return ink;
}

} // namespace tomelet
