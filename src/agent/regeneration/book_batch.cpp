/*
 * Runs the selected books one after another and keeps the results file that lets a later run
 * resume. runBookBatch leaves out the books the journal reports as completed under the same
 * command key, hands each remaining book to the operation, stamps the result with key and time,
 * and journals it before looking for the stop file. The journal's reader passes over damaged
 * lines, and its writer makes sure that a torn line can't swallow the next record. Totals and exit
 * code are then derived from the status texts in the collected results.
 */
#include "agent/regeneration/book_batch.h"

#include "agent/cli/output.h"
#include "agent/regeneration/book_run_lines.h"
#include "diagnostics/processing_event_log.h"
#include "model/json_writer.h"
#include "model/tomelet_agent_error.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tomelet::TomeletAgentCLI {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so a failing close (a delayed write error) is reported.
    void close(const std::string& path) {
        int fd = fd_;
        // Cleared before the call, so the destructor can't close the same descriptor number a
        // second time when this throws.
        fd_ = -1;
        // EINTR neither throws nor leads to a retry: on Linux the descriptor is already released
        // by then, and its number may belong to another open file.
        if (::close(fd) != 0 && errno != EINTR) throw PosixError(errno, "close " + path);
    }

private:
    int fd_;
};

// Returns an empty string both for a missing file and for an empty one; only `missing` tells them
// apart. Every other open or read error throws.
std::string readWhole(const fs::path& path, bool& missing) {
    missing = false;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT) {
            missing = true;
            return {};
        }
        throw PosixError(errno, "open " + path.string());
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal arrived before any data did, so the same read is repeated.
            if (errno == EINTR) continue;
            throw PosixError(errno, "read " + path.string());
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// Looks at the name itself without following a symbolic link, so a link whose target is gone still
// counts as existing. A lookup error is swallowed instead of thrown.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

// The non-pretty form keeps a record on one line, which the line-by-line reader in
// completedBookIds depends on.
std::string BookRegenerationJournal::encodeLine(const BookRegenerationResult& result) {
    return json::write(result.toJSON(), json::WriteOptions{.pretty = false, .escapeSlashes = false});
}

// Later lines overwrite earlier ones in `latest`, so the newest outcome decides: a book logged as
// "completed" and later as "failed" under the same key is not in the set and runs again.
std::set<std::string> BookRegenerationJournal::completedBookIds(const std::string& commandKey) const {
    bool missing = false;
    const std::string content = readWhole(fileURL_, missing);
    std::map<std::string, std::string> latest;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // The last line may lack its line feed; it then reaches to the end of the content, and
        // `start` moves past the size, which ends the loop.
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            auto result = json::decode<BookRegenerationResult>(line);
            // The whole key must match, so a "relayout --dry-run" line never makes a real
            // "relayout" skip the book. A result without a command can't be attributed and is
            // passed over too.
            if (!result.command || *result.command != commandKey) continue;
            latest[result.bookId] = result.status;
        } catch (const Error&) {
            // A torn or foreign line says nothing about any book.
        } catch (const std::exception&) {
        }
    }
    std::set<std::string> completed;
    for (const auto& [bookId, status] : latest) {
        if (status == "completed") completed.insert(bookId);
    }
    return completed;
}

void BookRegenerationJournal::append(const BookRegenerationResult& result) const {
    std::string line = encodeLine(result) + "\n";
    const std::string path = fileURL_.string();
    if (!fileExists(fileURL_)) {
        std::error_code error;
        fs::create_directories(fileURL_.parent_path(), error);
        if (error) throw PosixError(error.value(), "create folder " + fileURL_.parent_path().string());
        // There is no O_TRUNC or O_EXCL: if another run creates the file after the check above,
        // its lines stay and this open still succeeds. The mode only matters when the file is
        // really created.
        Descriptor created(::open(fileURL_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (created.get() < 0) throw TomeletAgentError::invalidArguments("Cannot create " + path);
    }
    // O_APPEND: a line of another run appending at the same moment never
    // overwrites this one.
    Descriptor file(::open(fileURL_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (file.get() < 0) throw PosixError(errno, "open " + path);
    // The size is needed to find the last byte. The offset left behind has no effect on the write,
    // since O_APPEND puts that at the end of the file anyway.
    const off_t size = ::lseek(file.get(), 0, SEEK_END);
    if (size < 0) throw PosixError(errno, "seek " + path);
    if (size > 0) {
        char last = 0;
        ssize_t n;
        do {
            n = ::pread(file.get(), &last, 1, size - 1);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw PosixError(errno, "read " + path);
        // Any other last byte means a torn line. If the file ends in {"boo, the new record still
        // starts on its own line and only the torn one is lost. An extra line feed does no harm,
        // because the reader skips empty lines.
        if (n == 0 || last != '\n') line.insert(line.begin(), '\n');
    }
    writeAll(file.get(), line);
    // Flushed before returning, so runBookBatch starts the next book only after this one's line
    // has been synced.
    if (::fsync(file.get()) != 0) throw PosixError(errno, "fsync " + path);
    file.close(path);
}

// A status other than the three named ones raises only `total`, so the three counts can add up to
// less than it.
BookRegenerationSummary summarizeResults(std::vector<BookRegenerationResult> results,
                                         const std::optional<std::vector<std::string>>& remaining) {
    BookRegenerationSummary summary;
    summary.total = static_cast<std::int64_t>(results.size());
    for (const auto& result : results) {
        if (result.status == "completed") ++summary.completed;
        else if (result.status == "needs-review") ++summary.needsReview;
        else if (result.status == "failed") ++summary.failed;
        if (result.pageLayout) {
            summary.pagesAssembledByCodex += result.pageLayout->pagesAssembledByCodex;
            summary.pagesFailedPageLayout += result.pageLayout->pagesFailed;
        }
    }
    // Moved only after the loop above has read the results.
    summary.books = std::move(results);
    summary.stopped = remaining.has_value();
    if (remaining) summary.remainingBookIds = *remaining;
    return summary;
}

BookRegenerationSummary runBookBatch(const std::vector<Book>& books, const BooksCommandOptions& options,
                                     const BookOperation& operation, Clock& clock,
                                     const DiagnosticSink& diagnostic, std::stop_token stop) {
    // A file that is already there would end the run after its first book, since the check in the
    // loop comes after each one.
    if (options.stopFile && fileExists(*options.stopFile))
        throw TomeletAgentError::invalidArguments("The stop file already exists. Remove it before starting: " +
                                                  options.stopFile->string());
    std::optional<BookRegenerationJournal> journal;
    if (options.resultsFile) journal.emplace(*options.resultsFile);
    const std::string key = options.commandKey();

    // Pointers into `books`, which must stay alive and unchanged until the run returns.
    std::vector<const Book*> toRun;
    // Without --resume the journal is only appended to, never read, so books completed earlier run
    // again.
    if (options.resume && journal) {
        const auto completed = journal->completedBookIds(key);
        for (const auto& book : books) {
            if (completed.count(book.id)) {
                diagnostic(skippedAsCompletedLine(book.title, book.id));
            } else {
                toRun.push_back(&book);
            }
        }
    } else {
        for (const auto& book : books) toRun.push_back(&book);
    }

    std::vector<BookRegenerationResult> results;
    for (std::size_t i = 0; i < toRun.size(); ++i) {
        // An interrupted run starts no further book: each would be cancelled
        // at once, and a live one reported to the backend as failed.
        if (stop.stop_requested()) throw CancellationError();
        // Counts only the books that run: with five selected and two skipped, the first prefix is
        // "[1/3]".
        const std::string prefix = "[" + std::to_string(i + 1) + "/" + std::to_string(toRun.size()) + "]";
        BookRegenerationResult result = operation(*toRun[i], prefix);
        // Set before the append, because completedBookIds ignores lines that carry no command. It
        // replaces whatever the operation put there.
        result.command = key;
        result.finishedAt = clock.wallNow();
        // Must come before the move below, which leaves `result` without its contents.
        if (journal) journal->append(result);
        results.push_back(std::move(result));
        if (options.stopFile && fileExists(*options.stopFile)) {
            std::vector<std::string> remaining;
            // The current book is done, so the rest starts at i + 1: stopping after the second of
            // four books leaves the third and fourth.
            for (std::size_t j = i + 1; j < toRun.size(); ++j) remaining.push_back(toRun[j]->id);
            diagnostic(stoppedByStopFileLine(static_cast<std::int64_t>(remaining.size())));
            std::error_code ignored;
            // Removed so that the next start isn't refused by the check at the top. A failed
            // removal doesn't cost the run its summary.
            fs::remove(*options.stopFile, ignored);
            return summarizeResults(std::move(results), remaining);
        }
    }
    return summarizeResults(std::move(results));
}

void logRegenerationResult(const BookRegenerationResult& result, const std::string& word, const std::string& message,
                           const Error* error, TomeletActivityLog& activityLog) {
    const std::string event = "books." + word + "." + result.status;
    // Both "needs-review" and "failed" are logged as warnings.
    const TomeletLogLevel level = result.status == "completed" ? TomeletLogLevel::info : TomeletLogLevel::warning;
    const LogMetadata metadata{{"issues", std::to_string(result.issues.size())}};
    try {
        if (error) {
            logProcessingEvent(*error, level, "cli", event, message, result.bookId, std::nullopt, metadata,
                               activityLog);
        } else {
            activityLog.log(level, "cli", event, message, result.bookId, std::nullopt, metadata);
        }
    } catch (...) {
        // The log is a record of the run, never a reason to end it.
    }
}

int batchExitCode(const BookRegenerationSummary& summary) {
    // A run without any books, or with only unlisted statuses, counts as success.
    return summary.failed > 0 || summary.needsReview > 0 ? kExitFailure : kExitSuccess;
}

} // namespace tomelet::TomeletAgentCLI
