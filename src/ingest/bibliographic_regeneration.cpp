// Regenerating a stored book's bibliographic metadata on its own: the likely
// cover and colophon pages of the saved source rendered, analysed with the
// stored page texts, and only what changed written back.
#include "ingest/pdf_ingestor.h"

#include "ingest/bibliographic_page_image.h"
#include "analysis/automatic_book_metadata_update.h"
#include "figures/detect/page_image_rendering.h"
#include "llm/bibliographic_candidate_pages.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"
#include "platform/image/bitmap_operations.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

constexpr int kMaximumCandidatePages = 16;
// Every rendering has the same rank of its own; the analysis orders them by
// the evidence of their pages' texts.
constexpr std::int64_t kCandidatePriority = 1000;

analysis::InferredBookMetadata analyzeOnceMoreWhenInvalid(analysis::BookBibliographicMetadataAnalyzing& analyzer,
                                                          const Book& book, std::int64_t pageCount,
                                                          const std::vector<StructureOCRPage>& pages,
                                                          const std::vector<StructurePageImage>& images,
                                                          const analysis::BibliographicFileEvidence& file,
                                                          std::stop_token stop) {
    try {
        return analyzer.analyze(book.title, pageCount, pages, images, file, stop);
    } catch (const TomeletError& error) {
        if (error.errorCase() != TomeletError::Case::invalidBookMetadata) throw;
    }
    return analyzer.analyze(book.title, pageCount, pages, images, file, stop);
}

} // namespace

Book PDFIngestor::generateBibliographicMetadata(const std::string& bookId, const Progress& progress,
                                                std::stop_token stop) {
    auto regenerate = [&]() -> Book {
        const Book book = api_->fetchBook(bookId, stop);

        const auto sourcePDF = api_->loadSourcePDF(bookId, stop);
        std::shared_ptr<pdf::Document> document;
        try {
            document = pdf::Document::open(sourcePDF);
        } catch (const pdf::PdfOpenError&) {
            throw TomeletError::invalidPDF();
        }
        const std::int64_t pageCount = document->pageCount();
        if (pageCount < 1) throw TomeletError::invalidPDF();

        const auto storedPages = api_->fetchPages(bookId, stop);
        std::vector<StructureOCRPage> pages;
        pages.reserve(storedPages.size());
        for (const auto& page : storedPages) pages.push_back({page.pageNumber, page.text});
        std::stable_sort(pages.begin(), pages.end(),
                         [](const auto& a, const auto& b) { return a.pageNumber < b.pageNumber; });
        if (pages.empty()) throw TomeletError::invalidBookMetadata();

        const auto candidates = llm::bibliographicImagePageNumbers(pages, pageCount, kMaximumCandidatePages);
        const auto total = static_cast<std::int64_t>(candidates.size()) + 1;
        std::vector<StructurePageImage> images;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (stop.stop_requested()) throw CancellationError();
            const std::int64_t pageNumber = candidates[i];
            if (pageNumber < 1 || pageNumber > pageCount) continue;
            auto jpeg = bibliographicPageJPEG(*document, static_cast<int>(pageNumber - 1));
            if (!jpeg) continue;
            images.push_back({pageNumber, std::move(*jpeg), kCandidatePriority});
            report(progress, PipelineProgressStage::bibliographic, static_cast<std::int64_t>(i) + 1, total,
                   localized("表紙・奥付の候補を準備しています"));
        }
        report(progress, PipelineProgressStage::bibliographic, total - 1, total,
               localizedFormat("%@で書誌情報を生成しています", {bibliographicAnalyzer_->providerName()}));

        // The stored pages keep no line boxes, so no line sizes here, nor a
        // conversion's layout title.
        const analysis::BibliographicFileEvidence file{
            analysis::BibliographicDocumentInformation::of(document->information()), {}, std::nullopt};
        const auto inferred =
            analyzeOnceMoreWhenInvalid(*bibliographicAnalyzer_, book, pageCount, pages, images, file, stop);
        if (stop.stop_requested()) throw CancellationError();

        const analysis::AutomaticBookMetadataUpdate update(inferred, book);
        Book result = update.hasChanges ? api_->updateBookMetadata(bookId, update.update, stop) : book;
        report(progress, PipelineProgressStage::bibliographic, total, total, localized("書誌情報の生成完了"));
        return result;
    };
    try {
        return regenerate();
    } catch (...) {
        // A backend request or analysis cut short by the stop reports it in
        // its own words; the caller is told the run was cancelled.
        if (stop.stop_requested()) throw CancellationError();
        throw;
    }
}

} // namespace tomelet
