// The processing pipeline of a PDF book: a new import, the reprocessing of a
// stored book and the regeneration of its bibliographic metadata, with the
// stages they share. It holds only its collaborators, each behind an
// interface so another implementation (the dry-run recorder of backend
// writes, for one) can take its place, and keeps nothing between runs.
//
// Operations block their caller (a worker thread, never the main actor);
// progress is posted to the main actor given at construction, in call order,
// and never waited for. Cancellation comes through the stop token.
#pragma once

#include "analysis/bibliographic_metadata_analyzer.h"
#include "analysis/book_structure_analyzer.h"
#include "diagnostics/pipeline_stage.h"
#include "embeddings/chunk_embedding.h"
#include "figures/figure_description_analyzer.h"
#include "ingest/local_page_batch.h"
#include "ingest/previous_docling_bundle.h"
#include "ingest/processing_stage_tracker.h"
#include "local/local_page_webp_encoder.h"
#include "local/local_docling_processor.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "local/local_processing_profile.h"
#include "local/local_system_conditions.h"
#include "model/book.h"
#include "model/figure_analysis_candidate.h"
#include "model/ingestion_api.h"
#include "model/ocr_page.h"
#include "model/page_character_boxes.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"
#include "pagelayout/docling_page_layout_analyzer.h"
#include "pagelayout/docling_page_layout_input_builder.h"
#include "platform/core/clock.h"
#include "platform/core/main_actor.h"
#include "platform/pdf/pdf_document.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class DoclingConversionTask;
class PageImageUpload;
class PageLayoutPicturesAhead;

// Where the machine-facing parts of a run come from; every default is the
// machine's own, tests replace them.
struct PDFIngestorOptions {
    // The machine's heat, memory and power, for the page workers' governor.
    std::shared_ptr<LocalConditionsSampler> conditions = std::make_shared<LinuxConditionsSampler>();
    // Where waiting page workers sleep between asks.
    std::shared_ptr<Clock> clock = Clock::shared();
    // How the page source renders a page in this process; when empty, pages
    // are drawn in the page drawing child, abandoned after the time limit.
    LocalPDFPageImageSource::Renderer pageRenderer{};
    Duration pageDrawingTimeLimit = kPageDrawingTimeLimit;
    // Builds page worker `index` of a run (a processing-run worker when empty).
    std::function<std::unique_ptr<LocalPageAnalysisWorker>(std::int64_t index)> makePageWorker{};
};

// The longest title stored for a book, in grapheme clusters, as the title a
// model reads from the book is held (a file name is at most 255 bytes).
inline constexpr std::size_t kMaximumBookTitleCharacters = 500;

class PDFIngestor {
public:
    // Each report with its part of the run; run on the main actor.
    using Progress = PipelineProgressSink;

    // The stage-result of the page layout: the analyzer's run (the shared empty
    // run when it could not run), the stage's issue, the run's counts (exactly
    // when the analyzer ran) and the per-page inputs when they could be built.
    struct PageLayoutStageResult {
        DoclingPageLayoutRun run{};
        std::optional<ProcessingIssue> issue{};
        std::optional<DoclingPageLayoutSummary> summary{};
        std::shared_ptr<const pagelayout::DoclingPageLayoutInputBuilder> builder{};
    };

    // `chunkEmbedder` is null when the embedding program was not found; the
    // chunks then keep their local embeddings.
    PDFIngestor(std::shared_ptr<IngestionAPI> api, std::shared_ptr<analysis::BookStructureAnalyzing> structureAnalyzer,
                std::shared_ptr<analysis::BookBibliographicMetadataAnalyzing> bibliographicAnalyzer,
                std::shared_ptr<FigureDescriptionAnalyzing> figureAnalyzer,
                std::shared_ptr<LocalDoclingProcessing> docling, LocalProcessingProfile processingProfile,
                std::shared_ptr<LocalPageImageEncoding> pageImageEncoder,
                std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayoutAnalyzer,
                std::shared_ptr<const ChunkEmbedding> chunkEmbedder, MainActor& mainActor,
                PDFIngestorOptions options = {});

    const std::shared_ptr<IngestionAPI>& api() const { return api_; }
    const std::shared_ptr<analysis::BookStructureAnalyzing>& structureAnalyzer() const { return structureAnalyzer_; }
    const std::shared_ptr<analysis::BookBibliographicMetadataAnalyzing>& bibliographicAnalyzer() const {
        return bibliographicAnalyzer_;
    }
    const std::shared_ptr<FigureDescriptionAnalyzing>& figureAnalyzer() const { return figureAnalyzer_; }
    const std::shared_ptr<LocalDoclingProcessing>& docling() const { return docling_; }
    const LocalProcessingProfile& processingProfile() const { return processingProfile_; }
    const std::shared_ptr<LocalPageImageEncoding>& pageImageEncoder() const { return pageImageEncoder_; }
    const std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing>& pageLayoutAnalyzer() const {
        return pageLayoutAnalyzer_;
    }
    const std::shared_ptr<const ChunkEmbedding>& chunkEmbedder() const { return chunkEmbedder_; }
    MainActor& mainActor() const { return mainActor_; }

    // Infers a stored book's bibliographic metadata again from its cover and
    // colophon pages and writes what changed; returns the book as it now is.
    // Throws the backend's errors, TomeletError.invalidPDF,
    // TomeletError.invalidBookMetadata, the analyzer's errors and
    // CancellationError.
    Book generateBibliographicMetadata(const std::string& bookId, const Progress& progress, std::stop_token stop = {});

    // The page-processing stage: every page of `pdf` rendered, recognised,
    // chunked and embedded by parallel page workers; a page that fails is
    // returned as a failure and the others go on. The page images are encoded
    // as WebP and uploaded with the page manifest when no page failed, and,
    // with `failedPages` set to storeTheOthers, also when some did: a new
    // book keeps the pages that were read (a reprocessed one keeps what it
    // had stored, which a partial manifest would replace).
    // When every page was analysed, their lines go to `conversion` before the
    // chunks are embedded. `progressWord` follows the page counts of the per-page progress text.
    // Throws TomeletError.invalidPDF, the work folder's file error,
    // CancellationError, the encoder's and the upload's errors; its work
    // folder is gone on every way out.
    // With `pageImages` set to inBackground the encoding and the upload run
    // on after the return, in the batch's `pageImages`, which the caller
    // waits for before the book is stored; their errors are thrown there.
    enum class FailedPages { storeNothing, storeTheOthers };
    enum class PageImageStoring { beforeReturn, inBackground };
    LocalPageBatch processPages(const std::filesystem::path& pdf, const std::string& bookId,
                                bool collectFigureCandidates, const std::string& progressWord,
                                const Progress& progress, std::stop_token stop = {},
                                DoclingConversionTask* conversion = nullptr,
                                FailedPages failedPages = FailedPages::storeNothing,
                                PageImageStoring pageImages = PageImageStoring::beforeReturn);

    // Replaces the chunk embeddings of all pages with BGE-M3 vectors in one
    // call of the embedder; without an embedder, without chunk text or when
    // the embedder fails, the pages come back unchanged. Throws only
    // CancellationError, when `stop` fires while the embedder runs.
    LocalPageBatch embedChunks(std::vector<LocalPageAnalysisResult> pages, std::vector<LocalPageFailure> failures,
                               const std::string& bookId, std::int64_t pageCount, const Progress& progress,
                               std::stop_token stop = {}) const;

    // The page-layout stage over the base document and the OCR pages. Throws
    // only CancellationError; every other failure is an empty run with an
    // issue.
    PageLayoutStageResult assemblePageLayout(const std::string& bookId, const std::string& bookTitle,
                                             const std::filesystem::path& sourcePDF,
                                             const std::filesystem::path& baseDocument,
                                             const std::vector<AppleOCRPage>& ocrPages, const Progress& progress,
                                             std::stop_token stop = {},
                                             const PageCharacterBoxes* characterBoxes = nullptr,
                                             PageLayoutPicturesAhead* picturesAhead = nullptr);

    // The issue of a run with too many failed pages: more than 3 of at most 11
    // attempted pages, or more than a quarter of 12 or more.
    static std::optional<ProcessingIssue> pageLayoutIssue(const DoclingPageLayoutRun& run);
    // The activity-log entry "page-layout.finished" of a run; never fails.
    static void logPageLayoutFinished(const DoclingPageLayoutRun& run, const std::string& bookId);

    // The final figure candidates: the detector's figures over the page
    // analysis's candidates and the document's picture regions, each with its
    // crop, a full-page image (each page rendered at most once) and its page
    // text. A candidate that holds no full-page image has its page's from
    // `pageJPEGFiles` (the page stage's JPEG of that page), or rendered when
    // that can't be read. Never fails; a figure that can't be rendered is left out.
    static std::vector<FigureAnalysisCandidate> detectFigureCandidates(
        const std::vector<FigureAnalysisCandidate>& candidates, std::string_view doclingDocument,
        const pdf::Document& document, const std::map<std::int64_t, std::string>& pageTexts,
        const std::map<std::int64_t, std::filesystem::path>& pageJPEGFiles = {});

private:
    // Posts one progress report to the main actor without waiting; nothing
    // when `progress` is empty.
    void report(const Progress& progress, PipelineProgressStage stage, std::int64_t completed, std::int64_t total,
                std::string message) const;

    std::shared_ptr<IngestionAPI> api_;
    std::shared_ptr<analysis::BookStructureAnalyzing> structureAnalyzer_;
    std::shared_ptr<analysis::BookBibliographicMetadataAnalyzing> bibliographicAnalyzer_;
    std::shared_ptr<FigureDescriptionAnalyzing> figureAnalyzer_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    LocalProcessingProfile processingProfile_;
    std::shared_ptr<LocalPageImageEncoding> pageImageEncoder_;
    std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> pageLayoutAnalyzer_;
    std::shared_ptr<const ChunkEmbedding> chunkEmbedder_;
    MainActor& mainActor_;
    PDFIngestorOptions options_;

    // ---- The import and reprocessing runs and the document pipeline tail ----
public:
    // Imports the PDF at `source` as a new book: created, its source stored,
    // its pages processed while Docling converts the whole file, its base
    // document stored, then the document pipeline tail. Before the book exists
    // it throws (TomeletError.invalidPDF, for a password or a file without a
    // readable page too, the provider's readiness error, the creation error);
    // afterwards a failed step becomes one reported issue.
    // Cancelled after the book exists, it deletes the book and what the run
    // stored of it on this computer (the source copy, the cached page
    // layouts) and throws
    // CancellationError, or ImportCancellationCleanupError when the deletion
    // fails; a failure to report an issue is ImportFailureReportError.
    // `bookCreated` hears the new book's id on the calling thread as soon as
    // the backend made it, before anything else is stored, so a caller that
    // saves it can delete the book of a run that never returned.
    // A PDF whose scans hold two facing pages each becomes a book of its
    // printed pages (see splitSpreads).
    using BookCreated = std::function<void(const std::string& bookId)>;
    ProcessingOutcome importPDF(const std::filesystem::path& source, const Progress& progress,
                                std::stop_token stop = {}, const BookCreated& bookCreated = {});
    // The PDF of `source` with each two-page spread scan as two pages in
    // binding order, written into `folder` by the document script; nothing
    // when no page may be a spread (none is landscape), none is, or the
    // script fails (the book is then made of the pages as they are). Throws
    // CancellationError once stopped.
    std::optional<std::filesystem::path> splitSpreads(const pdf::Document& document,
                                                      const std::filesystem::path& source,
                                                      const std::filesystem::path& folder, std::stop_token stop);

    // Runs the pipeline again on a stored book with its previous enrichment
    // and figures at hand. Throws the retry's refusal, a failure to report an
    // issue and, once stopped, CancellationError with nothing reported;
    // everything else becomes one reported issue. Never deletes the book.
    ProcessingOutcome reprocessBook(const std::string& bookId, const std::string& displayName, bool describeFigures,
                                    const Progress& progress, std::stop_token stop = {});

    // The shared second half of an import and a reprocessing, once the base
    // document is stored: reading layout, bibliographic metadata, page layout,
    // structure, figures, the enriched document, then completion or the
    // report of the issues collected. `previousBundle` is null for an import.
    // Throws what ends the run; the caller reports it at the tracker's stage.
    // The pages are taken by value: their OCR pages move into the run and
    // the rest is dropped once read, so that a long book's lines are held
    // once, not once for each stage that reads them. The boxes of their lines
    // set aside in `characterBoxes` are read back a page at a time by the
    // page layout and the enriched document.
    ProcessingOutcome completeDocumentPipeline(const std::string& bookId, const std::filesystem::path& sourcePDF,
                                               const pdf::Document& document,
                                               std::vector<LocalPageAnalysisResult> pages,
                                               const LocalDoclingConversion& conversion,
                                               const std::vector<BookFigureUpsert>& previousFigures,
                                               bool skipFigureDescription,
                                               const std::shared_ptr<PreviousDoclingBundle>& previousBundle,
                                               ProcessingStageTracker& tracker, const Progress& progress,
                                               std::stop_token stop = {},
                                               std::shared_ptr<const PageCharacterBoxes> characterBoxes = {},
                                               PageImageUpload* pageImages = nullptr,
                                               std::shared_ptr<PageLayoutPicturesAhead> picturesAhead = {});

    // The activity-log entry of a stage failure that ends a run
    // ("<stage>.failed", level error, with the error's diagnostics).
    static void logStageFailure(const Error& error, const std::string& stage, const std::string& target,
                                const std::string& bookId);

private:
    struct TailRun;
    void analyzeBibliography(TailRun& run, std::stop_token stop);
    void settleStructure(TailRun& run, std::stop_token stop);
    void settleFigures(TailRun& run, std::stop_token stop);
    ProcessingOutcome storeDocument(TailRun& run, std::stop_token stop);
    // One issue for a failed run step, logged and reported.
    ProcessingOutcome reportRunFailure(const Error& error, const ProcessingStageTracker& tracker,
                                       const std::string& bookId, bool canRetry, std::stop_token stop);
    // The reprocessing's way out after a failed step: CancellationError when
    // the run was stopped, else the failure reported.
    ProcessingOutcome failReprocess(const Error& error, const ProcessingStageTracker& tracker,
                                    const std::string& bookId, std::stop_token stop);
    // Gives a book whose retry was stopped the status its stored issues make:
    // ready without any, failed with them. A failure is logged.
    void restoreStatusAfterStoppedRetry(const std::string& bookId, const std::string& stage) noexcept;
    // The import's way out after a failed step: the book deleted when the run
    // was cancelled, else the failure reported.
    ProcessingOutcome failImport(const Error& error, const ProcessingStageTracker& tracker, const std::string& bookId,
                                 bool canRetry, std::stop_token stop);
};

} // namespace tomelet
