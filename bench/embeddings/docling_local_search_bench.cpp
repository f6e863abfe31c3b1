// The reader builds the in-book index when it opens a book and searches it
// on every keystroke of the search field. Measured on a synthetic book of
// 1000 scanned pages (30 OCR lines a page with character boxes, one chunk a
// page): index build time, and per-query latency (p50 / p95) of the exact
// and the semantic search. SQLite FTS5 with its trigram tokenizer over the
// same lines is the side-by-side reference for build and text queries.
#include "embeddings/docling_local_search_index.h"

#include "model/json_codec.h"
#include "model/json_writer.h"
#include "platform/core/text.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>

namespace tomelet {
namespace {

using Json = json::Json;
// Together 30,000 lines. The memory figures are scaled by 1000 / kPages, so they stay per 1000
// pages if this changes.
constexpr int kPages = 1000;
constexpr int kLinesPerPage = 30;

// Builds the lines by joining random pieces without blanks, so a query such as "海辺の町" can match
// across several pieces. The fixed seed makes the book the same on every run. A line stops growing
// at 24 graphemes or more; as the longest piece has four, lines have 24 to 27.
std::vector<std::vector<std::string>> bookLines() {
    static const std::vector<std::string> pieces = {
        "日本", "語", "の", "文章", "を", "読む", "。", "、", "カタカナ", "ひらがな", "ＡＢＣ", "abc", "川",
        "2026", "年", "第３章", "「", "」", "研究", "が", "山", "海辺", "町", "暮らし", "ページ", "図", "表"};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::vector<std::vector<std::string>> pages(kPages);
    for (auto& page : pages) {
        for (int l = 0; l < kLinesPerPage; ++l) {
            std::string line;
            while (text::graphemes(line).size() < 24) line += pieces[pick(random)];
            page.push_back(line);
        }
    }
    return pages;
}

// Writes the lines as a document whose "texts" array is empty: all text sits in the enrichment,
// once as OCR lines with boxes and once as one chunk per page. Page numbers count from 1, while p
// counts from 0.
std::string bookDocument(const std::vector<std::vector<std::string>>& lines) {
    Json pages = Json::object();
    Json ocrPages = Json::array();
    Json chunks = Json::array();
    for (int p = 0; p < kPages; ++p) {
        pages[std::to_string(p + 1)] = {{"size", {{"width", 1200}, {"height", 1700}}}};
        Json ocrLines = Json::array();
        std::string pageText;
        for (int l = 0; l < kLinesPerPage; ++l) {
            const auto& text = lines[static_cast<std::size_t>(p)][static_cast<std::size_t>(l)];
            const auto count = text::graphemes(text).size();
            // Lines go down the page in steps of 0.027, more than their height of 0.02, so they
            // don't overlap: the first is at y = 0.9 and the thirtieth at 0.9 - 0.783 = 0.117.
            const double y = 0.9 - 0.027 * l, width = 0.8, height = 0.02;
            Json characters = Json::array();
            // One box per grapheme, not per byte, splitting the line's width evenly. With 24
            // graphemes the last box starts at 0.1 + 0.8 * 23 / 24, about 0.867, and ends at 0.9
            // with the line.
            for (std::size_t c = 0; c < count; ++c) {
                characters.push_back({{"x", 0.1 + width * static_cast<double>(c) / static_cast<double>(count)},
                                      {"y", y},
                                      {"width", width / static_cast<double>(count)},
                                      {"height", height}});
            }
            ocrLines.push_back({{"text", text}, {"x", 0.1}, {"y", y}, {"width", width}, {"height", height},
                                {"characters", characters}, {"writingMode", "horizontal"}});
            pageText += text + "\n";
        }
        ocrPages.push_back({{"pageNumber", p + 1}, {"lines", ocrLines}});
        // The integer division gives 20 pages to a chapter: pages 1 to 20 are "第1章", page 21
        // starts "第2章", and the book ends with chapter 50.
        chunks.push_back({{"text", pageText}, {"pages", {p + 1}}, {"heading", "第" + std::to_string(p / 20 + 1) + "章"}});
    }
    const Json document{{"schema_name", "DoclingDocument"},
                        {"pages", pages},
                        {"texts", Json::array()},
                        {"body", {{"meta", {{"tomelet__enrichment", {{"apple_ocr_pages", ocrPages}, {"semantic_chunks", chunks}}}}}}}};
    return json::write(document);
}

// This and the next two functions build their value on the first call and keep it for the whole
// run. They form a chain: the index needs the document, which needs the lines. The benchmarks thus
// share one book, and FTS5 is filled from the very lines the document holds.
const std::vector<std::vector<std::string>>& lines() {
    static const auto value = bookLines();
    return value;
}
const std::string& document() {
    static const std::string value = bookDocument(lines());
    return value;
}
const DoclingLocalSearchIndex& index() {
    static const DoclingLocalSearchIndex value(document());
    return value;
}

// Japanese queries of every length a reader types, a missing phrase, a long
// phrase and Latin words. FTS5's trigram index answers only queries of three
// characters or more; those are the ones compared with it.
const std::vector<std::string> kQueries = {"海辺の町", "研究",      "ＡＢＣ川",       "ひらがなカタカナ", "存在しない語句",
                                           "第３章",   "川",        "の",             "文章",             "読む",
                                           "暮らしページ図表日本語の文章を読む", "abc",   "2026年"};
// Counts graphemes, since bytes would let "研究" through with its six. Of the 13 queries, 8 remain;
// "研究", "川", "の", "文章" and "読む" drop out. It reads kQueries while being initialized, so it has to
// stay below it in this file.
const std::vector<std::string> kTrigramQueries = [] {
    std::vector<std::string> out;
    for (const auto& q : kQueries) {
        if (text::graphemes(q).size() >= 3) out.push_back(q);
    }
    return out;
}();
// Too short for a trigram index, so these have no FTS5 figures beside them. "図表" isn't a piece of
// its own: it occurs where "図" and "表" happen to be joined.
const std::vector<std::string> kTwoCharacterQueries = {"研究", "文章", "読む", "海辺", "日本", "図表"};
const std::vector<std::string> kLatinQueries = {"abc", "2026"};

// The first two are milliseconds; perQuery is the mean number of results per query.
struct Percentiles {
    double p50 = 0, p95 = 0, perQuery = 0;
};
// Latencies by benchmark name, and build times, for the closing comparison.
std::map<std::string, Percentiles> results;
// Filled under the keys "text", "document" and "fts5" by the three build benchmarks; main prints
// the comparison when all three are there.
std::map<std::string, double> buildMilliseconds;
// Set by BM_TextSearch and 0 until it has run.
double indexMegabytes = 0, itemMegabytes = 0;

// Runs each query once per iteration and reports its latency percentiles.
template <class F>
void latencies(benchmark::State& state, const std::string& name, const F& query,
               const std::vector<std::string>& queries = kQueries) {
    // One sample per query and iteration, all pooled: 20 iterations of the 13 default queries give
    // 260. The percentiles therefore range over the different queries as well as over repeated
    // runs, and a single slow query can set the p95.
    std::vector<double> milliseconds;
    double found = 0;
    for (auto _ : state) {
        for (const auto& q : queries) {
            const auto start = std::chrono::steady_clock::now();
            // Adding up the result counts also uses each query's result, so the call can't be
            // dropped as dead code.
            found += static_cast<double>(query(q));
            milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    // The lookup below takes a percentile by its place in the list, which needs ascending order.
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double fraction) {
        // Takes the sample at floor(fraction * n), limited to the last one. With 26 samples, p50
        // is index 13 and p95 is index 24 (from 24.7). At least one sample is needed, as n - 1
        // would wrap around at zero.
        return milliseconds[std::min(milliseconds.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(milliseconds.size())))];
    };
    state.counters["results_per_query"] = found / static_cast<double>(milliseconds.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    // Kept under the name main looks up, so a name changed here or there makes its row vanish or
    // lose its reference. A repeated run replaces the earlier figures.
    results[name] = {at(0.50), at(0.95), found / static_cast<double>(milliseconds.size())};
}

// Opening a book: parsing the document, taking its items, building the text
// index and the chunk vectors.
void BM_DocumentIndexBuild(benchmark::State& state) {
    // Fetched before the loop, so making the synthetic book isn't timed.
    const std::string& bytes = document();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The index is a temporary that dies at the end of this statement, so the time covers
        // destroying it as well as building it.
        benchmark::DoNotOptimize(DoclingLocalSearchIndex(bytes));
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    buildMilliseconds["document"] = total / static_cast<double>(state.iterations());
    state.counters["document_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_DocumentIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The text index alone, from the items already taken: what FTS5's build
// from the same line texts compares with.
void BM_TextIndexBuild(benchmark::State& state) {
    // Taken from the shared index, so parsing the document stays outside this measurement.
    const auto& items = index().items();
    double total = 0;
    for (auto _ : state) {
        // The constructor is given the items by move, so each iteration needs a fresh copy.
        // Copying is kept out of both clocks: the benchmark's is paused, and our own starts after
        // it resumes.
        state.PauseTiming();
        std::vector<DoclingSearchItem> copy = items;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const DoclingLocalSearchIndex built(std::move(copy));
        benchmark::DoNotOptimize(&built);
        // Read while the index is still alive, so unlike the document build this total leaves out
        // its destruction.
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    buildMilliseconds["text"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TextIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a reader's hit list shows first: the count and the first hits built.
constexpr std::size_t kFirstHits = 50;
std::size_t firstPage(const std::string& q) {
    // This local hides the map of the same name. The returned size is the full number of hits, not
    // the up to 50 built here, so the counts can be compared with those of everyHit.
    const auto results = index().search(q, SearchScope::all);
    benchmark::DoNotOptimize(results.hits(0, kFirstHits));
    return results.size();
}
// Every hit built, as the search returned them before they were built lazily.
std::size_t everyHit(const std::string& q) { return index().search(q, SearchScope::all).all().size(); }

void BM_TextSearch(benchmark::State& state) {
    // Getting the index here builds it, if need be, before the first query is timed.
    const auto& built = index();
    latencies(state, "all", firstPage);
    state.counters["index_MB_per_1000_pages"] = static_cast<double>(built.textIndexMemoryBytes()) / 1e6 * 1000 / kPages;
    // What the document's searchable items hold in memory, for comparison.
    double itemBytes = 0;
    // An estimate: the item objects plus the capacity of their strings and character boxes.
    // Capacity is used instead of size because it is what was reserved; the allocator's own
    // overhead isn't counted.
    for (const auto& item : built.items()) {
        itemBytes += static_cast<double>(sizeof item + item.text.capacity() + item.reference.capacity() +
                                         (item.heading ? item.heading->capacity() : 0) +
                                         (item.characterRects ? item.characterRects->capacity() * sizeof(NormalizedRect) : 0));
    }
    state.counters["items_MB_per_1000_pages"] = itemBytes / 1e6 * 1000 / kPages;
    // The counters belong to this benchmark's state, so main gets the two figures through these
    // variables.
    indexMegabytes = static_cast<double>(built.textIndexMemoryBytes()) / 1e6 * 1000 / kPages;
    itemMegabytes = itemBytes / 1e6 * 1000 / kPages;
}
BENCHMARK(BM_TextSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// Same queries as BM_TextSearch, but with all hits built; the difference between the two is the
// cost of building the hits beyond the first page. The other EveryHit benchmarks pair up in the
// same way.
void BM_TextSearchEveryHit(benchmark::State& state) { latencies(state, "all-built", everyHit); }
BENCHMARK(BM_TextSearchEveryHit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextSearchTrigramQueries(benchmark::State& state) { latencies(state, "trigram", firstPage, kTrigramQueries); }
BENCHMARK(BM_TextSearchTrigramQueries)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TextSearchTrigramQueriesEveryHit(benchmark::State& state) {
    latencies(state, "trigram-built", everyHit, kTrigramQueries);
}
BENCHMARK(BM_TextSearchTrigramQueriesEveryHit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextSearchTwoCharacters(benchmark::State& state) { latencies(state, "two", firstPage, kTwoCharacterQueries); }
BENCHMARK(BM_TextSearchTwoCharacters)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TextSearchTwoCharactersEveryHit(benchmark::State& state) {
    latencies(state, "two-built", everyHit, kTwoCharacterQueries);
}
BENCHMARK(BM_TextSearchTwoCharactersEveryHit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TextSearchLatin(benchmark::State& state) { latencies(state, "latin", firstPage, kLatinQueries); }
BENCHMARK(BM_TextSearchLatin)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TextSearchLatinEveryHit(benchmark::State& state) { latencies(state, "latin-built", everyHit, kLatinQueries); }
BENCHMARK(BM_TextSearchLatinEveryHit)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same queries by folding and scanning every item each time: what the
// index replaced.
void BM_TextSearchByScanning(benchmark::State& state) {
    const auto& built = index();
    // Runs the default queries, so main can set it against "all" and "all-built". Two iterations
    // give 26 samples, far fewer than the 260 of the indexed search.
    latencies(state, "scanning", [&](const std::string& q) { return built.searchByScanning(q, SearchScope::all).size(); });
}
BENCHMARK(BM_TextSearchByScanning)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SemanticSearch(benchmark::State& state) {
    const auto& built = index();
    // These latencies appear in the benchmark's own output; the closing table has no row for them.
    latencies(state, "semantic", [&](const std::string& q) { return built.semanticSearch(q, SearchScope::all, 30).size(); });
}
BENCHMARK(BM_SemanticSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference: the same lines in an in-memory FTS5 table.
struct Database {
    sqlite3* db = nullptr;
    // The tokenizer name is pasted into the SQL text, so it must be a plain name without quotes.
    // UNINDEXED stores the page with the row but keeps it out of the search, so matches come from
    // the text alone.
    explicit Database(const char* tokenizer = "trigram") {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        const std::string create =
            std::string("CREATE VIRTUAL TABLE lines USING fts5(text, page UNINDEXED, tokenize='") + tokenizer + "')";
        exec(create.c_str());
    }
    // sqlite3_close refuses to close while a prepared statement is open, so fill and count
    // finalize theirs before they return.
    ~Database() { sqlite3_close(db); }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    void fill() {
        // One transaction around all 30,000 inserts; otherwise SQLite would commit after every row
        // and the build time would mostly measure that.
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO lines(text, page) VALUES(?, ?)", -1, &insert, nullptr);
        for (std::size_t p = 0; p < lines().size(); ++p) {
            for (const auto& line : lines()[p]) {
                // SQLITE_STATIC tells SQLite not to copy the text. That holds because lines()
                // keeps its strings for the whole run.
                sqlite3_bind_text(insert, 1, line.c_str(), static_cast<int>(line.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(p + 1));
                sqlite3_step(insert);
                // A statement that has been stepped must be reset before new values can be bound
                // to it.
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    std::size_t count(const std::string& query) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT page FROM lines WHERE lines MATCH ?", -1, &select, nullptr);
        // The double quotes make FTS5 read the query as one phrase instead of its query syntax.
        // The query must not contain a double quote itself, which would end the phrase early.
        const std::string phrase = "\"" + query + "\"";
        sqlite3_bind_text(select, 1, phrase.c_str(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
        // Counts matching lines: a line that contains the phrase twice still adds one.
        std::size_t rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++rows;
        sqlite3_finalize(select);
        return rows;
    }
};

void BM_FTS5Build(benchmark::State& state) {
    // Makes the book's lines now, so that the first timed build doesn't include it.
    lines();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Database database;
        database.fill();
        // Covers opening the database, creating the table and filling it, but not closing it, as
        // the database is still alive here.
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    buildMilliseconds["fts5"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FTS5Build)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FTS5TextQuery(benchmark::State& state) {
    // Filled once before any query, so the latencies cover preparing, running and finalizing a
    // query and no building.
    Database database;
    database.fill();
    latencies(state, "fts5-trigram", [&](const std::string& q) { return database.count(q); }, kTrigramQueries);
}
BENCHMARK(BM_FTS5TextQuery)->Unit(benchmark::kMillisecond)->Iterations(20);

// unicode61 splits on word boundaries: the reference for Latin words.
void BM_FTS5Unicode61LatinQuery(benchmark::State& state) {
    Database database("unicode61");
    database.fill();
    // unicode61 counts Japanese letters as part of a word, and the lines have no blanks: "語abc川"
    // is one token that "abc" doesn't match. Its row count can therefore be lower than the number
    // of lines containing the word.
    latencies(state, "fts5-unicode61", [&](const std::string& q) { return database.count(q); }, kLatinQueries);
}
BENCHMARK(BM_FTS5Unicode61LatinQuery)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace tomelet

// Runs the benchmarks first and then prints the comparison from what they left in the shared maps.
// With a filter on the command line some entries are missing, which the printing below has to cope
// with.
int main(int argc, char** argv) {
    using tomelet::results;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Prints one line of the table. Without our figures the row is left out; without the reference
    // its columns and ratios become dashes. A p50 of 0.5 ms against 2 ms prints as 0.25x, so below
    // 1 means ours is faster.
    auto row = [](const char* what, const std::string& ours, const std::string& theirs) {
        const auto a = results.find(ours), b = results.find(theirs);
        if (a == results.end()) return;
        if (b == results.end()) {
            std::printf("%-40s %9.3f %9.3f %9s %9s %9s %9s %8.0f %8s\n", what, a->second.p50, a->second.p95, "-", "-", "-",
                        "-", a->second.perQuery, "-");
            return;
        }
        std::printf("%-40s %9.3f %9.3f %9.3f %9.3f %8.2fx %8.2fx %8.0f %8.0f\n", what, a->second.p50, a->second.p95,
                    b->second.p50, b->second.p95, a->second.p50 / b->second.p50, a->second.p95 / b->second.p95,
                    a->second.perQuery, b->second.perQuery);
    };
    std::printf("\nText queries (ms): ours against the reference; ratio = ours / reference. \"first 50\" = hit count\n"
                "and the first 50 hits built (a reader's first screen); \"every hit\" = all hits built.\n"
                "FTS5 returns its matching rows (lines), without highlight rectangles.\n");
    std::printf("%-40s %9s %9s %9s %9s %9s %9s %8s %8s\n", "queries", "p50", "p95", "ref p50", "ref p95", "p50", "p95",
                "hits", "ref rows");
    row("3+ characters vs FTS5 trigram, first 50", "trigram", "fts5-trigram");
    row("3+ characters vs FTS5 trigram, every hit", "trigram-built", "fts5-trigram");
    row("Latin words vs FTS5 unicode61, first 50", "latin", "fts5-unicode61");
    row("Latin words vs FTS5 unicode61, every hit", "latin-built", "fts5-unicode61");
    // No benchmark stores results under "-", so this name always selects the form with dashes.
    row("2-character Japanese, first 50", "two", "-");
    row("2-character Japanese, every hit", "two-built", "-");
    row("all queries vs the old scan, first 50", "all", "scanning");
    row("all queries vs the old scan, every hit", "all-built", "scanning");
    const auto& build = tomelet::buildMilliseconds;
    // All three are checked first because at() throws on a missing key, and operator[] can't be
    // used on a const map.
    if (build.count("text") && build.count("fts5") && build.count("document")) {
        std::printf("index build (ms): text index from the items %.0f, FTS5 trigram from the same lines %.0f: %.2fx;\n"
                    "  whole document (JSON parse, items, text index, chunk vectors) %.0f: %.2fx\n",
                    build.at("text"), build.at("fts5"), build.at("text") / build.at("fts5"), build.at("document"),
                    build.at("document") / build.at("fts5"));
    }
    // Both figures print as 0.0 when BM_TextSearch was filtered out.
    std::printf("memory per 1000 pages: text index %.1f MB, the document's searchable items %.1f MB\n",
                tomelet::indexMegabytes, tomelet::itemMegabytes);
    return 0;
}
