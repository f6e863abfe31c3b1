// A page box as one picture of a given width. poppler draws only the crop
// box, with the crop box's top-left corner at the bitmap's origin, so for the
// media box the crop box is drawn on its own and laid onto a white canvas of
// the media box at its offset; rectangles given as fractions of the media box
// then land on the right pixels whether or not the page is cropped.
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_document_impl.h"

#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tomelet::pdf {
namespace {

int quarterTurns(const poppler::page& page) {
    switch (page.orientation()) {
    case poppler::page::landscape:
        return 1;
    case poppler::page::upside_down:
        return 2;
    case poppler::page::seascape:
        return 3;
    default:
        return 0;
    }
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

} // namespace

std::optional<Bitmap> Document::renderBox(int index, PageBox box, double width, std::int64_t maximumPixels) const {
    std::lock_guard lock(mutex_);
    auto page = impl_->page(index);
    if (!page || !positiveFinite(width)) return std::nullopt;
    if (impl_->declaresTooManyImagePixels(index)) return std::nullopt;
    // poppler's boxes are in PDF space (y upwards); poppler clips the crop
    // box to the media box, and the margins are clamped again in case. The
    // crop box alone is the canvas of the crop box without margins.
    const auto crop = page->page_rect(poppler::crop_box);
    const auto media = box == PageBox::media ? page->page_rect(poppler::media_box) : crop;
    const double mediaWidth = media.width();
    const double mediaHeight = media.height();
    if (!positiveFinite(mediaWidth) || !positiveFinite(mediaHeight)) return std::nullopt;
    const double left = std::max(0.0, crop.x() - media.x());
    const double bottom = std::max(0.0, crop.y() - media.y());
    const double right = std::max(0.0, (media.x() + mediaWidth) - (crop.x() + crop.width()));
    const double top = std::max(0.0, (media.y() + mediaHeight) - (crop.y() + crop.height()));

    // The page as displayed: a quarter turn swaps the sides, and the margin
    // that ends up on the left and at the top follows the turn (clockwise).
    const int turns = quarterTurns(*page);
    const bool sideways = turns % 2 == 1;
    const double shownWidth = sideways ? mediaHeight : mediaWidth;
    const double shownHeight = sideways ? mediaWidth : mediaHeight;
    double shownLeft = left;
    double shownTop = top;
    switch (turns) {
    case 1:
        shownLeft = bottom;
        shownTop = left;
        break;
    case 2:
        shownLeft = right;
        shownTop = bottom;
        break;
    case 3:
        shownLeft = top;
        shownTop = right;
        break;
    default:
        break;
    }
    const double cropShownWidth = std::max(0.0, (sideways ? crop.height() : crop.width()));
    const double cropShownHeight = std::max(0.0, (sideways ? crop.width() : crop.height()));

    const double pixelWidth = std::round(width);
    const double pixelHeight = std::floor(width * shownHeight / shownWidth);
    if (!std::isfinite(pixelHeight) || pixelWidth < 1 || pixelHeight < 1 || pixelWidth > INT32_MAX / 4 ||
        pixelHeight > INT32_MAX / 4 || pixelWidth * pixelHeight > static_cast<double>(maximumPixels)) {
        return std::nullopt;
    }
    Bitmap out;
    out.width = static_cast<int>(pixelWidth);
    out.height = static_cast<int>(pixelHeight);
    out.format = BitmapFormat::rgba8;
    out.bytesPerRow = static_cast<std::size_t>(out.width) * 4;
    out.pixels.assign(out.bytesPerRow * static_cast<std::size_t>(out.height), 255);

    const double scale = pixelWidth / shownWidth;
    const int offsetX = std::clamp(static_cast<int>(std::lround(shownLeft * scale)), 0, out.width);
    const int offsetY = std::clamp(static_cast<int>(std::lround(shownTop * scale)), 0, out.height);
    const int cropWidth = std::min(static_cast<int>(std::lround(cropShownWidth * scale)), out.width - offsetX);
    const int cropHeight = std::min(static_cast<int>(std::lround(cropShownHeight * scale)), out.height - offsetY);
    if (cropWidth < 1 || cropHeight < 1) return out; // nothing visible: blank paper

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    const double dpi = 72.0 * scale;
    poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, cropWidth, cropHeight);
    // poppler answers an allocation it refuses with a 1×1 image, not an error.
    if (!image.is_valid() || image.width() != cropWidth || image.height() != cropHeight) return std::nullopt;

    const char* data = image.const_data();
    const auto stride = static_cast<std::size_t>(image.bytes_per_row());
    for (int y = 0; y < cropHeight; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* o = out.pixels.data() + static_cast<std::size_t>(offsetY + y) * out.bytesPerRow +
                          static_cast<std::size_t>(offsetX) * 4;
        // Premultiplied ARGB32 in native (little-endian) order: B, G, R, A.
        for (int x = 0; x < cropWidth; ++x) {
            o[4 * x + 0] = in[4 * x + 2];
            o[4 * x + 1] = in[4 * x + 1];
            o[4 * x + 2] = in[4 * x + 0];
            o[4 * x + 3] = in[4 * x + 3];
        }
    }
    return out;
}

} // namespace tomelet::pdf
