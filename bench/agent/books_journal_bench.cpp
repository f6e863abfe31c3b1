// The results journal of the `books` subcommands: what --resume pays at
// start over a 100,000-line journal (every line parsed, the latest status per
// book kept) beside jq slurping the same file, and one durable append (open,
// last-byte check, write, fsync, close) beside SQLite inserting the same line
// into a WAL table with full synchronisation.
#include "agent/regeneration/book_batch.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tomelet::TomeletAgentCLI {
namespace {

namespace fs = std::filesystem;

// With book ids repeating every 20,000 lines, this gives each book five entries spread evenly
// through the journal.
constexpr int kLines = 100000;

// The remainders of the index make the lines vary. Since 20000 leaves 1 on division by 7 and 2 by
// 3, a book's five lines differ in status and command: for index 0 the line is a failed dry run,
// for index 20000 a completed real one.
BookRegenerationResult sampleResult(int index) {
    BookRegenerationResult result;
    result.bookId = "0F8FAD5B-D9CB-469F-A165-" + std::to_string(100000000000 + index % 20000);
    result.title = "川のある風景 第" + std::to_string(index) + "巻";
    result.status = index % 7 == 0 ? "failed" : "completed";
    result.doclingDocumentSaved = true;
    result.seconds = 42;
    result.pageLayout = DoclingPageLayoutSummary{.pagesAssembledByCodex = 120, .pagesFailed = 1};
    result.command = index % 3 == 0 ? "relayout --dry-run" : "relayout";
    result.finishedAt = std::chrono::system_clock::now();
    return result;
}

struct Folder {
    fs::path path;
    Folder() {
        path = fs::temp_directory_path() / ("tomelet-journal-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    // The overload taking an error_code is used so that a failed removal cannot throw out of a
    // destructor.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The first call writes the journal and later calls reuse it. The stream is closed when the lambda
// returns, so the file is complete before a caller sees its path. Callers reach this outside their
// timed loops.
const fs::path& bigJournal() {
    static Folder folder;
    static const fs::path file = [] {
        const auto path = folder.path / "results.ndjson";
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < kLines; ++i) out << BookRegenerationJournal::encodeLine(sampleResult(i)) << '\n';
        return path;
    }();
    return file;
}

void BM_ResumeCompletedBookIds(benchmark::State& state) {
    const BookRegenerationJournal journal(bigJournal());
    for (auto _ : state) benchmark::DoNotOptimize(journal.completedBookIds("relayout"));
    state.SetLabel(std::to_string(kLines) + " lines");
}
BENCHMARK(BM_ResumeCompletedBookIds)->Unit(benchmark::kMillisecond);

void BM_JqSlurpSameJournal(benchmark::State& state) {
    // group_by keeps the lines of one book in file order, so `last` is its newest real run. Index
    // 20003 completed, but index 80003 of the same book failed, so that book is not counted. The
    // dry runs are dropped before grouping.
    const std::string command =
        "jq -s '[.[] | select(.command == \"relayout\")] | group_by(.bookId) | map(last | select(.status == "
        "\"completed\") | .bookId) | length' '" +
        bigJournal().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
    }
}
BENCHMARK(BM_JqSlurpSameJournal)->Unit(benchmark::kMillisecond);

void BM_AppendWithFsync(benchmark::State& state) {
    Folder folder;
    const BookRegenerationJournal journal(folder.path / "append.ndjson");
    const auto result = sampleResult(1);
    for (auto _ : state) journal.append(result);
}
BENCHMARK(BM_AppendWithFsync)->Unit(benchmark::kMicrosecond);

void BM_SQLiteWALInsert(benchmark::State& state) {
    Folder folder;
    sqlite3* db = nullptr;
    if (sqlite3_open((folder.path / "journal.sqlite").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    // In WAL mode only FULL syncs the log at each commit, which is what makes an insert comparable
    // with an fsynced append. No transaction is opened, so each insert commits by itself.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE results (line TEXT NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO results (line) VALUES (?)", -1, &insert, nullptr);
    const std::string line = BookRegenerationJournal::encodeLine(sampleResult(1));
    for (auto _ : state) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the line must outlive
        // every step.
        sqlite3_bind_text(insert, 1, line.c_str(), static_cast<int>(line.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
        // A stepped statement must be reset before it can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_SQLiteWALInsert)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tomelet::TomeletAgentCLI
