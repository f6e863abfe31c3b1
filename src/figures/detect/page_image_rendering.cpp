/*
 * Draws one page over its crop box within the shared pixel limit and passes the bitmap to the JPEG
 * encoder, unless drawing yielded nothing.
 */
#include "figures/detect/page_image_rendering.h"

#include "platform/image/bitmap_operations.h"

namespace tomelet {

std::optional<std::vector<std::uint8_t>> renderPDFPageJPEG(const pdf::Document& document, int pageIndex,
                                                          double width) {
    auto bitmap = document.renderBox(pageIndex, pdf::Document::PageBox::crop, width, kMaximumPageImagePixels);
    if (!bitmap) return std::nullopt;
    return image::encodeJPEG(*bitmap, 0.9);
}

} // namespace tomelet
