// The reader's in-book search on a 1,000-page scanned book of 40 OCR lines a
// page (a running header, 38 body lines and the page number; characters with
// their boxes), as the reader window runs it: the query set on the store and
// its search run on the main actor, hits found, built, ordered and drawn on
// the pages, the page turned to the first one.
//  - the OCR fallback: the book opened without its processed document, so
//    the store searches the stored pages' lines;
//  - the exact index search: the same book with a processed document whose
//    OCR lines are the same lines, searched through its local index;
//  - of the latter, the index's own part: the same search on the index the
//    store holds, every hit built, nothing ordered or drawn;
//  - beside them SQLite FTS5 with the trigram tokenizer over the same line
//    texts (rows only: no ordering by page, no rectangles, no drawing).
// Each query is timed alone: the previous one is cleared (not timed) first.
// A query the index finds nowhere goes on to the OCR fallback, as in the
// store, so it costs a fallback even on a processed book; the per-query table
// at the end shows which queries make each p95.
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "offline/reading_position_store.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"
#include "reader/native_reader_store.h"

#include "offline_reader_stores.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
constexpr int kPages = 1000;
constexpr int kBodyLines = 38;  // plus the running header and the page number: 40 a page
const std::string kBookId = "bench-in-book-search";
const std::string kCacheKey = "2026-01-01T00:00:00.000Z";

// Body text with the mix scanned Japanese books have, about 24 characters a line.
std::vector<std::string> bodyLines(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "日本", "語", "の", "文章", "を", "読む", "。", "、", "カタカナ", "ひらがな", "ＡＢＣ", "abc", "川",
        "2026", "年", "第３章", "「", "」", "研究", "が", "山", "海辺", "町", "暮らし", "ページ", "図", "表"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::vector<std::string> lines;
    for (int l = 0; l < kBodyLines; ++l) {
        std::string line;
        while (text::graphemes(line).size() < 24) line += pieces[pick(random)];
        lines.push_back(line);
    }
    return lines;
}

// Rounded as a recogniser's boxes come, which also keeps the stored files small.
double rounded(double value) { return std::round(value * 10000) / 10000; }

// A role-less line with one box per character across its width.
OCRLine line(const std::string& text, double x, double y, double width, double height) {
    OCRLine out;
    out.text = text;
    out.confidence = 0.98;
    out.x = rounded(x);
    out.y = rounded(y);
    out.width = rounded(width);
    out.height = rounded(height);
    out.writingMode = OCRWritingMode::horizontal;
    const auto characters = text::graphemes(text);
    const double step = width / static_cast<double>(characters.size());
    for (std::size_t c = 0; c < characters.size(); ++c) {
        out.characters.push_back({std::string(characters[c]), rounded(x + step * static_cast<double>(c)), out.y,
                                  rounded(step), out.height});
    }
    return out;
}

std::vector<std::vector<OCRLine>> makePages() {
    std::mt19937 random(7);
    std::vector<std::vector<OCRLine>> pages;
    for (int p = 1; p <= kPages; ++p) {
        std::vector<OCRLine> lines;
        // At the top without a role: a header by its position.
        lines.push_back(line("第" + std::to_string((p - 1) / 20 + 1) + "章　海辺の町の暮らし", 0.3, 0.93, 0.4, 0.02));
        const auto body = bodyLines(random);
        for (std::size_t l = 0; l < body.size(); ++l)
            lines.push_back(line(body[l], 0.1, 0.86 - 0.019 * static_cast<double>(l), 0.8, 0.015));
        lines.push_back(line(std::to_string(p), 0.48, 0.04, 0.04, 0.015));
        pages.push_back(std::move(lines));
    }
    return pages;
}

// The processed document: the same lines as the application's OCR
// enrichment, and the page sizes.
std::string documentOf(const std::vector<std::vector<OCRLine>>& lines) {
    nlohmann::json pages = nlohmann::json::object(), ocrPages = nlohmann::json::array();
    for (int p = 1; p <= kPages; ++p) {
        pages[std::to_string(p)] = {{"page_no", p}, {"size", {{"width", 595.0}, {"height", 842.0}}}};
        nlohmann::json pageLines = nlohmann::json::array();
        for (const auto& l : lines[static_cast<std::size_t>(p - 1)]) pageLines.push_back(l.toJSON());
        ocrPages.push_back({{"pageNumber", p}, {"lines", std::move(pageLines)}});
    }
    const nlohmann::json root{
        {"schema_name", "DoclingDocument"},
        {"version", "1.7.0"},
        {"name", "bench"},
        {"body",
         {{"self_ref", "#/body"},
          {"children", nlohmann::json::array()},
          {"content_layer", "body"},
          {"label", "unspecified"},
          {"meta", {{"tomelet__enrichment", {{"apple_ocr_pages", std::move(ocrPages)}}}}}}},
        {"groups", nlohmann::json::array()},
        {"texts", nlohmann::json::array()},
        {"pictures", nlohmann::json::array()},
        {"tables", nlohmann::json::array()},
        {"pages", std::move(pages)}};
    return root.dump();
}

// The stored book: a PDF of 1,000 blank A4 pages, its page list with the
// lines and the source in the stores, so opening needs no backend (the client
// points at a closed port).
struct StoredBook : bench::OfflineReaderStores {
    std::vector<std::vector<OCRLine>> lines = makePages();
    CachedDoclingDocument document;
    ReadingPositionStore positions{folder.path() / "reading-positions.json"};
    Book book;

    StoredBook() : OfflineReaderStores("bench-in-book-search") {
        process::Options options;
        options.arguments = {"/usr/bin/python3", "-c",
                             "import sys, fitz\n"
                             "out = fitz.open()\n"
                             "for _ in range(int(sys.argv[2])): out.new_page(width=595, height=842)\n"
                             "out.save(sys.argv[1], garbage=4, deflate=True)\n",
                             source.string(), std::to_string(kPages)};
        options.standardInput = process::Redirect::discard;
        if (auto result = process::run(options); !result.status.success()) {
            std::fprintf(stderr, "making the book failed: %s\n", result.standardError.c_str());
            std::exit(1);
        }
        std::vector<ReaderPage> pages;
        for (int n = 1; n <= kPages; ++n) {
            ReaderPage page;
            page.id = n;
            page.bookId = kBookId;
            page.pageNumber = n;
            page.ocr.lines = lines[static_cast<std::size_t>(n - 1)];
            for (const auto& l : page.ocr.lines) page.text += l.text + "\n";
            pages.push_back(std::move(page));
        }
        readerContent.savePages(pages, kBookId, kCacheKey);
        readerContent.saveFigures({}, kBookId, kCacheKey);
        readerContent.saveFigureStatus(false, kBookId, kCacheKey);
        sources.store(source, kBookId);
        document.data = documentOf(lines);
        document.manifest.documentSha256 = "bench";
        book.id = kBookId;
        book.title = "海辺の町の暮らし";
        book.pageCount = kPages;
        book.updatedAt = kCacheKey;
    }

    // The book open in a store on `actor`, with or without its processed
    // document; the slow work on threads of its own as in the application.
    std::shared_ptr<NativeReaderStore> open(ManualMainActor& actor, bool withDocument) {
        NativeReaderStoreServices services;
        services.actor = &actor;
        services.content = &content;
        services.displayPreferenceStore = preferences;
        services.positionStore = &positions;
        services.remotePositions = nullptr;
        // Shown from the source file: the search is the same on the
        // searchable copy, which 40,000 lines would take long to build.
        services.largeSourceThreshold = 0;
        services.runInBackground = [](std::function<void()> work) { spawnDetached(std::move(work)); };
        if (withDocument) {
            services.loadDocument = [this](const std::string&, std::stop_token) { return document; };
        } else {
            services.loadDocument = [](const std::string&, std::stop_token) -> CachedDoclingDocument {
                throw TomeletError::invalidDoclingDocument();
            };
        }
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, services);
        bool finished = false;
        store->load([&] { finished = true; });
        while (!finished || store->isLoadingResources()) {
            actor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        actor.runUntilIdle();
        if (!store->document.get() || (withDocument && !store->doclingSearchIndex())) {
            std::fprintf(stderr, "open failed: %s\n", store->errorMessage.get().value_or("no index").c_str());
            std::exit(1);
        }
        return store;
    }
};

StoredBook& storedBook() {
    static StoredBook instance;
    return instance;
}

// What readers type: phrases of three characters or more (the ones FTS5's
// trigram index can answer, so the ones compared with it), among them one
// found nowhere and one of the running header, and short words.
const std::vector<std::string> kTrigramQueries = {"海辺の町", "暮らし",       "第３章", "研究が",        "存在しない語句",
                                                  "ひらがなカタカナ", "ＡＢＣ川", "2026年", "海辺の町の暮らし"};
const std::vector<std::string> kShortQueries = {"研究", "文章", "読む", "川", "の"};

struct Percentiles {
    double p50 = 0, p95 = 0, perQuery = 0;
};
std::map<std::string, Percentiles> results;
// Per run name, per query: its times and its hits.
struct QuerySamples {
    std::vector<double> milliseconds;
    std::size_t found = 0;
};
std::map<std::string, std::map<std::string, QuerySamples>> samplesByQuery;

// Runs each query once per iteration and keeps its latency percentiles.
template <class F>
void latencies(benchmark::State& state, const std::string& name, const std::vector<std::string>& queries,
               const F& query) {
    std::vector<double> milliseconds;
    double found = 0;
    for (auto _ : state) {
        for (const auto& q : queries) {
            double elapsed = 0;
            const std::size_t hits = query(q, elapsed);
            found += static_cast<double>(hits);
            milliseconds.push_back(elapsed);
            auto& samples = samplesByQuery[name][q];
            samples.milliseconds.push_back(elapsed);
            samples.found = hits;
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double fraction) {
        return milliseconds[std::min(milliseconds.size() - 1,
                                     static_cast<std::size_t>(fraction * static_cast<double>(milliseconds.size())))];
    };
    const double perQuery = found / static_cast<double>(milliseconds.size());
    state.counters["hits_per_query"] = perQuery;
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
    results[name] = {at(0.50), at(0.95), perQuery};
}

// One search as a Return in the search field runs it; the time from the call
// until the main actor has nothing left of it.
struct OpenStore {
    ManualMainActor actor;
    std::shared_ptr<NativeReaderStore> store;
    explicit OpenStore(bool withDocument) : store(storedBook().open(actor, withDocument)) {
        if (!withDocument && store->doclingSearchIndex()) std::exit(1);
    }
    ~OpenStore() {
        store.reset();
        actor.runUntilIdle();
    }
    std::size_t search(const std::string& q, double& milliseconds) {
        store->query.set("");
        store->resetSearchIfQueryEmpty();
        actor.runUntilIdle();
        store->query.set(q);
        const auto start = std::chrono::steady_clock::now();
        store->search();
        actor.runUntilIdle();
        milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return store->hits.get().size();
    }
};

void OCRFallbackSearch(benchmark::State& state, const std::vector<std::string>* queries, const char* name) {
    OpenStore open(false);
    latencies(state, name, *queries, [&](const std::string& q, double& ms) {
        return open.search(q, ms);
    });
}
BENCHMARK_CAPTURE(OCRFallbackSearch, 3_or_more_characters, &kTrigramQueries, "fallback-trigram")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(OCRFallbackSearch, 1_or_2_characters, &kShortQueries, "fallback-short")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void ExactIndexSearch(benchmark::State& state, const std::vector<std::string>* queries, const char* name) {
    OpenStore open(true);
    latencies(state, name, *queries, [&](const std::string& q, double& ms) { return open.search(q, ms); });
}
BENCHMARK_CAPTURE(ExactIndexSearch, 3_or_more_characters, &kTrigramQueries, "index-trigram")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(ExactIndexSearch, 1_or_2_characters, &kShortQueries, "index-short")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// What of it is the index's own: the same search on the index the store
// holds, every hit built, without the store's ordering, drawing and page turn.
void IndexAlone(benchmark::State& state, const std::vector<std::string>* queries, const char* name) {
    OpenStore open(true);
    const auto index = open.store->doclingSearchIndex();
    latencies(state, name, *queries, [&](const std::string& q, double& ms) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = index->search(q, SearchScope::all).all().size();
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return found;
    });
}
BENCHMARK_CAPTURE(IndexAlone, 3_or_more_characters, &kTrigramQueries, "index-alone-trigram")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(IndexAlone, 1_or_2_characters, &kShortQueries, "index-alone-short")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The reference: the same line texts in an in-memory FTS5 table.
struct Database {
    sqlite3* db = nullptr;
    Database() {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        exec("CREATE VIRTUAL TABLE lines USING fts5(text, page UNINDEXED, tokenize='trigram')");
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO lines(text, page) VALUES(?, ?)", -1, &insert, nullptr);
        const auto& pages = storedBook().lines;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            for (const auto& l : pages[p]) {
                sqlite3_bind_text(insert, 1, l.text.c_str(), static_cast<int>(l.text.size()), SQLITE_STATIC);
                sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(p + 1));
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    ~Database() { sqlite3_close(db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    // The matching lines' pages and texts, as a hit list would read them.
    std::size_t rows(const std::string& query) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT page, text FROM lines WHERE lines MATCH ?", -1, &select, nullptr);
        const std::string phrase = "\"" + query + "\"";
        sqlite3_bind_text(select, 1, phrase.c_str(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
        std::size_t count = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            ++count;
        }
        sqlite3_finalize(select);
        return count;
    }
};

void FTS5TrigramQuery(benchmark::State& state) {
    Database database;
    latencies(state, "fts5-trigram", kTrigramQueries, [&](const std::string& q, double& ms) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = database.rows(q);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return found;
    });
}
BENCHMARK(FTS5TrigramQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using tomelet::results;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto row = [](const char* what, const std::string& ours, const std::string& theirs) {
        const auto a = results.find(ours), b = results.find(theirs);
        if (a == results.end()) return;
        if (b == results.end()) {
            std::printf("%-44s %9.2f %9.2f %9s %9s %9s %9s %8.0f %8s\n", what, a->second.p50, a->second.p95, "-", "-",
                        "-", "-", a->second.perQuery, "-");
            return;
        }
        std::printf("%-44s %9.2f %9.2f %9.2f %9.2f %8.1fx %8.1fx %8.0f %8.0f\n", what, a->second.p50, a->second.p95,
                    b->second.p50, b->second.p95, a->second.p50 / b->second.p50, a->second.p95 / b->second.p95,
                    a->second.perQuery, b->second.perQuery);
    };
    std::printf("\nIn-book search of 1,000 pages x 40 lines on the main actor (ms): the store's search against\n"
                "FTS5 trigram over the same line texts; ratio = store / FTS5. Hits are the store's (a phrase\n"
                "over a page break is one), rows FTS5's matching lines.\n");
    std::printf("%-44s %9s %9s %9s %9s %9s %9s %8s %8s\n", "queries", "p50", "p95", "ref p50", "ref p95", "p50", "p95",
                "hits", "ref rows");
    row("OCR fallback, 3+ characters vs FTS5", "fallback-trigram", "fts5-trigram");
    row("exact index, 3+ characters vs FTS5", "index-trigram", "fts5-trigram");
    row("OCR fallback, 1-2 characters", "fallback-short", "-");
    row("exact index, 1-2 characters", "index-short", "-");
    row("  the index alone, 3+ characters", "index-alone-trigram", "fts5-trigram");
    row("  the index alone, 1-2 characters", "index-alone-short", "-");

    // Each query's median, to show which ones make the p95.
    const auto& samples = tomelet::samplesByQuery;
    auto median = [&](const std::string& run, const std::string& query) -> std::pair<double, std::size_t> {
        const auto r = samples.find(run);
        if (r == samples.end()) return {-1, 0};
        const auto q = r->second.find(query);
        if (q == r->second.end() || q->second.milliseconds.empty()) return {-1, 0};
        auto values = q->second.milliseconds;
        std::sort(values.begin(), values.end());
        return {values[values.size() / 2], q->second.found};
    };
    std::printf("\nPer query, median ms (hits or rows):\n%18s %18s %18s %18s  %s\n", "OCR fallback", "index via store",
                "index alone", "FTS5 trigram", "query");
    const std::vector<std::pair<const std::vector<std::string>*, std::string>> sets = {
        {&tomelet::kTrigramQueries, "trigram"}, {&tomelet::kShortQueries, "short"}};
    for (const auto& [queries, suffix] : sets) {
        for (const auto& q : *queries) {
            for (const std::string run : {"fallback-", "index-", "index-alone-"}) {
                const auto [ms, found] = median(run + suffix, q);
                if (ms < 0) std::printf(" %10s %7s", "-", "");
                else std::printf(" %10.2f (%5zu)", ms, found);
            }
            const auto [ms, found] = median("fts5-trigram", q);
            if (ms < 0) std::printf(" %10s %7s", "-", "");
            else std::printf(" %10.2f (%5zu)", ms, found);
            std::printf("  %s\n", q.c_str());
        }
    }
    return 0;
}
