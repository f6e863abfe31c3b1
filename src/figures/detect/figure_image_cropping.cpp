/*
 * Turns a rectangle in page fractions into whole pixels, copies that part of the bitmap and, on
 * request, narrows it to the ink that detectInkBounds reports. The final pixel rectangle is
 * converted back to page fractions and returned with the image, so both describe the same cut.
 * renderFigureJPEG draws the page first and sends it through the same cut, with refinement on and
 * gap trimming off.
 */
#include "figures/detect/figure_image_cropping.h"

#include "figures/detect/ink_bounds.h"
#include "figures/detect/page_image_rendering.h"
#include "platform/image/bitmap_operations.h"

namespace tomelet {
namespace {

// More than one pixel in both directions: anything thinner is no picture.
bool isUsable(const image::PixelRect& r) { return r.width > 1 && r.height > 1; }

} // namespace

std::optional<FigureImageCropResult> cropPageImage(const pdf::Bitmap& pageImage, bool trimAtGap, bool refineToInk,
                                                   const NormalizedRect& rect) {
    const double W = pageImage.width;
    const double H = pageImage.height;
    const image::PixelRect bounds{0, 0, W, H};
    // Page y counts up from the bottom, pixel y down from the top: with H = 1000, y = 0.2 and
    // height 0.3 start at row (1 - 0.2 - 0.3) * 1000 = 500.
    const auto pixel =
        image::PixelRect{rect.x * W, (1 - rect.y - rect.height) * H, rect.width * W, rect.height * H}
            .intersection(bounds)
            .integral();
    if (!isUsable(pixel)) return std::nullopt;
    const auto cut = image::cropBitmap(pageImage, pixel);
    if (!cut) return std::nullopt;

    image::PixelRect inner{0, 0, static_cast<double>(cut->width), static_cast<double>(cut->height)};
    if (refineToInk) {
        if (auto ink = detectInkBounds(*cut, trimAtGap)) inner = *ink;
    }
    // The ink bounds are relative to the first cut, so its origin is added to get back to page
    // pixels.
    const auto final =
        image::PixelRect{pixel.x + inner.x, pixel.y + inner.y, inner.width, inner.height}.intersection(bounds).integral();
    if (!isUsable(final)) return std::nullopt;
    auto image = final == pixel ? cut : image::cropBitmap(pageImage, final);
    if (!image) return std::nullopt;
    return FigureImageCropResult{std::move(*image),
                                 {final.x / W, 1 - final.maxY() / H, final.width / W, final.height / H}};
}

std::optional<std::vector<std::uint8_t>> renderFigureJPEG(const pdf::Document& document, int pageIndex,
                                                          const NormalizedRect& rect, double width) {
    const auto page = document.renderBox(pageIndex, pdf::Document::PageBox::crop, width, kMaximumPageImagePixels);
    if (!page) return std::nullopt;
    const auto figure = cropPageImage(*page, false, true, rect);
    if (!figure) return std::nullopt;
    return image::encodeJPEG(figure->image, 0.9);
}

} // namespace tomelet
