/*
 * Turns a page request into an opaque bitmap on a single worker thread. Each job checks for
 * cancellation, opens the document if no job has tried before, checks the page number and then
 * draws. The drawing is a static function without shared state, while the document and its opened
 * flag belong to the worker, which is why they need no lock.
 */
#include "reader/reader_page_thumbnail_renderer.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

ReaderPageThumbnailRenderer::ReaderPageThumbnailRenderer(ReaderPDFTextSource source) : source_(std::move(source)) {}

ReaderPageThumbnailRenderer::~ReaderPageThumbnailRenderer() = default;

// Called from pool jobs only, and the pool has one thread. The flag is set before the attempt, so
// a failure is remembered as a null document just as a success is remembered as an open one.
std::shared_ptr<pdf::Document> ReaderPageThumbnailRenderer::openDocument() {
    if (opened_)
        return document_;
    opened_ = true;
    ++openAttempts_;
    try {
        if (source_.isData()) {
            if (auto bytes = source_.bytes())
                document_ = pdf::Document::openBytes(*bytes);
        } else {
            document_ = pdf::Document::open(source_.path());
        }
    } catch (const Error&) {
        // A broken or missing source: no thumbnails, and no second attempt.
        document_ = nullptr;
    }
    return document_;
}

void ReaderPageThumbnailRenderer::render(std::int64_t page, double width, double height, std::stop_token stop,
                                         std::function<void(ReaderThumbnailImage)> done) {
    pool_.submit([this, page, width, height, stop, done = std::move(done)] {
        if (stop.stop_requested()) {
            done(nullptr);
            return;
        }
        auto document = openDocument();
        if (!document || page < 1 || page > document->pageCount()) {
            done(nullptr);
            return;
        }
        // Counted before drawing, so a page that then yields no image counts too.
        ++renders_;
        done(renderPage(*document, int(page - 1), width, height));
    });
}

namespace {

// Keeps thin pages visible: a side scaled to 0.2 pixels rounds to 0 and is raised to 1.
std::int64_t roundedSide(double value) { return std::max<std::int64_t>(1, std::llround(value)); }

} // namespace

// Fits the page as displayed, so a quarter turn swaps the sides first. A 600 × 800 crop box in 240
// × 340 gives min(0.4, 0.425) = 0.4 and a 240 × 320 image; turned by 90 it is 800 × 600, the scale
// is 0.3 and the image 240 × 180.
ReaderThumbnailImage ReaderPageThumbnailRenderer::renderPage(const pdf::Document& document, int index, double width,
                                                             double height) {
    auto info = document.pageInfo(index);
    if (!info || !(info->cropBox.width > 0) || !(info->cropBox.height > 0))
        return nullptr;
    // Negated comparisons also reject NaN, which would pass a plain "less than 1" test.
    if (!(width >= 1) || !(height >= 1) || !std::isfinite(width) || !std::isfinite(height))
        return nullptr;
    // poppler gives the rotation already brought into 0…359 (−90 as 270).
    const int rotation = ((info->rotation % 360) + 360) % 360;
    const bool sideways = rotation == 90 || rotation == 270;
    const double shownWidth = sideways ? info->cropBox.height : info->cropBox.width;
    const double shownHeight = sideways ? info->cropBox.width : info->cropBox.height;
    const double scale = std::min(width / shownWidth, height / shownHeight);
    const std::int64_t outWidth = roundedSide(shownWidth * scale);
    const std::int64_t outHeight = roundedSide(shownHeight * scale);
    if (outWidth > 16384 || outHeight > 16384)
        return nullptr;
    // Rendered a hair large so that poppler's whole-pixel size covers the
    // wanted one, then cut or padded to it exactly.
    const double renderScale = std::max(double(outWidth) / shownWidth, double(outHeight) / shownHeight) * (1 + 1e-9);
    auto rendered = document.renderPage(index, renderScale, pdf::BitmapFormat::rgba8, (outWidth + 2) * (outHeight + 2));

    auto image = std::make_shared<pdf::Bitmap>();
    image->width = int(outWidth);
    image->height = int(outHeight);
    image->format = pdf::BitmapFormat::rgba8;
    image->bytesPerRow = std::size_t(outWidth) * 4;
    // Starts all white, so any row or column the rendering doesn't reach stays white.
    image->pixels.assign(image->bytesPerRow * std::size_t(outHeight), 255);
    if (!rendered)
        return nullptr;
    for (int y = 0; y < std::min(image->height, rendered->height); ++y) {
        const std::uint8_t* from = rendered->row(y);
        std::uint8_t* to = image->pixels.data() + std::size_t(y) * image->bytesPerRow;
        for (int x = 0; x < std::min(image->width, rendered->width); ++x) {
            // Premultiplied, over opaque white: the thumbnail has no transparency.
            const unsigned alpha = from[x * 4 + 3];
            // The colour already carries its alpha, so only the white showing through is added: 64
            // at alpha 128 becomes 64 + 127 = 191.
            for (int c = 0; c < 3; ++c)
                to[x * 4 + c] = std::uint8_t(std::min(255u, from[x * 4 + c] + (255 - alpha)));
            to[x * 4 + 3] = 255;
        }
    }
    return image;
}

} // namespace tomelet
