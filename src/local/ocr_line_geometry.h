// Small geometry rules shared by the OCR engines: the region role of a line
// and the two reading orders (horizontal lines top to bottom, column by
// column; vertical columns right to left).
#pragma once

#include "model/ocr_page.h"

#include <vector>

namespace tomelet {

// Sets the line's role from its box centre (OCRLine::effectiveRole).
inline void assignRegionRole(OCRLine& line) {
    line.role.reset();
    line.role = line.effectiveRole();
}

// Horizontal lines, column by column: the page is cut recursively, at a
// gutter between two text columns where there is one (left column first),
// else at the widest empty band across it (upper part first). Lines no cut
// separates keep the row order: a higher top edge first when the tops differ
// by more than 0.012, otherwise the smaller left edge first. On a page of one
// column this is the row order throughout.
void sortHorizontalReadingOrder(std::vector<OCRLine>& lines);

// The engine's order of horizontal lines with the lines of one row left to
// right: a line that follows another wholly to its right on the same row
// (top edges within 0.012) is put before it. The engine's layout reads a
// running head set in two parts, or two cells of a row, as blocks of their
// own in either order.
void putRowsLeftToRight(std::vector<OCRLine>& lines);

// Vertical columns: right to left when the horizontal centres differ by more
// than 0.015, otherwise the higher upper edge first.
void sortVerticalReadingOrder(std::vector<OCRLine>& lines);

} // namespace tomelet
