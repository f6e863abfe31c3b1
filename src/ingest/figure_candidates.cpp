// The final figure candidates of a book: the detector's figures over what the
// page analysis found, each with its crop, its whole page and the page's text.
#include "ingest/pdf_ingestor.h"

#include "figures/detect/book_figure_detector.h"
#include "figures/detect/figure_image_cropping.h"
#include "figures/detect/page_image_rendering.h"
#include "platform/core/files.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tomelet {

namespace {

constexpr double kCropWidth = 1600;
constexpr double kFullPageLongEdge = 2200;

// The width that gives the page, as the renderer draws it (its crop box as
// displayed), a long edge of 2200 pixels.
double fullPageWidth(const pdf::Document& document, int pageIndex) {
    const auto info = document.pageInfo(pageIndex);
    if (!info) return kFullPageLongEdge;
    double width = info->cropBox.width;
    double height = info->cropBox.height;
    if (info->rotation == 90 || info->rotation == 270) std::swap(width, height);
    const double longer = std::max(width, height);
    if (!(longer > 0) || !std::isfinite(longer)) return kFullPageLongEdge;
    return std::round(width * kFullPageLongEdge / longer);
}

std::vector<BookFigure> detectedFigures(const std::vector<FigureAnalysisCandidate>& candidates,
                                        std::string_view doclingDocument) {
    std::vector<BookFigure> captionFigures;
    captionFigures.reserve(candidates.size());
    for (const auto& candidate : candidates) captionFigures.push_back(candidate.figure);
    try {
        return BookFigureDetector::detectFigures(captionFigures, doclingDocument);
    } catch (const std::exception&) {
        // A document that is not JSON has no pictures to add: the caption
        // candidates stand as they are, as for a document without pages.
        return captionFigures;
    }
}

// The page stage's JPEG of the page, when it was kept on disk and can be read.
std::optional<std::vector<std::uint8_t>> keptPageJPEG(const std::map<std::int64_t, std::filesystem::path>& files,
                                                      std::int64_t pageNumber) {
    const auto file = files.find(pageNumber);
    if (file == files.end()) return std::nullopt;
    try {
        const auto bytes = files::readFile(file->second);
        if (bytes.empty()) return std::nullopt;
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<FigureAnalysisCandidate> PDFIngestor::detectFigureCandidates(
    const std::vector<FigureAnalysisCandidate>& candidates, std::string_view doclingDocument,
    const pdf::Document& document, const std::map<std::int64_t, std::string>& pageTexts,
    const std::map<std::int64_t, std::filesystem::path>& pageJPEGFiles) {
    std::unordered_map<std::string, const FigureAnalysisCandidate*> byId;
    std::unordered_map<std::int64_t, std::vector<const FigureAnalysisCandidate*>> byPage;
    for (const auto& candidate : candidates) {
        byId.emplace(candidate.figure.id, &candidate); // the first of a shared id is kept
        byPage[candidate.figure.pageNumber].push_back(&candidate);
    }

    const int pageCount = document.pageCount();
    // Each page is drawn whole at most once, also when drawing it failed.
    std::unordered_map<std::int64_t, std::optional<std::vector<std::uint8_t>>> renderedPages;
    std::vector<FigureAnalysisCandidate> out;
    for (auto& figure : detectedFigures(candidates, doclingDocument)) {
        if (figure.pageNumber < 1 || figure.pageNumber > pageCount) continue;
        const int pageIndex = static_cast<int>(figure.pageNumber - 1);

        auto crop = renderFigureJPEG(document, pageIndex, figure.crop, kCropWidth);
        if (!crop) continue;

        const FigureAnalysisCandidate* source = nullptr;
        if (auto it = byId.find(figure.id); it != byId.end()) {
            source = it->second;
        } else if (auto page = byPage.find(figure.pageNumber); page != byPage.end() && !page->second.empty()) {
            source = page->second.front();
        }

        std::vector<std::uint8_t> fullPage;
        std::optional<std::vector<std::uint8_t>> kept;
        if (source && !source->fullPageJPEG.empty()) {
            fullPage = source->fullPageJPEG;
        } else if (source && (kept = keptPageJPEG(pageJPEGFiles, figure.pageNumber))) {
            fullPage = std::move(*kept);
        } else {
            auto cached = renderedPages.find(figure.pageNumber);
            if (cached == renderedPages.end()) {
                cached = renderedPages
                             .emplace(figure.pageNumber,
                                      renderPDFPageJPEG(document, pageIndex, fullPageWidth(document, pageIndex)))
                             .first;
            }
            if (!cached->second) continue;
            fullPage = *cached->second;
        }

        std::string context;
        if (auto text = pageTexts.find(figure.pageNumber); text != pageTexts.end()) {
            context = text->second;
        } else if (source) {
            context = source->pageContext;
        }

        FigureAnalysisCandidate candidate;
        candidate.figure = std::move(figure);
        candidate.jpeg = std::move(*crop);
        candidate.fullPageJPEG = std::move(fullPage);
        candidate.pageContext = std::move(context);
        out.push_back(std::move(candidate));
    }
    return out;
}

} // namespace tomelet
