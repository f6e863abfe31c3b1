#pragma once

#include "platform/pdf/pdf_document.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tomelet {

// Page `pageIndex`'s media box 1600 pixels wide as JPEG (quality 0.9), the
// image the bibliographic analysis reads; nothing for a missing page, a box
// without a positive size, or a failed drawing or encoding.
std::optional<std::vector<std::uint8_t>> bibliographicPageJPEG(const pdf::Document& document, int pageIndex);

} // namespace tomelet
