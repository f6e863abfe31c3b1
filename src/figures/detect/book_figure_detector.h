// Figure candidates announced by caption lines such as 「図3-2 …」 or 「表1 …」
// among the OCR lines of a page. Pure functions; safe from any thread.
#pragma once

#include "model/book_figure.h"
#include "model/ocr_page.h"

#include <cstdint>
#include <vector>

namespace tomelet::BookFigureDetector {

// One figure per caption line of the page (duplicates of one label close
// together collapse into the one with the longer title), ordered from the
// top of the page down, each with its caption rectangle, the rectangle of
// its source and note lines where there are some, and a first crop running
// down the page from just above the caption.
std::vector<BookFigure> captionMatches(std::int64_t pageNumber, const std::vector<OCRLine>& lines);

} // namespace tomelet::BookFigureDetector
