/*
 * Draws one PDF page's media box into a bitmap and encodes it as JPEG, giving up with nullopt at
 * the first step that yields nothing.
 */
#include "ingest/bibliographic_page_image.h"

#include "figures/detect/page_image_rendering.h"
#include "platform/image/bitmap_operations.h"

#include <cmath>

namespace tomelet {

namespace {

constexpr double kBibliographicImageWidth = 1600;
constexpr double kBibliographicJPEGCompression = 0.9;

} // namespace

std::optional<std::vector<std::uint8_t>> bibliographicPageJPEG(const pdf::Document& document, int pageIndex) {
    const auto info = document.pageInfo(pageIndex);
    if (!info) return std::nullopt;
    const auto& box = info->mediaBox;
    // Negating the comparison refuses a NaN size along with zero and negative ones; isfinite then
    // refuses infinity.
    if (!(box.width > 0) || !(box.height > 0) || !std::isfinite(box.width) || !std::isfinite(box.height)) {
        return std::nullopt;
    }
    const auto bitmap = document.renderMediaBox(pageIndex, kBibliographicImageWidth, kMaximumPageImagePixels);
    if (!bitmap) return std::nullopt;
    return image::encodeJPEG(*bitmap, kBibliographicJPEGCompression);
}

} // namespace tomelet
