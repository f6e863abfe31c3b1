#include "agent/regeneration/book_run_frame.h"

#include "agent/regeneration/book_batch.h"
#include "agent/cli/output.h"
#include "library/tomelet_content_repository.h"
#include "platform/core/english_text.h"

#include <cmath>

namespace tomelet::TomeletAgentCLI {

BookRunFrame::BookRunFrame(std::string prefix, Book book, RegenerationServices& services,
                           BookRunWork work)
    : prefix_(std::move(prefix)),
      book_(std::move(book)),
      services_(services),
      reporter_(std::make_shared<RegenerationProgressReporter>(prefix_, services.mainActor.clock())),
      toolProgress_(reporter_, services.mainActor),
      started_(services.clock->now()) {
    writeDiagnostic(prefix_ + " " + bookRunStartLine(work, book_.title, book_.id));
}

PDFIngestor::Progress BookRunFrame::pipelineProgress() const {
    return [reporter = reporter_](std::int64_t completed, std::int64_t total, const std::string& message) {
        reporter->report(completed, total, message);
    };
}

void BookRunFrame::diagnostic(const std::string& text) const {
    awaitPostedReports(services_.mainActor);
    writeDiagnostic(text);
}

BookRegenerationResult BookRunFrame::success(std::string status, bool saved, std::vector<std::string> issues,
                                             std::optional<DoclingPageLayoutSummary> pageLayout,
                                             std::optional<std::string> outputDirectory) const {
    BookRegenerationResult result;
    result.bookId = book_.id;
    result.title = book_.title;
    result.status = std::move(status);
    result.doclingDocumentSaved = saved;
    // An issue is one line in the result line, the journal and the summary,
    // whatever its source wrote (a child's standard error, for one).
    for (auto& issue : issues) issue = oneLine(issue);
    result.issues = std::move(issues);
    // Whole seconds, halves away from zero.
    result.seconds = std::round(std::chrono::duration<double>(services_.clock->now() - started_).count());
    result.pageLayout = std::move(pageLayout);
    result.outputDirectory = std::move(outputDirectory);
    return result;
}

BookRegenerationResult BookRunFrame::failure(const Error& error, std::optional<std::string> outputDirectory) const {
    return success("failed", false, {englishFailureText(error)}, std::nullopt, std::move(outputDirectory));
}

BookRegenerationResult BookRunFrame::finish(BookRegenerationResult result, const std::string& word,
                                            const std::string& message, const Error* error) const {
    std::string line = prefix_ + " " + book_.title + ": " + result.status;
    if (!result.issues.empty()) {
        line += " — ";
        for (std::size_t i = 0; i < result.issues.size(); ++i) {
            if (i > 0) line += " / ";
            line += result.issues[i];
        }
    }
    diagnostic(line);
    logRegenerationResult(result, word, message, error, services_.activityLog);
    return result;
}

void BookRunFrame::refreshLocalCopy() const {
    try {
        services_.repository.stores().figureCache.removeImages(book_.id);
        services_.repository.stores().documentCache.doclingDocument(book_.id, services_.repository.api(),
                                                                   services_.stop);
    } catch (...) {
        // The local copy catches up the next time the book is read.
    }
}

std::vector<std::string> issueTexts(const std::vector<ProcessingIssue>& issues) {
    std::vector<std::string> texts;
    // English in every locale, like the command line's failure lines.
    for (const auto& issue : issues) {
        // A provider that could not be reached is named, as the window's review names it: the
        // connection error alone reads as if the internet were down.
        if (issue.stage == "provider-readiness" && !issue.target.empty()) {
            texts.push_back(englishText(issue.stageLabel) + ": " +
                            englishFormat("%@に接続できませんでした。起動しているかと、設定の接続先を確認してください。",
                                          {issue.target}) +
                            " (" + englishText(issue.message) + ")");
            continue;
        }
        texts.push_back(englishText(issue.stageLabel) + ": " + englishText(issue.message));
    }
    return texts;
}

} // namespace tomelet::TomeletAgentCLI
