// Fragment selectors: where a highlight's lines lie on its page, as
// "xywh=x,y,w,h" in whole page units from the page's top-left corner, and
// the page rectangles read back from them.
#pragma once

#include "model/annotation_records.h"
#include "model/normalized_rect.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tomelet {

// The `conformsTo` of a fragment selector: the Media Fragments URI
// specification, as the Web Annotation model names it.
inline constexpr std::string_view mediaFragmentsSpecification = "http://www.w3.org/TR/media-frags/";

// A fragment selector for one rectangle (fractions of the page, origin at the
// bottom-left). Page sizes below 1 count as 1; halves round away from zero;
// x and y are at least 0, width and height at least 1; nothing is clamped at
// the right or bottom edge.
AnnotationSelector fragmentSelector(std::int64_t pageWidth, std::int64_t pageHeight, const NormalizedRect& rect);

// The rectangles of the usable fragment selectors, in list order: type
// "FragmentSelector" with an "xywh=" value of exactly four numbers (pieces
// that are no numbers are dropped). Other selectors are skipped silently.
std::vector<NormalizedRect> fragmentRects(const std::vector<AnnotationSelector>& selectors, std::int64_t pageWidth,
                                          std::int64_t pageHeight);

} // namespace tomelet
