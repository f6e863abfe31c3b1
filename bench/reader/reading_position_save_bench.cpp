// What saving a reading position costs with 1,000 books stored, against an
// upsert of the same position into an SQLite WAL database holding the same
// 1,000 positions: as the main actor spends it with the application's store,
// which writes the table in the background (peer: synchronous=NORMAL); the
// same save until the table holding it is on durable storage (peer:
// synchronous=FULL); and a store that rewrites the whole file, atomically
// and durably, in the saving call.
#include "model/json_writer.h"
#include "offline/reading_position_store.h"
#include "platform/core/uuid.h"

#include "../support/peer_ratio.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace tomelet;

// Both the number of books stored before timing and the modulus of the ids afterwards, so the
// timed saves on either side replace an entry and the table stays at this size.
constexpr int kBooks = 1000;

// A fresh folder of the temporary folder, removed at the end.
struct Scratch {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("tomelet-bench-" + makeUUID());
    Scratch() { std::filesystem::create_directories(path); }
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the program.
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

std::string bookId(int i) { return "bench-book-" + std::to_string(i); }

// The page cycles through 1 to 400: round 1000 gives 1000 % 400 + 1 = 201. Adding the round as
// seconds to the current time gives successive rounds different, rising timestamps even when they
// run within one clock tick.
StoredReadingPosition position(int round) {
    return {ReaderLocation{round % 400 + 1, ReaderViewport{1.25, 0.125, 0.5}}, ReaderLocation{400, std::nullopt},
            std::chrono::system_clock::now() + std::chrono::seconds(round)};
}

// The folder is declared before the store, so the store is destroyed first and its directory still
// exists until then.
void saveWith1000Books(benchmark::State& state, ReadingPositionStore::Writing writing, bool durable) {
    Scratch folder;
    ReadingPositionStore store(folder / "reading-positions.json", writing);
    for (int i = 0; i < kBooks; ++i) store.save(position(i), bookId(i));
    // Waits out the writes of the filling loop, so they don't run on into the timed saves.
    store.flush();
    int round = kBooks;
    for (auto _ : state) {
        // Counting goes on from the filling rounds: the first timed round is 1001, which saves
        // book 1001 % 1000 = 1 again with a new position.
        ++round;
        store.save(position(round), bookId(round % kBooks));
        // Inside the timed loop, so each iteration also pays for the wait until its own save is
        // written.
        if (durable) store.flush();
    }
}
void ReadingPositionSaveWith1000Books(benchmark::State& state) {
    saveWith1000Books(state, ReadingPositionStore::Writing::inTheBackground, false);
}
BENCHMARK(ReadingPositionSaveWith1000Books)->Unit(benchmark::kMillisecond)->UseRealTime();
void DurableReadingPositionSaveWith1000Books(benchmark::State& state) {
    saveWith1000Books(state, ReadingPositionStore::Writing::inTheBackground, true);
}
BENCHMARK(DurableReadingPositionSaveWith1000Books)->Unit(benchmark::kMillisecond)->UseRealTime();
void ReadingPositionStoreSaveWith1000Books(benchmark::State& state) {
    saveWith1000Books(state, ReadingPositionStore::Writing::inTheCall, false);
}
BENCHMARK(ReadingPositionStoreSaveWith1000Books)->Unit(benchmark::kMillisecond)->UseRealTime();

void sqliteUpsertOfOnePositionAmong1000(benchmark::State& state, const char* synchronous) {
    Scratch folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder / "reading-positions.sqlite3").c_str(), &db);
    sqlite3_exec(db, (std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous +
                      ";CREATE TABLE positions (bookId TEXT PRIMARY KEY, position TEXT NOT NULL);")
                         .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    // Prepared once outside the loop, so parsing the SQL is not part of the timed upsert.
    sqlite3_prepare_v2(db, "INSERT INTO positions (bookId, position) VALUES (?, ?) "
                           "ON CONFLICT(bookId) DO UPDATE SET position = excluded.position",
                       -1, &upsert, nullptr);
    // Building the JSON text is part of the timed work. With no explicit transaction, each step
    // commits on its own, so the synchronous setting applies to every upsert. The reset is needed
    // before the statement can be bound and stepped again.
    auto put = [&](int round) {
        const auto id = bookId(round % kBooks);
        const auto text = json::write(position(round).toJSON());
        sqlite3_bind_text(upsert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(upsert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(upsert);
        sqlite3_reset(upsert);
    };
    for (int i = 0; i < kBooks; ++i) put(i);
    int round = kBooks;
    for (auto _ : state) put(++round);
    // The statement must be finalized first: sqlite3_close refuses to close a connection that
    // still has one. The folder is removed only after both, when the function returns.
    sqlite3_finalize(upsert);
    sqlite3_close(db);
}
void SQLiteUpsertOfOnePositionAmong1000(benchmark::State& state) { sqliteUpsertOfOnePositionAmong1000(state, "NORMAL"); }
BENCHMARK(SQLiteUpsertOfOnePositionAmong1000)->Unit(benchmark::kMillisecond)->UseRealTime();
void SQLiteDurableUpsertOfOnePositionAmong1000(benchmark::State& state) {
    sqliteUpsertOfOnePositionAmong1000(state, "FULL");
}
BENCHMARK(SQLiteDurableUpsertOfOnePositionAmong1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The names must match the registered functions, as a pair with a side that did not run prints no
// ratio. The save made in the call shares the durable peer, since it too is on disk when it
// returns.
int main(int argc, char** argv) {
    return tomelet::bench::runWithPeerRatios(
        argc, argv,
        {{"ReadingPositionSaveWith1000Books", "SQLiteUpsertOfOnePositionAmong1000"},
         {"DurableReadingPositionSaveWith1000Books", "SQLiteDurableUpsertOfOnePositionAmong1000"},
         {"ReadingPositionStoreSaveWith1000Books", "SQLiteDurableUpsertOfOnePositionAmong1000"}});
}
