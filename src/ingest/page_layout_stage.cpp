// The page-layout stage: the base document and the OCR pages turned into the
// analyzer's request, its run recorded, and a poor or missing run turned into
// an issue. Only cancellation fails the stage; without a run the document is
// later materialised by rules.
#include "ingest/pdf_ingestor.h"

#include "ingest/page_layout_pictures_ahead.h"
#include "diagnostics/activity_log.h"
#include "diagnostics/pipeline_run_log.h"
#include "diagnostics/processing_event_log.h"
#include "diagnostics/user_facing_message.h"
#include "llm/structured_completion.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"
#include "pagelayout/docling_page_layout_image_renderer.h"
#include "pagelayout/page_layout_prompt.h"
#include "pagelayout/prefetched_page_layout_images.h"
#include "local/local_processing_profile.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <set>

namespace tomelet {

namespace {

// Asks the page layout analyzer for a layout of each page and packs its answer for the steps that
// build the document. assemblePageLayout drives the rest: it makes the input builder from the base
// document's text, lends it to the analyzer along with a page renderer, then logs the finished
// run, judges it and returns it with the builder. Every exception on that path lands in one catch
// block, which either rethrows it as a cancellation or returns an empty run with an issue. A run
// that finished with too many failed pages keeps its layouts and carries an issue beside them.
constexpr const char* kStage = "page-layout";
constexpr const char* kStageLabel = "本文の組み立て";
constexpr const char* kFallbackMessage = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";
// Failed pages named in the finished entry; the count says how many there were.
constexpr std::size_t kLoggedFailedPages = 50;

// Shared by both ways to an issue, too many failed pages and no run at all, so the two differ only
// in target and message. Each call makes a new id, so two issues for the same book stay distinct.
ProcessingIssue pageLayoutStageIssue(const std::string& target, const Error& error) {
    ProcessingIssue issue;
    issue.id = text::lowercased(makeUUID());
    issue.stage = kStage;
    issue.stageLabel = localized(kStageLabel);
    issue.target = target;
    issue.message = userFacingMessage(error, localized(kFallbackMessage));
    issue.canRetry = true;
    issue.canExclude = true;
    issue.occurredAt = iso8601(Clock::shared()->wallNow());
    return issue;
}

// Pages the analyzer took from the cache are in `layouts` too, but were not
// attempted in this run.
std::int64_t freshlyAssembledPages(const DoclingPageLayoutRun& run) {
    // With layouts for pages 1 to 10 and pages 1 to 6 reused, the result is 4.
    const std::set<std::int64_t> reused(run.reusedPages.begin(), run.reusedPages.end());
    return static_cast<std::int64_t>(std::count_if(run.layouts.begin(), run.layouts.end(),
                                                   [&](const auto& layout) { return !reused.contains(layout.page); }));
}

} // namespace

// Judges only the pages tried in this run: cached layouts would otherwise dilute the failure rate,
// and skipped pages count on neither side. Nothing attempted gives no issue.
std::optional<ProcessingIssue> PDFIngestor::pageLayoutIssue(const DoclingPageLayoutRun& run) {
    const auto failed = static_cast<std::int64_t>(run.failures.size());
    const auto attempted = freshlyAssembledPages(run) + failed;
    // Up to three failures are tolerated whatever the size of the run; the quarter takes over from
    // 12 pages, where it is also 3. Without the first case, 3 failures in 11 pages would count as
    // too many, since 11 / 4 rounds down to 2. Of 40 attempted pages, 10 failures pass and 11
    // raise the issue.
    const bool tooMany = attempted <= 11 ? failed > 3 : failed > attempted / 4;
    if (!tooMany) return std::nullopt;
    return pageLayoutStageIssue(std::to_string(failed) + "ページ", TomeletError::pageLayoutIncomplete(failed));
}

void PDFIngestor::logPageLayoutFinished(const DoclingPageLayoutRun& run, const std::string& bookId) {
    std::string failedPages;
    for (std::size_t i = 0; i < run.failures.size() && i < kLoggedFailedPages; ++i) {
        if (i > 0) failedPages += ",";
        failedPages += std::to_string(run.failures[i].page);
    }
    // The assembled count includes the reused pages, unlike the count the issue is judged by.
    TomeletActivityLog::shared().log(run.failures.empty() ? TomeletLogLevel::info : TomeletLogLevel::warning, "ingest",
                                     "page-layout.finished", "Codex page layout assembly finished", bookId,
                                     std::nullopt,
                                     {{"assemble", std::to_string(run.layouts.size())},
                                      {"failed", std::to_string(run.failures.size())},
                                      {"skipped", std::to_string(run.skippedPages.size())},
                                      {"reused", std::to_string(run.reusedPages.size())},
                                      {"failedPages", failedPages}});
}

PDFIngestor::PageLayoutStageResult PDFIngestor::assemblePageLayout(
    const std::string& bookId, const std::string& bookTitle, const std::filesystem::path& sourcePDF,
    const std::filesystem::path& baseDocument, const std::vector<AppleOCRPage>& ocrPages, const Progress& progress,
    std::stop_token stop, const PageCharacterBoxes* characterBoxes, PageLayoutPicturesAhead* picturesAhead) {
    const auto pageCount = static_cast<std::int64_t>(ocrPages.size());
    // Named as the provider this run assembles the text with.
    report(progress, PipelineProgressStage::assembling, 0, pageCount,
           localizedFormat("本文の組み立て：%@で紙面とTesseractの行からページを組み立てています",
                           {llm::displayName(llm::currentBookAnalysisProvider())}));

    std::shared_ptr<const pagelayout::DoclingPageLayoutInputBuilder> builder;
    try {
        if (stop.stop_requested()) throw CancellationError();
        const std::string document = files::readFile(baseDocument);
        builder = std::make_shared<const pagelayout::DoclingPageLayoutInputBuilder>(document, ocrPages, characterBoxes);
        const std::string digest = crypto::sha256Hex(document);

        // Drawn ahead by a thread a core; pages are handed out in ascending
        // order. The pictures drawn since the pages were read are taken when
        // they are of the pages this stage shows; the stage opens the PDF to
        // draw its own only when they are not.
        std::optional<pagelayout::DoclingPageLayoutImageRenderer> renderer;
        std::optional<pagelayout::PrefetchedPageLayoutImages> pictures;
        pagelayout::PrefetchedPageLayoutImages* shown = nullptr;
        if (picturesAhead && picturesAhead->pages() == builder->pagesWithText()) {
            shown = &picturesAhead->pictures();
        } else {
            renderer.emplace(sourcePDF, pagelayout::DoclingPageLayoutImageRenderer::configuredLongEdge());
            const auto cores = static_cast<std::size_t>(activeProcessorCount());
            shown = &pictures.emplace(*renderer, builder->pagesWithText(), cores, kPicturesDrawnAheadPerCore * cores);
        }
        pagelayout::DoclingPageLayoutRequest request;
        request.bookId = bookId;
        request.bookTitle = bookTitle;
        request.builder = builder.get();
        request.baseDocumentSha256 = digest;
        request.pageImages = shown;
        const auto started = Clock::shared()->now();

        // The analyzer's workers call this from their own threads; each report
        // is posted to the main actor as it stands.
        auto run = pageLayoutAnalyzer_->analyzePages(
            request,
            [this, &progress](std::int64_t completed, std::int64_t total, const std::string& message) {
                report(progress, PipelineProgressStage::assembling, completed, total, message);
            },
            stop);

        logPageLayoutFinished(run, bookId);
        if (auto log = PipelineRunLog::current.get()) {
            log->recordPageLayout(run, digest, seconds(Clock::shared()->now() - started),
                                  pagelayout::promptVersion());
        }
        PageLayoutStageResult result;
        result.issue = pageLayoutIssue(run);
        result.summary = DoclingPageLayoutSummary{static_cast<std::int64_t>(run.layouts.size()),
                                                  static_cast<std::int64_t>(run.failures.size()),
                                                  static_cast<std::int64_t>(run.skippedPages.size()),
                                                  static_cast<std::int64_t>(run.reusedPages.size())};
        result.run = std::move(run);
        result.builder = std::move(builder);
        return result;
    } catch (...) {
        const auto error = currentError();
        if (isCancellation(*error) || stop.stop_requested()) throw CancellationError();
        logProcessingEvent(*error, TomeletLogLevel::warning, "ingest", "page-layout.unavailable",
                           "Codex page layout assembly could not run; materialize falls back to rules", bookId,
                           std::nullopt, {});
        PageLayoutStageResult result;
        result.run = DoclingPageLayoutRun::empty();
        result.issue = pageLayoutStageIssue(std::to_string(pageCount) + "ページ", *error);
        result.builder = std::move(builder);
        return result;
    }
}

} // namespace tomelet
