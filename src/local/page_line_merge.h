// Merges the lines of the three OCR engines of one page: the exact-geometry
// lines first, then the vertical and horizontal engine lines that no exact
// line already covers; and names the engines that produced the result.
#pragma once

#include "model/ocr_page.h"

#include <string>
#include <vector>

namespace tomelet {

struct PageLineMerge {
    std::vector<OCRLine> lines;
    std::size_t remainingCandidates = 0; // vertical and horizontal lines kept
};

// A candidate (vertical lines first, then horizontal ones) is dropped when an
// exact line's box overlaps it by at least 0.45 of the smaller box's area;
// boxes without area are always kept. Without exact lines the vertical
// columns take their place for the horizontal lines: the horizontal engine
// reads vertical text as garbage lines over the columns, which would
// otherwise duplicate every column in the page text; so there a horizontal
// body line at most 1.5 columns wide that stands half within a column's band
// is dropped too, wherever it is along the column: it is a character of large
// type the vertical engine left out. So is a horizontal line lying across two
// or more columns within their band (their heads read as one line) unless it
// was read more surely than they were; a running head or a caption outside
// the columns' band crosses none and stays.
PageLineMerge mergePageLines(const std::vector<OCRLine>& exactLines, const std::vector<OCRLine>& verticalLines,
                             const std::vector<OCRLine>& horizontalLines);

// The lines of a page of columns in reading order: the horizontal lines
// standing wholly above the head of every vertical column (the running head,
// a page number in the head margin) moved before the columns, each group
// otherwise in its order. A page without columns is left as it is.
void putHeadsBeforeColumns(std::vector<OCRLine>& lines);

// The page's `ocrEngine` text for what each engine contributed.
std::string pageOCREngineName(std::size_t exactLineCount, std::size_t remainingCandidates,
                              std::size_t verticalLineCount);

} // namespace tomelet
