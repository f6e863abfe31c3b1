// The shelf's search, filter and sort of 5000 books per keystroke, as the
// library window runs it, against the floor of an in-memory SQLite table of
// the same books queried with LIKE and ORDER BY title.
#include "library/shelf_presentation.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tomelet;

constexpr int kBooks = 5000;

const std::vector<std::string>& keystrokes() {
    // Typing a Japanese title, then a Latin one, then clearing the field.
    static const std::vector<std::string> k = {"か", "かわ", "かわの", "カワノ本", "", "v", "vo", "vol", "volume 1", ""};
    return k;
}

std::vector<Book> makeShelf() {
    static const char* kana[] = {"かわの", "やまの", "うみの", "そらの", "もりの", "ひかりの"};
    static const char* kanji[] = {"物語", "歴史", "随筆", "研究", "入門", "全集"};
    static const char* latin[] = {"Volume", "Reader", "Essays", "History", "Notes", "Studies"};
    static const char* authors[] = {"夏目 漱石", "森　鴎外", "Jane Austen", "樋口一葉", "Mark Twain", "宮沢賢治"};
    // The fixed seed gives both benchmarks the same 5,000 books, so their times can be compared.
    std::mt19937 random(42);
    std::vector<Book> books;
    for (int i = 0; i < kBooks; ++i) {
        Book b;
        b.id = "book-" + std::to_string(i);
        if (i % 2 == 0)
            b.title = std::string(kana[random() % 6]) + kanji[random() % 6] + " 第" + std::to_string(random() % 40) + "巻";
        else
            b.title = std::string(latin[random() % 6]) + " " + std::to_string(random() % 200);
        // Replaces the title only after the random draws above, so the sequence for later fields
        // and books is unaffected. Books 0, 7, ... 4998 get it, 715 in all, which gives the
        // katakana keystroke something to find.
        if (i % 7 == 0) b.title = "カワノ本 " + std::to_string(i);
        b.authors = {authors[random() % 6]};
        // `i` is a multiple of 5 here, so `i % 50` takes ten values (0, 5, ... 45) and each series
        // title is shared by 100 books.
        if (i % 5 == 0) b.seriesTitle = "Series " + std::to_string(i % 50);
        b.status = i % 13 == 0 ? "processing" : "ready";
        // The day runs from 10 to 27, so it has two digits without padding.
        b.createdAt = "2025-01-" + std::to_string(10 + random() % 18) + "T00:00:00Z";
        books.push_back(std::move(b));
    }
    return books;
}

void ShelfPerKeystroke(benchmark::State& state) {
    auto books = makeShelf();
    std::map<std::string, BookReadingSummary> summaries;
    std::set<std::string> onDevice;
    std::size_t k = 0, shown = 0;
    for (auto _ : state) {
        // `k` runs on across iterations and wraps after the ten keystrokes, so the time is an
        // average over short, long and empty queries.
        auto shelf = filterAndSortBooks(books, LibraryFilter::all, LibrarySortOrder::title, std::nullopt,
                                        keystrokes()[k++ % keystrokes().size()], summaries, onDevice);
        shown += shelf.size();
        benchmark::DoNotOptimize(shelf);
    }
    state.counters["books"] = kBooks;
    state.counters["shownPerKeystroke"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(ShelfPerKeystroke)->Unit(benchmark::kMillisecond);

void SQLiteLikeFloorPerKeystroke(benchmark::State& state) {
    auto books = makeShelf();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE books (id TEXT PRIMARY KEY, title TEXT, series TEXT, authors TEXT)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    // One transaction around all inserts spares a commit per row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& b : books) {
        sqlite3_bind_text(insert, 1, b.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, b.title.c_str(), -1, SQLITE_TRANSIENT);
        // `value_or` returns a temporary string that dies with this statement, so SQLite must take
        // its own copy, which `SQLITE_TRANSIENT` asks for.
        sqlite3_bind_text(insert, 3, b.seriesTitle.value_or("").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, b.authors.front().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it for the next
        // book.
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_stmt* query = nullptr;
    // `?1` appears three times but is one parameter, so a single bind fills all three. LIKE
    // ignores case for ASCII letters only: "v" finds "Volume", while "かわ" doesn't find "カワノ本".
    sqlite3_prepare_v2(db,
                       "SELECT id, title FROM books WHERE title LIKE ?1 OR series LIKE ?1 OR authors LIKE ?1 "
                       "ORDER BY title",
                       -1, &query, nullptr);
    std::size_t k = 0, shown = 0;
    for (auto _ : state) {
        // An empty keystroke becomes "%%", which matches all 5,000 books, so clearing the field is
        // the largest result to sort and copy.
        auto pattern = "%" + keystrokes()[k++ % keystrokes().size()] + "%";
        sqlite3_bind_text(query, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        // The ids are copied into strings because the pointer from `sqlite3_column_text` is valid
        // only until the next step.
        std::vector<std::string> ids;
        while (sqlite3_step(query) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        sqlite3_reset(query);
        shown += ids.size();
        benchmark::DoNotOptimize(ids);
    }
    // Statements have to be finalized first, as `sqlite3_close` refuses to close a connection that
    // still has one.
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.counters["books"] = kBooks;
    state.counters["shownPerKeystroke"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(SQLiteLikeFloorPerKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
