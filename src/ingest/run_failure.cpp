// The one way a failed step of an import or reprocessing ends: the tracker's
// stage becomes one issue, logged and reported to the backend service, and
// the run returns it as its outcome. A cancelled run reports nothing.
#include "ingest/pdf_ingestor.h"

#include "diagnostics/processing_event_log.h"
#include "ingest/pipeline_issue.h"
#include "offline/source_pdf_cache.h"

namespace tomelet {

void PDFIngestor::logStageFailure(const Error& error, const std::string& stage, const std::string& target,
                                  const std::string& bookId) {
    logProcessingEvent(error, TomeletLogLevel::error, "ingest", stage + ".failed",
                       "Processing failed; the original error is kept for diagnosis", bookId, std::nullopt,
                       {{"stage", stage}, {"target", target}});
}

ProcessingOutcome PDFIngestor::reportRunFailure(const Error& error, const ProcessingStageTracker& tracker,
                                                const std::string& bookId, bool canRetry, std::stop_token stop) {
    auto issue = makePipelineIssue(tracker, error, canRetry, false);
    logStageFailure(error, tracker.stage(), tracker.target(), bookId);
    api_->reportProcessingFailures(bookId, {issue}, stop);
    ProcessingOutcome outcome;
    outcome.bookId = bookId;
    outcome.issues = {std::move(issue)};
    outcome.doclingDocumentAvailable = tracker.documentSaved();
    return outcome;
}

void PDFIngestor::restoreStatusAfterStoppedRetry(const std::string& bookId, const std::string& stage) noexcept {
    // The retry marked the book as processing; the issues it had before are
    // still stored. Tokens of their own: the stop that brought us here must
    // not cut the restoration short.
    try {
        const auto issues = processingIssues(api_->fetchBook(bookId, std::stop_token{}));
        if (issues.empty())
            api_->resolveProcessingStage(bookId, stage, std::stop_token{});
        else
            api_->reportProcessingFailures(bookId, issues, std::stop_token{});
    } catch (...) {
        logProcessingEvent(*currentError(), TomeletLogLevel::warning, "ingest", "reprocess.status-restore-failed",
                           "The stopped reprocessing could not restore the book's status", bookId, std::nullopt,
                           {{"stage", stage}});
    }
}

ProcessingOutcome PDFIngestor::failReprocess(const Error& error, const ProcessingStageTracker& tracker,
                                             const std::string& bookId, std::stop_token stop) {
    // A reprocessing the user stopped is no fault of the book: nothing is
    // reported, so a ready book doesn't turn failed, and the caller hears the
    // cancellation, whatever step it cut short.
    if (stop.stop_requested()) {
        restoreStatusAfterStoppedRetry(bookId, tracker.stage());
        throw CancellationError();
    }
    return reportRunFailure(error, tracker, bookId, true, stop);
}

ProcessingOutcome PDFIngestor::failImport(const Error& error, const ProcessingStageTracker& tracker,
                                          const std::string& bookId, bool canRetry, std::stop_token stop) {
    if (stop.stop_requested()) {
        // The half-made book goes, whatever failed. The deletion must not be
        // stopped by the very cancellation that asks for it, so it gets a
        // token of its own.
        try {
            api_->deleteBook(bookId, std::stop_token{});
        } catch (...) {
            throw ImportCancellationCleanupError(bookId, currentError()->description());
        }
        // What the run kept of the book on this computer goes with it.
        SourcePDFCache::shared().removeBook(bookId);
        pageLayoutAnalyzer_->discardCachedLayouts(bookId);
        throw CancellationError();
    }
    try {
        return reportRunFailure(error, tracker, bookId, canRetry, stop);
    } catch (...) {
        // The caller would otherwise lose the book it now owns: a retry
        // would import a second copy and this one would stay orphaned.
        throw ImportFailureReportError(bookId, currentError());
    }
}

} // namespace tomelet
