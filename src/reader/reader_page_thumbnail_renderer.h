// Draws page thumbnails from the book's own PDF on a thread of its own: one
// page at a time, in the order asked, from a document opened once and never
// the inked document on screen, so thumbnails keep the page's colours.
#pragma once

#include "platform/core/worker_pool.h"
#include "platform/pdf/pdf_document.h"
#include "reader/reader_page_mark.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tomelet {

// An opaque RGB thumbnail (stored as RGBA with every alpha 255).
using ReaderThumbnailImage = std::shared_ptr<const pdf::Bitmap>;

class ReaderPageThumbnailRenderer {
public:
    explicit ReaderPageThumbnailRenderer(ReaderPDFTextSource source);
    ~ReaderPageThumbnailRenderer();
    ReaderPageThumbnailRenderer(const ReaderPageThumbnailRenderer&) = delete;
    ReaderPageThumbnailRenderer& operator=(const ReaderPageThumbnailRenderer&) = delete;

    // Renders 1-based `page` to fit `width` × `height` pixels on the
    // renderer's thread and calls `done` there with the image, or none (a
    // cancelled request, no document, no such page, a size below one pixel).
    // Cancellation is looked at once, before any work.
    void render(std::int64_t page, double width, double height, std::stop_token stop,
                std::function<void(ReaderThumbnailImage)> done);

    // The page at index `index` of `document` fitted into `width` × `height`:
    // the crop box as displayed, scaled by the smaller ratio, each side
    // rounded half away from zero and at least 1, on opaque white.
    static ReaderThumbnailImage renderPage(const pdf::Document& document, int index, double width, double height);

    // For tests: how often the document was opened and pages were rendered.
    int openAttempts() const { return openAttempts_.load(); }
    int renders() const { return renders_.load(); }

private:
    std::shared_ptr<pdf::Document> openDocument();

    ReaderPDFTextSource source_;
    std::shared_ptr<pdf::Document> document_;
    bool opened_ = false;
    std::atomic<int> openAttempts_{0};
    std::atomic<int> renders_{0};
    // Last, so its thread ends before the rest goes.
    WorkerPool pool_{1};
};

} // namespace tomelet
