// The one runner of every `books` subcommand: the selected books one after
// another through the flow's per-book operation, each finished book appended
// to the optional results journal, books an earlier run completed skipped on
// --resume, and a stop file looked for between books.
#pragma once

#include "agent/cli/output.h"
#include "agent/cli/records.h"
#include "agent/regeneration/books_command_options.h"
#include "diagnostics/activity_log.h"
#include "model/book.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"

#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::TomeletAgentCLI {

// One book's work: never throws; a failure is a result with status "failed".
// `prefix` is the book's position among the books that run, "[i/n]".
using BookOperation = std::function<BookRegenerationResult(const Book& book, const std::string& prefix)>;
// Where "tomelet: " lines go (standard error in the command line).
using DiagnosticSink = std::function<void(std::string_view text)>;

// The results file of --results: one compact JSON result per line, only
// ever appended to, so lines of many runs and subcommands accumulate.
class BookRegenerationJournal {
public:
    explicit BookRegenerationJournal(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}
    const std::filesystem::path& fileURL() const { return fileURL_; }

    // The books whose latest line for `commandKey` says "completed"; empty
    // when there is no file. Lines that don't read as a result, or belong to
    // another key, are passed over. Throws the read error.
    std::set<std::string> completedBookIds(const std::string& commandKey) const;
    // Appends the result's line, starting a line of its own when the file's
    // last line lacks its line feed, and flushes it to the disk. A missing
    // file is created (0600) with its folders; "Cannot create <path>" when
    // that fails. Throws the file errors.
    void append(const BookRegenerationResult& result) const;

    // The result as one journal line, without the line feed.
    static std::string encodeLine(const BookRegenerationResult& result);

private:
    std::filesystem::path fileURL_;
};

// The totals of the results, in run order; `remaining` marks a run the stop
// file ended (also with nothing left).
BookRegenerationSummary summarizeResults(std::vector<BookRegenerationResult> results,
                                         const std::optional<std::vector<std::string>>& remaining = std::nullopt);

// Runs the books. Throws before any book when the stop file already exists
// or the journal can't be read, and after a book when its line can't be
// appended (the results so far are lost to the output, kept in the journal).
// Once `stop` is requested (an interrupt) no further book starts:
// CancellationError after the book in progress, which is journaled.
BookRegenerationSummary runBookBatch(const std::vector<Book>& books, const BooksCommandOptions& options,
                                     const BookOperation& operation, Clock& clock = *Clock::shared(),
                                     const DiagnosticSink& diagnostic = writeDiagnostic, std::stop_token stop = {});

// The activity-log entry "books.<word>.<status>" of a finished book; with an
// error it carries the error's diagnostics. Never fails.
void logRegenerationResult(const BookRegenerationResult& result, const std::string& word, const std::string& message,
                           const Error* error, TomeletActivityLog& activityLog);

// 1 when a book failed or needs review, else 0 (a stopped run too).
int batchExitCode(const BookRegenerationSummary& summary);

} // namespace tomelet::TomeletAgentCLI
