// The one way a failed step of an import or reprocessing ends: the tracker's
// stage becomes one issue, logged and reported to the backend service, and
// the run returns it as its outcome.
#include "ingest/pdf_ingestor.h"

#include "diagnostics/processing_event_log.h"
#include "ingest/pipeline_issue.h"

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
    // A cancelled reprocessing still reports why it stopped; the report gets a
    // token of its own (the request's time-out still bounds it).
    api_->reportProcessingFailures(bookId, {issue}, stop.stop_requested() ? std::stop_token{} : stop);
    ProcessingOutcome outcome;
    outcome.bookId = bookId;
    outcome.issues = {std::move(issue)};
    outcome.doclingDocumentAvailable = tracker.documentSaved();
    return outcome;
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
