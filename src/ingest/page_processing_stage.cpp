// The page-processing stage: every page rendered, recognised and chunked by a
// fixed set of page workers whose live width the adaptive governor sets, the
// chunks embedded together, and the page images of the pages that were read
// encoded as WebP and uploaded with the page manifest (for a new book also
// when other pages failed: one page that can't be drawn costs that page).
#include "ingest/pdf_ingestor.h"

#include "diagnostics/processing_event_log.h"
#include "ingest/background_page_encoding.h"
#include "ingest/docling_conversion_task.h"
#include "ingest/page_image_upload.h"
#include "local/local_adaptive_concurrency_governor.h"
#include "local/page_memory.h"
#include "model/platform_texts.h"
#include "model/structure_page_inputs.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace tomelet {

namespace {

// What one page worker produced, in the order it took its pages.
struct LocalPageWorkerSummary {
    std::vector<LocalPageAnalysisResult> pages{};
    std::vector<LocalPageFailure> failures{};
};

// The governor as the workers ask it before a page. The width after a page
// is asked by the worker itself (the progress text shows it), so the run's
// own after-item call records nothing a second time.
class PageWorkerGate final : public LocalConcurrencyGate {
public:
    explicit PageWorkerGate(LocalAdaptiveConcurrencyGovernor& governor) : governor_(governor) {}
    std::int64_t widthBeforeItem() override { return governor_.currentLimit(false); }
    std::int64_t widthAfterItem(bool) override { return 0; }

private:
    LocalAdaptiveConcurrencyGovernor& governor_;
};

std::string sixDigits(std::int64_t pageNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "%06lld", static_cast<long long>(pageNumber));
    return name;
}

void logPageFailure(const Error& error, const ProcessingIssue& issue, std::int64_t pageNumber,
                    const std::string& bookId) {
    logProcessingEvent(error, TomeletLogLevel::error, "ingest", issue.stage + ".failed",
                       "Processing failed; the original error is kept for diagnosis", bookId, std::nullopt,
                       {{"stage", issue.stage}, {"target", issue.target}, {"page", std::to_string(pageNumber)}});
}

// A page's text, lines and chunks are held once, in its OCR page, while the
// book is read: the analysis comes with copies of all three, held for every
// page until the last is read they would be most of what the stage holds a
// page. The conversion's lines and the reader page are built from the OCR
// page; the chunks stay for the book's embedding, without the local vectors
// that embedding replaces and that the OCR page's chunks hold already.
void keepOneCopy(PageAnalysis& analysis) {
    std::string().swap(analysis.text);
    std::vector<OCRLine>().swap(analysis.lines);
    for (auto& chunk : analysis.chunks) std::vector<double>().swap(chunk.embedding);
}

// A page image kept for the bibliographic request is a whole page's JPEG,
// and every page under a running head such as "第3章" asks for one: a long
// book's would be held in hundreds. The request looks only at the images of
// its candidate pages, so a page that can be none keeps no image.
void dropUnaskedStructureImage(LocalPageAnalysisResult& page, std::int64_t pageCount) {
    if (page.structureImage && !mayBeBibliographicCandidate(page.pageNumber, page.structurePage.text, pageCount))
        page.structureImage.reset();
}

// A figure candidate holds its whole page's JPEG for the figures' stages
// (0.7 MiB for a 300 dpi grey page), and a book with a caption on every tenth
// page would hold a hundred of them at 1,000 pages while it is read. When the
// page stage's JPEG files stay until the book is stored (the page images are
// stored in the background), the figures' stages read the page from its file
// instead.
void dropPageCopies(LocalPageAnalysisResult& page) {
    for (auto& candidate : page.figureCandidates) std::vector<std::uint8_t>().swap(candidate.fullPageJPEG);
}

template <class T>
void sortByPage(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.pageNumber < b.pageNumber; });
}

} // namespace

LocalPageBatch PDFIngestor::processPages(const std::filesystem::path& pdf, const std::string& bookId,
                                         bool collectFigureCandidates, const std::string& progressWord,
                                         const Progress& progress, std::stop_token stop,
                                         DoclingConversionTask* conversion, FailedPages failedPages,
                                         PageImageStoring pageImages) {
    LocalPDFPageImageSource source(pdf, options_.clock, options_.pageRenderer, options_.pageDrawingTimeLimit);
    const std::int64_t pageCount = source.pageCount();
    if (pageCount < 1) return {};

    // Removed with everything in it on every way out of the stage.
    files::WorkFolder workFolder("Pages", "Tomelet-");
    const auto jpegFolder = workFolder.path() / "jpeg";
    const auto webpFolder = workFolder.path() / "webp";
    files::createDirectories(jpegFolder, std::filesystem::perms(0700));
    // Each page's character boxes go to disk as the page is read: held until
    // the book is stored they would grow with the book. Without their folder
    // they stay with the pages, as they are.
    std::shared_ptr<PageCharacterBoxes> characterBoxes;
    try {
        characterBoxes = std::make_shared<PageCharacterBoxes>();
    } catch (const std::exception&) {
        characterBoxes.reset();
    }

    // Sized for pages to recognise: a page read from its text layer costs its
    // worker little beside the rendering, which the source does one page at a
    // time, so more workers than the conversion leaves cores for cost nothing
    // on such pages, and no recognition engine is loaded for them.
    const std::int64_t workerCount =
        std::clamp<std::int64_t>(processingProfile_.recognitionPageConcurrency, 1, pageCount);
    // Page images and the recognizers' working images go back to the system
    // as each is freed, not into the arenas of the worker threads.
    mapPageSizedBlocksApart();
    std::vector<std::unique_ptr<LocalPageAnalysisWorker>> workers;
    for (std::int64_t index = 0; index < workerCount; ++index) {
        auto worker = options_.makePageWorker ? options_.makePageWorker(index) : nullptr;
        workers.push_back(worker ? std::move(worker) : std::make_unique<LocalPageAnalysisWorker>());
    }
    std::vector<LocalPageWorkerSummary> summaries(static_cast<std::size_t>(workerCount));
    std::atomic<std::int64_t> completedPages{0};
    std::atomic<bool> sourceExhausted{false};
    LocalAdaptiveConcurrencyGovernor governor(workerCount, options_.conditions);
    PageWorkerGate gate(governor);
    // The last pages of a book keep fewer workers busy than there are: the
    // page images read so far are encoded on the cores they leave, and the
    // runs after the stage encode what is left.
    std::shared_ptr<PageImagesEncodedWhileReading> encodedWhileReading;
    if (pageImages == PageImageStoring::inBackground)
        encodedWhileReading = std::make_shared<PageImagesEncodedWhileReading>(
            *pageImageEncoder_, jpegFolder, workFolder.path() / "reading-run", webpFolder, workerCount,
            processingProfile_.pageConcurrency);

    // One page taken by worker `index`: whether it succeeded, or nothing when
    // another worker took the last page.
    auto processNext = [&](std::int64_t index) -> std::optional<bool> {
        // A worker left without a page gives back its recognition engines
        // and what they held at once, for the page images' encoders beside
        // the workers still reading, not only when the last page is read.
        auto release = [&] {
            workers[static_cast<std::size_t>(index)].reset();
            returnFreedMemory();
        };
        // A page being drawn for the worker is in hand already: its worker
        // is not without a page.
        if (encodedWhileReading) encodedWhileReading->pageTaken();
        std::optional<std::string> written;
        struct PageEnd {
            PageImagesEncodedWhileReading* encoding;
            std::optional<std::string>& written;
            ~PageEnd() {
                if (encoding) encoding->pageEnded(std::move(written));
            }
        } pageEnd{encodedWhileReading.get(), written};
        // A cancel takes effect at the next page, not after the last: a page
        // can take seconds to draw, and workers may wait for a drawing child.
        auto outcome = source.nextPage(stop);
        if (!outcome) {
            sourceExhausted = true;
            if (encodedWhileReading) encodedWhileReading->noPagesLeft();
            release();
            return std::nullopt;
        }
        auto& summary = summaries[static_cast<std::size_t>(index)];
        bool succeeded = false;
        std::int64_t pageNumber = 0;
        if (auto* failure = std::get_if<LocalPageRenderFailure>(&*outcome)) {
            pageNumber = failure->pageNumber;
            logPageFailure(failure->error, failure->issue, pageNumber, bookId);
            summary.failures.push_back({pageNumber, std::move(failure->issue)});
        } else {
            auto& page = std::get<LocalRenderedPage>(*outcome);
            pageNumber = page.pageNumber;
            try {
                summary.pages.push_back(
                    workers[static_cast<std::size_t>(index)]->analyze(
                        pageNumber, page.image, collectFigureCandidates, jpegFolder,
                        page.recognitionImage ? &*page.recognitionImage : nullptr,
                        page.textLayerLines ? &*page.textLayerLines : nullptr));
                keepOneCopy(summary.pages.back().analysis);
                if (characterBoxes) characterBoxes->setAside(pageNumber, summary.pages.back().appleOCRPage.lines);
                dropUnaskedStructureImage(summary.pages.back(), pageCount);
                if (pageImages == PageImageStoring::inBackground) dropPageCopies(summary.pages.back());
                written = summary.pages.back().pageImageURL.filename().string();
                succeeded = true;
            } catch (...) {
                const auto error = currentError();
                // A page stopped by the cancel is no failure of the book.
                if (isCancellation(*error) || stop.stop_requested()) throw CancellationError();
                auto issue = pageRenderIssue(pageNumber, pageCount, *error, options_.clock->wallNow());
                logPageFailure(*error, issue, pageNumber, bookId);
                summary.failures.push_back({pageNumber, std::move(issue)});
            }
        }
        // No page is left to take: the worker leaves after this one.
        if (sourceExhausted) release();
        const std::int64_t completed = ++completedPages;
        const std::int64_t limit = governor.currentLimit(succeeded);
        const std::string word = localized(progressWord);
        std::string message = succeeded ? localizedFormat("%lld / %lld %@・現在%lld並列", {completed, pageCount, word, limit})
                                        : localizedFormat("%lld / %lld %@（失敗あり）・現在%lld並列",
                                                          {completed, pageCount, word, limit});
        report(progress, PipelineProgressStage::pages, completed, pageCount, std::move(message));
        return succeeded;
    };

    runGovernedWorkers(workerCount, gate, [&] { return sourceExhausted.load(); }, processNext, *options_.clock, stop);
    if (encodedWhileReading) encodedWhileReading->stageEnded();
    // Their recognition engines are not needed past the pages; the memory
    // they held goes back before the conversion lays the pages out.
    workers.clear();
    returnFreedMemory();

    std::vector<LocalPageAnalysisResult> pages;
    std::vector<LocalPageFailure> failures;
    for (auto& summary : summaries) {
        std::move(summary.pages.begin(), summary.pages.end(), std::back_inserter(pages));
        std::move(summary.failures.begin(), summary.failures.end(), std::back_inserter(failures));
    }
    sortByPage(pages);
    sortByPage(failures);

    if (stop.stop_requested()) throw CancellationError();
    // The conversion lays out its scanned pages from these lines while the
    // chunks are embedded and the images encoded and uploaded.
    if (conversion && failures.empty()) conversion->handOverRecognisedLines(pages);

    auto batch = embedChunks(std::move(pages), std::move(failures), bookId, pageCount, progress, stop);
    batch.characterBoxes = characterBoxes;
    if (batch.pages.empty()) return batch;
    if (!batch.failures.empty() && failedPages == FailedPages::storeNothing) return batch;

    // The manifest names the OCR engine and embedding of the first page.
    const PageAnalysis firstAnalysis = batch.pages.front().analysis;
    std::vector<PageImageArtifact> artifacts;
    std::vector<ReaderPage> readerPages;
    for (auto& page : batch.pages) {
        const auto name = sixDigits(page.pageNumber);
        artifacts.push_back({page.pageNumber, page.analysis.width, page.analysis.height, webpFolder / (name + ".webp")});
        ReaderPage reader;
        reader.id = page.pageNumber;
        reader.bookId = bookId;
        reader.pageNumber = page.pageNumber;
        reader.width = page.analysis.width;
        reader.height = page.analysis.height;
        reader.imageObject = "books/" + bookId + "/pages/" + name + ".webp";
        reader.text = page.appleOCRPage.text;
        reader.ocr.lines = page.appleOCRPage.lines;
        reader.ocr.engine = page.analysis.ocrEngine;
        readerPages.push_back(std::move(reader));
    }

    if (pageImages == PageImageStoring::inBackground) {
        // Said by no progress of its own: the stages after the pages report
        // theirs meanwhile. Fewer encoders while the conversion lays out the
        // pages, more after it; a cancel takes effect between runs.
        const std::int64_t profileConcurrency = processingProfile_.pageConcurrency;
        auto conversionEnded = conversion ? conversion->endedFlag() : nullptr;
        const auto runFolder = workFolder.path() / "run";
        batch.pageImages = std::make_shared<PageImageUpload>(
            std::move(workFolder),
            [this, jpegFolder, runFolder, webpFolder, profileConcurrency, conversionEnded, bookId,
             artifacts = std::move(artifacts), readerPages = std::move(readerPages), firstAnalysis,
             characterBoxes, encodedWhileReading](std::stop_token uploadStop) mutable {
                // Its run in progress ends first: the pages it encoded are
                // not encoded again.
                encodedWhileReading->finish();
                encodePageImagesInRuns(*pageImageEncoder_, jpegFolder, runFolder, webpFolder, profileConcurrency,
                                       conversionEnded, uploadStop);
                // The reader pages are a copy of every page's text and lines:
                // gone once uploaded, not held until the book is stored.
                auto pages = std::move(readerPages);
                readerPages.clear();
                api_->uploadPages(bookId, artifacts, pages, firstAnalysis, uploadStop, characterBoxes.get());
            });
        batch.pageImages->start();
        return batch;
    }
    report(progress, PipelineProgressStage::pages, pageCount, pageCount,
           localized(platformTexts::pageWebPEncodingProgress));
    // Not one encoder a page worker: more buy a second or two of a scanned
    // book and hold a page image each beside the conversion's memory.
    pageImageEncoder_->encodePages(jpegFolder, webpFolder, std::min<std::int64_t>(processingProfile_.pageConcurrency, 12),
                                   false);
    report(progress, PipelineProgressStage::pages, pageCount, pageCount, localized("WebPとOCR manifestをGCSへ直接保存しています"));
    api_->uploadPages(bookId, artifacts, readerPages, firstAnalysis, stop, characterBoxes.get());
    return batch;
}

} // namespace tomelet
