// Splits one OCR line into pieces the language model can place apart: at wide
// gaps between its character boxes, or at the spaces of its text. Either
// split gives no piece or at least two.
#pragma once

#include "model/normalized_rect.h"
#include "model/ocr_page.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tomelet::pagelayout::DoclingPageLayoutLineSplitter {

// One piece of a line: offsets in Unicode scalar values into the line's text
// (end exclusive), its text and its box (not rounded).
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string text;
    NormalizedRect rect;

    friend bool operator==(const Span&, const Span&) = default;
};

// Pieces separated by gaps wider than 1.5 times the median character size
// (width, or height for a vertical line; at least 0.01). Needs one box per
// character and a usable box for every character that is not white space.
std::vector<Span> spansAtGaps(const OCRLine& line);

// Pieces separated by spaces, tabs, ideographic spaces and line breaks. Each
// piece's box is that of its own characters when every character has a box,
// else the whole line's box.
std::vector<Span> spansAtSpaces(const OCRLine& line);

// The smallest rectangle holding all the boxes (none: a zero rectangle).
NormalizedRect unionRect(const std::vector<NormalizedRect>& rects);

// Offset 0 and the offset after each character, counted in Unicode scalar
// values: one entry more than there are characters.
std::vector<std::int64_t> scalarOffsets(const std::vector<std::string>& characters);

} // namespace tomelet::pagelayout::DoclingPageLayoutLineSplitter
