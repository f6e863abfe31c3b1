/*
 * Draws single PDF pages as JPEG for several workers by lending each call an opened document of
 * its own. A call takes an idle document or opens another, and a guard hands it back at the end,
 * so the pool grows to the largest number of simultaneous calls and keeps that size. The mutex
 * covers only the idle list, leaving opening and drawing to run in parallel.
 */
#include "pagelayout/docling_page_layout_image_renderer.h"

#include "figures/detect/page_image_rendering.h"
#include "model/tomelet_error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace tomelet::pagelayout {

DoclingPageLayoutImageRenderer::DoclingPageLayoutImageRenderer(const std::filesystem::path& pdf,
                                                               std::int64_t longEdge)
    : pdf_(pdf), longEdge_(longEdge) {
    try {
        document_ = pdf::Document::open(pdf);
    } catch (const pdf::PdfOpenError&) {
        throw TomeletError::invalidPDF();
    }
    // The first document is lent out like any other, while document_ keeps its own reference to
    // it.
    idle_.push_back(document_);
}

std::shared_ptr<pdf::Document> DoclingPageLayoutImageRenderer::takeDocument(std::int64_t page) {
    {
        // The inner block releases the lock before a further document is opened, so a slow opening
        // doesn't hold up other workers.
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto document = std::move(idle_.back());
            idle_.pop_back();
            return document;
        }
    }
    try {
        return pdf::Document::open(pdf_);
    } catch (const Error&) {
        // The file opened once: a second opening that fails (the file gone
        // meanwhile) fails the page, as a drawing that fails does.
        throw TomeletError::renderFailed(page);
    }
}

void DoclingPageLayoutImageRenderer::putBack(std::shared_ptr<pdf::Document> document) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(document));
}

std::vector<std::uint8_t> DoclingPageLayoutImageRenderer::renderPageJPEG(std::int64_t page) {
    if (page < 1 || page > document_->pageCount()) throw TomeletError::renderFailed(page);
    const int index = static_cast<int>(page - 1);
    auto document = takeDocument(page);
    // Hands the document back on every exit, exceptions included; otherwise each failed page would
    // cost the pool one. It holds a reference, so it must be declared after `document` to be
    // destroyed before it.
    struct PutBack {
        DoclingPageLayoutImageRenderer& renderer;
        std::shared_ptr<pdf::Document>& document;
        ~PutBack() { renderer.putBack(std::move(document)); }
    } putBack{*this, document};
    const auto info = document->pageInfo(index);
    if (!info) throw TomeletError::renderFailed(page);
    // The crop box as displayed, as the picture is drawn and as the OCR
    // lines and the document's boxes measure the page.
    const bool sideways = info->rotation % 180 != 0;
    // A quarter turn swaps the sides: a 600 by 800 crop box rotated by 90 is shown 800 wide and
    // 600 high.
    const double w = sideways ? info->cropBox.height : info->cropBox.width;
    const double h = sideways ? info->cropBox.width : info->cropBox.height;
    const double longest = std::max(w, h);
    // Checked ahead of the division by the longest side.
    if (!std::isfinite(longest) || longest <= 0 || !(std::min(w, h) > 0)) throw TomeletError::renderFailed(page);
    // std::round rounds halves away from zero.
    const double width = std::round(w * static_cast<double>(longEdge_) / longest);
    // Only the width is passed: 600 by 800 with a long edge of 1800 gives 1350, which leaves 1800
    // for the height at the same proportions.
    auto jpeg = renderPDFPageJPEG(*document, index, width);
    if (!jpeg || jpeg->empty()) throw TomeletError::renderFailed(page);
    return std::move(*jpeg);
}

std::int64_t DoclingPageLayoutImageRenderer::configuredLongEdge(const Environment& environment) {
    const auto raw = environment.get("TOMELET_PAGE_LAYOUT_IMAGE_LONG_EDGE");
    if (!raw) return kDefaultLongEdge;
    std::string_view text = *raw;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return kDefaultLongEdge;
    // from_chars takes a "-" but not a "+".
    if (text.front() == '+') {
        // A second sign is refused here, since "+-600" would otherwise be read as -600 and
        // clamped.
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return kDefaultLongEdge;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "1800px" and numbers beyond 64 bits fall back to the default; only a
    // number that was read whole is clamped, so "300" gives 512 and "9000" gives 4096.
    if (error != std::errc() || end != text.data() + text.size()) return kDefaultLongEdge;
    return std::clamp(value, kMinimumLongEdge, kMaximumLongEdge);
}

} // namespace tomelet::pagelayout
