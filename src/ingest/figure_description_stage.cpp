// Stage 5 of the document pipeline tail: the figure candidates reviewed,
// cropped and described by the selected language model, their images stored
// on the backend service. When it can't run or fails, the figures the book
// already had stand (none for an import).
#include "ingest/pdf_ingestor.h"

#include "diagnostics/activity_log.h"
#include "diagnostics/pipeline_run_log.h"
#include "diagnostics/processing_event_log.h"
#include "ingest/document_pipeline_run.h"
#include "ingest/pipeline_issue.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "llm/structured_completion.h"

namespace tomelet {

namespace {

// Counted in graphemes, so the cut never splits a composed character. It bounds only the error
// text of the run log's summary.
constexpr std::size_t kRecordedErrorCharacters = 300;

// Removes the analysis' image folder when it goes out of scope, on every way
// out of the stage once the analysis exists.
class AnalysisFolder {
public:
    explicit AnalysisFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~AnalysisFolder() { files::removeQuietly(folder_); }
    // A copy would remove the same folder a second time, possibly while the other owner still
    // needs its images.
    AnalysisFolder(const AnalysisFolder&) = delete;
    AnalysisFolder& operator=(const AnalysisFolder&) = delete;

private:
    std::filesystem::path folder_;
};

} // namespace

void PDFIngestor::settleFigures(TailRun& run, std::stop_token stop) {
    // Returns before the stage is entered, so neither a stage nor an issue is recorded. A
    // reprocessing that detects no candidates therefore keeps the figures it started with.
    if (run.skipFigureDescription || run.figureCandidates.empty()) {
        run.figures = run.previousFigures;
        return;
    }
    const auto candidates = static_cast<std::int64_t>(run.figureCandidates.size());
    run.tracker.enter("figure-description", "図表説明", "検出した図表 " + std::to_string(candidates) + "件");
    report(run.progress, PipelineProgressStage::figures, run.pageCount, run.pageCount,
           localizedFormat(run.previousBundle ? "%@で図表範囲を最終確認し、再解析しています"
                                              : "%@で図表範囲を最終確認し、説明しています",
                           {llm::displayName(llm::currentBookAnalysisProvider())}));
    // May be null, so both outcomes below test it before recording their summary.
    const auto log = run.tracker.log();
    try {
        const auto analysis = figureAnalyzer_->analyze(run.settledTitle, run.figureCandidates, false, stop);
        // Set up before the upload, so the folder lasts until the images are sent and is also
        // removed when the upload throws. By the time the catch block runs it is already gone.
        const AnalysisFolder folder(analysis.temporaryDirectory);
        const auto references = api_->uploadFigureImages(run.bookId, analysis.images, stop);
        // These fallbacks are only logged. They add no issue, so on their own they don't keep
        // storeDocument from marking the book complete.
        if (!analysis.validationFallbacks.empty()) {
            TomeletActivityLog::shared().log(TomeletLogLevel::warning, "ingest", "figures.validation-fallback",
                                             "Some figures were kept without AI review because responses failed "
                                             "validation",
                                             run.bookId, std::nullopt,
                                             FigureValidationFallback::logMetadata(analysis.validationFallbacks));
        }
        run.figures = applyFigureImageReferences(references, analysis.figures);
        if (log) {
            PipelineRunLog::FigureSummary summary;
            summary.candidates = candidates;
            summary.figures = static_cast<std::int64_t>(run.figures.size());
            summary.validationFallbacks = FigureValidationFallback::figureIdsByStage(analysis.validationFallbacks);
            summary.outcome = "described";
            log->recordFigureSummary(std::move(summary));
        }
    } catch (...) {
        const auto error = currentError();
        // Must come first: a cancelled run has to end here, not be recorded as a failed
        // description and go on to store the document.
        throwIfCancelled(*error, stop);
        if (log) {
            PipelineRunLog::FigureSummary summary;
            summary.candidates = candidates;
            // Counts the figures that stand, not those detected: 12 candidates and 5 earlier
            // figures are recorded as 12 and 5.
            summary.figures = static_cast<std::int64_t>(run.previousFigures.size());
            summary.outcome = "kept-current";
            summary.error = text::graphemePrefix(error->description(), kRecordedErrorCharacters);
            log->recordFigureSummary(std::move(summary));
        }
        // The run goes on, but with an issue in the list storeDocument uploads the document and
        // then reports the failures instead of completing the book.
        run.issues.push_back(makePipelineIssue(run.tracker, *error, true, true));
        logProcessingEvent(*error, TomeletLogLevel::warning, "ingest", "figure-description.kept-current",
                           "Figure description failed; the current figures are kept", run.bookId, std::nullopt, {});
        report(run.progress, PipelineProgressStage::figures, run.pageCount, run.pageCount,
               localized("図表説明を保留し、DoclingDocumentの保存を続けています"));
        // Also replaces new figures already assigned above, should recording their summary have
        // thrown.
        run.figures = run.previousFigures;
    }
}

} // namespace tomelet
