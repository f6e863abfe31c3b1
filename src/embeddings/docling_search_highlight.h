// The rectangles that highlight one page of an exact-search match. Exact
// character boxes are united; boxes that OCR spread evenly over a line are
// corrected with the line's character pitch and the neighbouring characters,
// separately for vertical and horizontal writing.
#pragma once

#include "embeddings/docling_search_records.h"

#include <vector>

namespace tomelet {

// `units`: the match's units on one page, in match order. Pure; never fails.
std::vector<NormalizedRect> doclingHighlightRects(const std::vector<DoclingSearchUnit>& units,
                                                  const std::vector<DoclingSearchItem>& items);

} // namespace tomelet
