// The document pipeline tail: the stages every import and reprocessing runs,
// strictly one after the other, once the base document is stored. This file
// holds the derived inputs and the first three stages (reading layout,
// bibliographic metadata, page layout); the later stages have files of their
// own.
#include "ingest/pdf_ingestor.h"

#include "diagnostics/activity_log.h"

#include "ingest/bibliographic_page_image.h"
#include "analysis/automatic_book_metadata_update.h"
#include "diagnostics/processing_event_log.h"
#include "figures/detect/page_image_rendering.h"
#include "ingest/document_pipeline_run.h"
#include "ingest/page_image_upload.h"
#include "ingest/page_layout_pictures_ahead.h"
#include "ingest/pipeline_issue.h"
#include "ingest/reading_layout_rule.h"
#include "llm/bibliographic_candidate_pages.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/worker_pool.h"
#include "local/local_processing_profile.h"
#include "platform/image/bitmap_operations.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

namespace tomelet {

namespace {

// The bibliographic request looks at no more page images than this.
constexpr int kBibliographicImagePages = 16;
constexpr std::int64_t kBibliographicImagePriority = 350;

// The page images of the bibliographic request: those page processing made,
// then the likeliest cover and colophon pages it did not image. Those are
// drawn a few at a time, each part of them by a document opened for it (one
// opened document draws one page at a time): a scan's page takes a tenth of
// a second or more to draw, and the request waits for all of them.
std::vector<StructurePageImage> structureImages(const std::vector<LocalPageAnalysisResult>& pages,
                                                const std::vector<StructureOCRPage>& structurePages,
                                                const pdf::Document& document,
                                                const std::filesystem::path& sourcePDF, std::int64_t pageCount) {
    std::vector<StructurePageImage> images;
    std::set<std::int64_t> imaged;
    for (const auto& page : pages) {
        if (!page.structureImage) continue;
        images.push_back(*page.structureImage);
        imaged.insert(page.structureImage->pageNumber);
    }
    std::vector<std::int64_t> drawn;
    for (const auto pageNumber :
         llm::bibliographicImagePageNumbers(structurePages, pageCount, kBibliographicImagePages)) {
        if (imaged.contains(pageNumber) || pageNumber < 1 || pageNumber > pageCount) continue;
        if (std::find(drawn.begin(), drawn.end(), pageNumber) == drawn.end()) drawn.push_back(pageNumber);
    }
    std::vector<std::optional<std::vector<std::uint8_t>>> jpegs(drawn.size());
    const auto parts = std::clamp<std::size_t>(static_cast<std::size_t>(activeProcessorCount()), 1,
                                               std::max<std::size_t>(drawn.size(), 1));
    inParts(drawn.size(), parts,
            [&](std::size_t part, std::size_t begin, std::size_t end) {
                std::shared_ptr<pdf::Document> own;
                if (part > 0 && begin < end) {
                    try {
                        own = pdf::Document::open(sourcePDF);
                    } catch (const Error&) {
                        // Left without the images of this part, as a page that can't be drawn is.
                        return;
                    }
                }
                const pdf::Document& drawing = own ? *own : document;
                for (std::size_t i = begin; i < end; ++i)
                    jpegs[i] = bibliographicPageJPEG(drawing, static_cast<int>(drawn[i] - 1));
            });
    for (std::size_t i = 0; i < drawn.size(); ++i)
        if (jpegs[i]) images.push_back({drawn[i], std::move(*jpegs[i]), kBibliographicImagePriority});
    return images;
}

analysis::InferredBookMetadata analyzeOnceMoreWhenInvalid(analysis::BookBibliographicMetadataAnalyzing& analyzer,
                                                          const std::string& title, std::int64_t pageCount,
                                                          const std::vector<StructureOCRPage>& pages,
                                                          const std::vector<StructurePageImage>& images,
                                                          const analysis::BibliographicFileEvidence& file,
                                                          std::stop_token stop) {
    try {
        return analyzer.analyze(title, pageCount, pages, images, file, stop);
    } catch (const TomeletError& error) {
        // An answer that failed its check may pass when asked again; any other
        // failure would only repeat.
        if (error.errorCase() != TomeletError::Case::invalidBookMetadata) throw;
    }
    return analyzer.analyze(title, pageCount, pages, images, file, stop);
}

} // namespace

ProcessingOutcome PDFIngestor::completeDocumentPipeline(
    const std::string& bookId, const std::filesystem::path& sourcePDF, const pdf::Document& document,
    std::vector<LocalPageAnalysisResult> pages, const LocalDoclingConversion& conversion,
    const std::vector<BookFigureUpsert>& previousFigures, bool skipFigureDescription,
    const std::shared_ptr<PreviousDoclingBundle>& previousBundle, ProcessingStageTracker& tracker,
    const Progress& progress, std::stop_token stop, std::shared_ptr<const PageCharacterBoxes> characterBoxes,
    PageImageUpload* pageImages, std::shared_ptr<PageLayoutPicturesAhead> picturesAhead) {
    TailRun run(tracker, progress);
    run.characterBoxes = std::move(characterBoxes);
    run.bookId = bookId;
    run.pageCount = document.pageCount();
    run.pagesTarget = std::to_string(run.pageCount) + "ページ";
    run.sourcePDF = sourcePDF;
    run.outline = document.outline();
    if (document.outlineWasCut()) {
        TomeletActivityLog::shared().log(TomeletLogLevel::warning, "ingest", "outline.cut",
                                         "The PDF's outline is nested deeper than is read; it was cut", bookId,
                                         std::nullopt, {{"depth", std::to_string(pdf::kMaximumOutlineDepth)}});
    }
    run.documentInformation = document.information();
    run.conversion = &conversion;
    run.previousFigures = previousFigures;
    run.skipFigureDescription = skipFigureDescription;
    run.previousBundle = previousBundle;

    // Derived inputs, before any stage is entered.
    std::vector<FigureAnalysisCandidate> pageCandidates;
    // The page stage's JPEG of each page with candidates that hold no copy of it.
    std::map<std::int64_t, std::filesystem::path> pageJPEGFiles;
    std::int64_t verticalCharacters = 0;
    std::int64_t horizontalCharacters = 0;
    for (auto& page : pages) {
        run.structurePages.push_back(page.structurePage);
        run.ocrPages.push_back(std::move(page.appleOCRPage));
        for (const auto& candidate : page.figureCandidates)
            if (candidate.fullPageJPEG.empty() && !page.pageImageURL.empty())
                pageJPEGFiles[page.pageNumber] = page.pageImageURL;
        pageCandidates.insert(pageCandidates.end(), std::make_move_iterator(page.figureCandidates.begin()),
                              std::make_move_iterator(page.figureCandidates.end()));
        verticalCharacters += page.verticalCharacterCount;
        horizontalCharacters += page.horizontalCharacterCount;
    }
    run.structureImages = structureImages(pages, run.structurePages, document, sourcePDF, run.pageCount);
    // Nothing of the page results is read past here.
    std::vector<LocalPageAnalysisResult>().swap(pages);
    {
        // Read for these two alone: the later stages read the file themselves.
        const std::string baseDocument = files::readFile(conversion.baseDocumentURL);
        try {
            run.layoutTitle = analysis::LayoutTitle::of(json::parse(baseDocument));
        } catch (const std::exception&) {
            // An unreadable base document offers no title; its own stages report it.
        }
        std::map<std::int64_t, std::string> pageTexts;
        for (const auto& page : run.structurePages) pageTexts[page.pageNumber] = page.text;
        run.figureCandidates = detectFigureCandidates(pageCandidates, baseDocument, document, pageTexts, pageJPEGFiles);
    }

    // Stage 1: how the book is bound and written, sent on every run.
    tracker.enter("reading-layout", "書字方向の保存", run.pagesTarget);
    const auto layout = inferredReadingLayout(verticalCharacters, horizontalCharacters);
    api_->updateReadingLayout(bookId, layout.bindingDirection, layout.writingMode, stop);

    // Stage 2: the bibliographic metadata; a failure keeps the current title.
    analyzeBibliography(run, stop);

    // Stage 3: page layout; only a cancellation ends the run here.
    tracker.enter("page-layout", "本文の組み立て", run.pagesTarget);
    run.layout = assemblePageLayout(bookId, run.settledTitle, sourcePDF, conversion.baseDocumentURL, run.ocrPages,
                                    progress, stop, run.characterBoxes.get(), picturesAhead.get());
    // Their pictures are of no use past the stage.
    picturesAhead.reset();
    if (run.layout.issue) run.issues.push_back(*run.layout.issue);

    settleStructure(run, stop);
    // The page inputs hold a copy of every OCR page; only the structure
    // reads them, and the enrichment written next must not find them still held.
    run.layout.builder.reset();
    settleFigures(run, stop);
    if (pageImages) {
        // The book is stored with its pages' images and manifest; a failure
        // of theirs is the page stage's, where it was before they ran on.
        try {
            pageImages->wait();
        } catch (...) {
            tracker.enter("page-processing", "OCR・ページ保存", "全" + std::to_string(run.pageCount) + "ページ");
            throw;
        }
    }
    return storeDocument(run, stop);
}

void PDFIngestor::analyzeBibliography(TailRun& run, std::stop_token stop) {
    run.tracker.enter("bibliographic-analysis", "書誌情報の解析", run.pagesTarget);
    const Book book = api_->fetchBook(run.bookId, stop);
    report(run.progress, PipelineProgressStage::bibliographic, run.pageCount, run.pageCount,
           localizedFormat(run.previousBundle ? "%@で書誌情報を再解析しています" : "%@で書誌情報を解析しています",
                           {bibliographicAnalyzer_->providerName()}));
    const analysis::BibliographicFileEvidence file{
        analysis::BibliographicDocumentInformation::of(run.documentInformation),
        analysis::FrontPageLine::of(run.ocrPages), run.layoutTitle};
    try {
        const auto inferred = analyzeOnceMoreWhenInvalid(*bibliographicAnalyzer_, book.title, run.pageCount,
                                                         run.structurePages, run.structureImages, file, stop);
        const analysis::AutomaticBookMetadataUpdate update(inferred, book);
        if (update.hasChanges) api_->updateBookMetadata(run.bookId, update.update, stop);
        run.settledTitle = update.effectiveTitle;
    } catch (...) {
        const auto error = currentError();
        throwIfCancelled(*error, stop);
        run.issues.push_back(makePipelineIssue(run.tracker, *error, true, true));
        logProcessingEvent(*error, TomeletLogLevel::warning, "ingest", "bibliographic.skipped",
                           "Bibliographic metadata analysis failed; the current metadata is kept", run.bookId,
                           std::nullopt, {});
        run.settledTitle = book.title;
    }
}

} // namespace tomelet
