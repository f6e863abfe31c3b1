// Cutting a figure out of a page image along its crop, optionally tightened
// to the printed ink, and rendering a figure of a PDF page as JPEG. Pure;
// safe from any thread.
#pragma once

#include "model/normalized_rect.h"
#include "platform/pdf/bitmap.h"
#include "platform/pdf/pdf_document.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tomelet {

struct FigureImageCropResult {
    pdf::Bitmap image;
    // The part of the page image that was actually cut, in page units
    // (origin bottom-left).
    NormalizedRect normalizedRect;
};

// `rect` (page units, origin bottom-left) cut from `pageImage` (pixels, origin
// top-left); with `refineToInk` the cut shrinks to its ink with a small margin
// (a cut without ink stays whole). Nothing when the cut, before or after
// refinement, is not more than one pixel in both directions.
std::optional<FigureImageCropResult> cropPageImage(const pdf::Bitmap& pageImage, bool trimAtGap, bool refineToInk,
                                                   const NormalizedRect& rect);

// The page `pageIndex` (from 0) rendered `width` pixels wide, `rect` cut from
// it and tightened to its ink, as JPEG at compression factor 0.9. The page is
// drawn over its crop box, as the full-page pictures are, so a rectangle
// measured on those falls on the same pixels here. Nothing when the page is
// missing or its box empty, or the cut or the encoding fails.
std::optional<std::vector<std::uint8_t>> renderFigureJPEG(const pdf::Document& document, int pageIndex,
                                                          const NormalizedRect& rect, double width);

} // namespace tomelet
