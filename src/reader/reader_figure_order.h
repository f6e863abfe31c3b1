// The order in which a book's figures are read, and the short label a
// figure goes by ("図3"): what a figure job is told about its neighbours.
#pragma once

#include "model/book_figure.h"

#include <string>
#include <vector>

namespace tomelet {

// Page ascending; on one page the crop's top edge (y + height, measured from
// the bottom of the page) descending, so the figure higher up comes first;
// then id ascending. Stable.
std::vector<BookFigure> figuresInReadingOrder(std::vector<BookFigure> figures);

// The kind followed directly by the number.
std::string figureLabel(const BookFigure& figure);

} // namespace tomelet
