// The page pictures page layout shows the language model. Their bytes' digest
// is part of the page-layout cache key, so a page always renders to the same
// bytes for the same long edge.
#pragma once

#include "platform/core/environment.h"
#include "platform/pdf/pdf_document.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace tomelet::pagelayout {

// What a page-layout run needs of its page pictures. `renderPageJPEG` may be
// called by several workers at once.
class DoclingPageLayoutImageProviding {
public:
    virtual ~DoclingPageLayoutImageProviding() = default;
    // The long edge in pixels of every picture; part of the cache key.
    virtual std::int64_t longEdge() const = 0;
    // The JPEG of page `page` (from 1); throws TomeletError.renderFailed(page).
    virtual std::vector<std::uint8_t> renderPageJPEG(std::int64_t page) = 0;
};

// Pages of one PDF, drawn over their crop box as displayed (turned by the
// page's rotation; the box the OCR lines are measured in) with the longer side
// `longEdge` pixels, small pages scaled up and large ones down. The file is
// opened once for each page drawn at the same time and kept open for the
// renderer's life: one opened document draws one page at a time.
class DoclingPageLayoutImageRenderer final : public DoclingPageLayoutImageProviding {
public:
    static constexpr std::int64_t kDefaultLongEdge = 1800;
    static constexpr std::int64_t kMinimumLongEdge = 512;
    static constexpr std::int64_t kMaximumLongEdge = 4096;

    // Throws TomeletError.invalidPDF when the file can't be opened as a PDF.
    // `longEdge` is taken as given.
    DoclingPageLayoutImageRenderer(const std::filesystem::path& pdf, std::int64_t longEdge);

    std::int64_t longEdge() const override { return longEdge_; }
    std::vector<std::uint8_t> renderPageJPEG(std::int64_t page) override;

    // TOMELET_PAGE_LAYOUT_IMAGE_LONG_EDGE: a decimal integer (optional sign,
    // spaces and tabs around it) clamped to 512…4096; 1800 when it is absent,
    // empty or anything else.
    static std::int64_t configuredLongEdge(const Environment& environment = Environment::process());

private:
    // An opened document no call draws with now: the first one, or one more.
    std::shared_ptr<pdf::Document> takeDocument(std::int64_t page);
    void putBack(std::shared_ptr<pdf::Document> document);

    std::filesystem::path pdf_;
    std::int64_t longEdge_;
    std::shared_ptr<pdf::Document> document_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<pdf::Document>> idle_;
};

} // namespace tomelet::pagelayout
