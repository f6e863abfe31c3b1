// Whole pages of a PDF as JPEG pictures, drawn over the page's crop box: the
// box the document converter and the text recognition measure pages by, so
// rectangles given as fractions of the page fall on the right pixels also on
// cropped pages. Safe from any thread (the document serialises its page
// access).
#pragma once

#include "platform/pdf/pdf_document.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tomelet {

// No page picture may be larger than this many pixels, whatever the caller
// asks: a page box of absurd proportions must not become a huge allocation.
inline constexpr std::int64_t kMaximumPageImagePixels = 40'000'000;

// The page `pageIndex` (from 0) drawn `width` pixels wide and
// floor(width × h ÷ w) high, where w × h is its crop box as displayed, then
// encoded as JPEG at compression factor 0.9. Nothing when the page is missing,
// its box is empty, or drawing or encoding fails.
std::optional<std::vector<std::uint8_t>> renderPDFPageJPEG(const pdf::Document& document, int pageIndex,
                                                          double width);

} // namespace tomelet
