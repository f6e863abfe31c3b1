// What every `books` flow does around one book's stage: the start line, the
// book's progress reporter, the timing, the result record and line, and the
// activity-log entry.
#pragma once

#include "agent/cli/records.h"
#include "agent/regeneration/book_run_lines.h"
#include "agent/regeneration/progress_reporter.h"
#include "diagnostics/activity_log.h"
#include "ingest/pdf_ingestor.h"
#include "model/book.h"
#include "model/processing_results.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/main_actor.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {
class TomeletContentRepository;
}

namespace tomelet::TomeletAgentCLI {

// The collaborators a run's books share.
struct RegenerationServices {
    TomeletContentRepository& repository;
    TomeletActivityLog& activityLog;
    // Where the progress of the processing code is written from.
    MainActor& mainActor;
    std::shared_ptr<Clock> clock = Clock::shared();
    std::stop_token stop{};
};

class BookRunFrame {
public:
    // Writes "<prefix> <title> [<id>] …" of `work` and starts the clock.
    BookRunFrame(std::string prefix, Book book, RegenerationServices& services, BookRunWork work);

    const Book& book() const { return book_; }
    const std::string& prefix() const { return prefix_; }
    // For the pipeline, which already hands each call to the main actor.
    PDFIngestor::Progress pipelineProgress() const;
    // For a re-run tool, which reports from its own thread.
    RegenerationProgress& toolProgress() { return toolProgress_; }

    // A "tomelet: " line of the book, after every progress line posted so far.
    void diagnostic(const std::string& text) const;

    BookRegenerationResult success(std::string status, bool saved, std::vector<std::string> issues,
                                   std::optional<DoclingPageLayoutSummary> pageLayout = std::nullopt,
                                   std::optional<std::string> outputDirectory = std::nullopt) const;
    // "failed" with the error's description as the one issue.
    BookRegenerationResult failure(const Error& error,
                                   std::optional<std::string> outputDirectory = std::nullopt) const;

    // Writes the result line and the activity-log entry; returns the record.
    BookRegenerationResult finish(BookRegenerationResult result, const std::string& word, const std::string& message,
                                  const Error* error = nullptr) const;

    // After a committed bundle: the book's cached figure images dropped and
    // the new document fetched into the local document cache. Never fails.
    void refreshLocalCopy() const;

private:
    std::string prefix_;
    Book book_;
    RegenerationServices& services_;
    std::shared_ptr<RegenerationProgressReporter> reporter_;
    MainActorRegenerationProgress toolProgress_;
    TimePoint started_;
};

// "<stage label>: <message>" of each issue, in order.
std::vector<std::string> issueTexts(const std::vector<ProcessingIssue>& issues);

} // namespace tomelet::TomeletAgentCLI
