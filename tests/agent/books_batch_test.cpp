// The batch runner of the `books` subcommands with a test operation in place
// of a flow: journal, resume, stop file, prefixes and the summary.
#include "agent/regeneration/book_batch.h"

#include "model/tomelet_agent_error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tomelet::TomeletAgentCLI {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Builds books whose title follows from the id, so id "1" becomes "Title 1" and the skip line can
// be predicted as "skip Title 1 [1]". Other fields keep their defaults.
std::vector<Book> booksNamed(std::vector<std::string> ids) {
    std::vector<Book> books;
    for (auto& id : ids) {
        Book book;
        book.id = id;
        book.title = "Title " + id;
        books.push_back(std::move(book));
    }
    return books;
}

// Takes the status as free text, without checking it, so a test can also pass one that the summary
// has no counter for, such as "odd".
BookRegenerationResult resultOf(const Book& book, std::string status) {
    BookRegenerationResult result;
    result.bookId = book.id;
    result.title = book.title;
    result.status = std::move(status);
    return result;
}

// Reads in binary so that line feeds are compared exactly as they are on disk. A file that can't
// be opened gives an empty string.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Parses strictly: a blank or broken line throws and fails the test. Use it just for journals that
// the runner wrote whole, not for the hand-made one with damaged lines.
std::vector<nlohmann::json> journalLines(const fs::path& path) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Runs the books, recording which ran with which prefix and every line the
// runner wrote; `during` runs inside the operation of a book.
struct BatchRun {
    // Filled at the start of each operation, so skipped books never appear here.
    std::vector<std::pair<std::string, std::string>> ran;  // id, prefix
    std::vector<std::string> lines;
    BookRegenerationSummary summary;

    // Runs the whole batch inside the constructor. Without a status function each book ends as
    // "completed". If the runner throws, no BatchRun object exists afterwards, so a test that
    // needs the recorded books after an exception has to call runBookBatch itself.
    BatchRun(const std::vector<Book>& books, const BooksCommandOptions& options,
        const std::function<std::string(const Book&)>& status = {},
        const std::function<void(const Book&)>& during = {}) {
        ManualClock clock;
        summary = runBookBatch(
            books, options,
            [&](const Book& book, const std::string& prefix) {
                ran.emplace_back(book.id, prefix);
                // Called before the result is returned, so a stop file made here appears while its
                // book is still in progress.
                if (during) during(book);
                return resultOf(book, status ? status(book) : "completed");
            },
            clock, [&](std::string_view text) { lines.emplace_back(text); });
    }
    std::vector<std::string> ranIds() const {
        std::vector<std::string> ids;
        for (const auto& [id, prefix] : ran) ids.push_back(id);
        return ids;
    }
};

TEST(BookBatch, StopFileMadeDuringABookStopsBeforeTheNextAndResumeRunsTheRest) {
    TemporaryDirectory dir;
    BooksCommandOptions options{.subcommand = "relayout", .all = true};
    options.resultsFile = dir / "results.ndjson";
    options.stopFile = dir / "stop";
    const auto books = booksNamed({"1", "2", "3", "4", "5"});

    // Book 3 creates the stop file while it runs. It still finishes and is journaled, and the stop
    // takes effect before book 4.
    BatchRun first(books, options, {}, [&](const Book& book) {
        if (book.id == "3") std::ofstream(*options.stopFile) << "any content";
    });
    EXPECT_EQ(first.ranIds(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(first.summary.stopped);
    EXPECT_EQ(first.summary.remainingBookIds, (std::vector<std::string>{"4", "5"}));
    // The total covers the books that ran, not the five that were asked for; 4 and 5 are listed as
    // remaining instead.
    EXPECT_EQ(first.summary.total, 3);
    EXPECT_EQ(first.lines,
              std::vector<std::string>{"停止用ファイルがあるため、残り2冊を始めずに止めます（--resume で続きから再開できます）"});
    // The runner removes the stop file once it has obeyed it. The resumed run below relies on
    // this, as it uses the same options and a stop file present at the start is refused.
    EXPECT_FALSE(fs::exists(*options.stopFile));
    const auto journaled = journalLines(*options.resultsFile);
    // An assertion that ends the test, because the next lines index the third entry.
    ASSERT_EQ(journaled.size(), 3u);
    EXPECT_EQ(journaled[2]["bookId"], "3");
    EXPECT_EQ(journaled[2]["command"], "relayout");
    EXPECT_TRUE(journaled[2].contains("finishedAt"));

    options.resume = true;
    BatchRun resumed(books, options);
    // The prefix counts the books left to run, not the whole selection: with three of five
    // skipped, book 4 is "[1/2]" and not "[4/5]".
    EXPECT_EQ(resumed.ran, (std::vector<std::pair<std::string, std::string>>{{"4", "[1/2]"}, {"5", "[2/2]"}}));
    EXPECT_EQ(resumed.lines, (std::vector<std::string>{"skip Title 1 [1]: 前回の結果で完了済みです",
                                                       "skip Title 2 [2]: 前回の結果で完了済みです",
                                                       "skip Title 3 [3]: 前回の結果で完了済みです"}));
    EXPECT_FALSE(resumed.summary.stopped);
    // Resuming appends to the journal: three earlier lines plus two new ones, and none for the
    // skipped books.
    EXPECT_EQ(journalLines(*options.resultsFile).size(), 5u);
}

// The stop file is also looked for after the last book. The run then counts as stopped with
// nothing remaining, so an empty remaining list does not by itself mean an unstopped run.
TEST(BookBatch, StopFileMadeDuringTheLastBookStillStops) {
    TemporaryDirectory dir;
    BooksCommandOptions options{.subcommand = "reembed", .all = true};
    options.stopFile = dir / "stop";
    BatchRun run(booksNamed({"1", "2"}), options, {}, [&](const Book& book) {
        if (book.id == "2") std::ofstream(*options.stopFile) << "";
    });
    EXPECT_TRUE(run.summary.stopped);
    EXPECT_TRUE(run.summary.remainingBookIds.empty());
    EXPECT_EQ(run.lines.back(), "停止用ファイルがあるため、残り0冊を始めずに止めます（--resume で続きから再開できます）");
    EXPECT_FALSE(fs::exists(*options.stopFile));
    // Being stopped is no failure: both books completed, so the exit code stays 0.
    EXPECT_EQ(batchExitCode(run.summary), 0);
}

TEST(BookBatch, AStopFileAlreadyThereEndsTheRunBeforeAnything) {
    TemporaryDirectory dir;
    BooksCommandOptions options{.subcommand = "regenerate", .all = true};
    options.stopFile = dir / "stop";
    options.resultsFile = dir / "journal" / "results.ndjson";
    std::ofstream(*options.stopFile) << "";
    // Caught by hand instead of with EXPECT_THROW, because the message and the usage-error flag
    // are checked too.
    try {
        BatchRun run(booksNamed({"1"}), options);
        FAIL() << "ran";
    } catch (const TomeletAgentError& error) {
        EXPECT_EQ(error.description(),
                  "The stop file already exists. Remove it before starting: " + options.stopFile->string());
        EXPECT_TRUE(error.isUsageError());
    }
    // A refused run leaves the stop file in place, unlike a run that stops because of it. The
    // journal folder is not created either, so the refusal has to come before the journal is
    // prepared.
    EXPECT_TRUE(fs::exists(*options.stopFile));
    EXPECT_FALSE(fs::exists(dir / "journal"));
}

// The seeded journal sets one trap per book: a completed and later failed, b completed under the
// dry-run key, c completed after an unreadable line and a blank one, d completed on the
// unterminated last line, and e has no line.
TEST(BookBatch, ResumeSkipsOnlyBooksWhoseLatestLineForTheSameKeyIsCompleted) {
    TemporaryDirectory dir;
    const auto journal = dir / "results.ndjson";
    // The last line lacks its line feed, as after a crash mid-write.
    std::ofstream(journal)
        << R"({"bookId":"a","title":"A","status":"completed","doclingDocumentSaved":true,"issues":[],"seconds":1,"command":"relayout"})"
        << "\n"
        << R"({"bookId":"a","title":"A","status":"failed","doclingDocumentSaved":false,"issues":["x"],"seconds":1,"command":"relayout"})"
        << "\n"
        << R"({"bookId":"b","title":"B","status":"completed","doclingDocumentSaved":false,"issues":[],"seconds":1,"command":"relayout --dry-run"})"
        << "\nnot json at all\n\n"
        << R"({"bookId":"c","title":"C","status":"completed","doclingDocumentSaved":true,"issues":[],"seconds":1,"command":"relayout"})"
        << "\n"
        << R"({"bookId":"d","title":"D","status":"completed","doclingDocumentSaved":true,"issues":[],"seconds":1,"command":"relayout"})";
    BooksCommandOptions options{.subcommand = "relayout", .all = true, .resultsFile = journal, .resume = true};

    // For "relayout" the later failure removes a, and b belongs to another key, which leaves c and
    // d. Unreadable lines are passed over without an error.
    EXPECT_EQ(BookRegenerationJournal(journal).completedBookIds("relayout"), (std::set<std::string>{"c", "d"}));
    EXPECT_EQ(BookRegenerationJournal(journal).completedBookIds("relayout --dry-run"), std::set<std::string>{"b"});
    // A journal that does not exist yet reads as no completed books, so a first run can already
    // ask for resuming.
    EXPECT_TRUE(BookRegenerationJournal(dir / "missing.ndjson").completedBookIds("relayout").empty());

    // Only a, b and e run, numbered out of three. The needs-review result of b is enough to turn
    // the exit code into 1.
    BatchRun run(booksNamed({"a", "b", "c", "d", "e"}), options,
            [](const Book& book) { return book.id == "b" ? "needs-review" : "completed"; });
    EXPECT_EQ(run.ran, (std::vector<std::pair<std::string, std::string>>{{"a", "[1/3]"}, {"b", "[2/3]"}, {"e", "[3/3]"}}));
    EXPECT_EQ(batchExitCode(run.summary), 1);
    // The torn last line got its line feed: every line reads on its own.
    const std::string text = readText(journal);
    EXPECT_NE(text.find("\"relayout\"}\n{"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // Now a counts again because its newest line is completed, while b is absent as needs-review.
    // If the first new line had been joined to the unterminated line of d, neither would parse and
    // both a and d would be missing.
    EXPECT_EQ(BookRegenerationJournal(journal).completedBookIds("relayout"),
              (std::set<std::string>{"a", "c", "d", "e"}));
}

TEST(BookBatch, AJournalInAMissingFolderIsCreatedPrivate) {
    TemporaryDirectory dir;
    BooksCommandOptions options{.subcommand = "refigure", .all = true};
    // Setting the output directory is what makes this a dry run here, and the journal records it
    // under "refigure --dry-run", apart from real runs.
    options.dryRunOutputDirectory = "out";
    options.resultsFile = dir / "new" / "deeper" / "results.ndjson";
    BatchRun run(booksNamed({"x/y"}), options, [](const Book&) { return "failed"; });
    const auto lines = journalLines(*options.resultsFile);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["command"], "refigure --dry-run");
    EXPECT_EQ(lines[0]["bookId"], "x/y");  // slashes stay as they are
    // Checked on the raw text as well, since a JSON parser would turn an escaped slash back into a
    // plain one and hide the difference.
    EXPECT_NE(readText(*options.resultsFile).find("\"x/y\""), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(options.resultsFile->c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(batchExitCode(run.summary), 1);
}

// The stop request arrives inside book 2. That book still returns its result and gets its journal
// line, then the runner throws CancellationError instead of starting book 3 or returning a
// summary.
TEST(BookBatch, AnInterruptStartsNoFurtherBookButJournalsTheOneInProgress) {
    TemporaryDirectory dir;
    BooksCommandOptions options{.subcommand = "regenerate", .all = true};
    options.resultsFile = dir / "results.ndjson";
    std::stop_source interrupt;
    std::vector<std::string> ran;
    ManualClock clock;
    EXPECT_THROW(runBookBatch(
                     booksNamed({"1", "2", "3"}), options,
                     [&](const Book& book, const std::string&) {
                         ran.push_back(book.id);
                         if (book.id == "2") interrupt.request_stop();
                         return resultOf(book, "completed");
                     },
                     clock, [](std::string_view) {}, interrupt.get_token()),
                 CancellationError);
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(journalLines(*options.resultsFile).size(), 2u);
}

TEST(BookBatch, SummaryCountsStatusesAndPageLayouts) {
    auto withLayout = [](std::string status, std::int64_t assembled, std::int64_t failed) {
        BookRegenerationResult result;
        result.status = std::move(status);
        result.pageLayout = DoclingPageLayoutSummary{.pagesAssembledByCodex = assembled, .pagesFailed = failed};
        return result;
    };
    // The total is 4 but the three status counters add up to 3, because "odd" is counted in the
    // total alone. Page counts are summed over the results that carry a layout: 10 + 3 = 13
    // assembled and 1 + 5 = 6 failed.
    auto summary = summarizeResults({withLayout("completed", 10, 1), withLayout("needs-review", 3, 5),
                                     resultOf(Book{}, "failed"), resultOf(Book{}, "odd")});
    EXPECT_EQ(summary.total, 4);
    EXPECT_EQ(summary.completed, 1);
    EXPECT_EQ(summary.needsReview, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.pagesAssembledByCodex, 13);
    EXPECT_EQ(summary.pagesFailedPageLayout, 6);
    EXPECT_FALSE(summary.stopped);

    // The exit code depends on the statuses and not on the stop: 0 when every book completed, or
    // when there were none, and 1 as soon as one did not.
    const struct {
        std::vector<std::string> statuses;
        bool stopped;
        int exitCode;
    } cases[] = {
        {{"completed", "completed"}, false, 0},
        {{"completed", "completed"}, true, 0},
        {{}, false, 0},
        {{"completed", "needs-review"}, false, 1},
        {{"failed"}, true, 1},
    };
    for (const auto& c : cases) {
        std::vector<BookRegenerationResult> results;
        for (const auto& status : c.statuses) results.push_back(resultOf(Book{}, status));
        // The optional carries the stop: no value means the run was not stopped, while an empty
        // list means it was stopped with no book remaining.
        auto s = summarizeResults(results, c.stopped ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                                     : std::nullopt);
        EXPECT_EQ(batchExitCode(s), c.exitCode);
        EXPECT_EQ(s.stopped, c.stopped);
    }
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
