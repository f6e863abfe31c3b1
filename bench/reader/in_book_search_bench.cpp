// The reader's in-book search on a 1,000-page scanned book made the way an
// import stores it (imported_book.h: 44 OCR lines a page with their
// character boxes, the processed document with its paragraph items,
// sections, recognised pages and page layouts, about 230 KB a page, stored
// as the application stores a download), as the reader window runs it: the query set on the store and its
// search run on the main actor, hits found and ordered, the page turned to
// the first one and drawn with its hits' highlights (the hits elsewhere are
// built when their pages or the results list ask for them).
//  - the exact index search: the book with its processed document, searched
//    through its local index, each query followed by the same query on SQLite
//    FTS5 over the same line texts (the trigram tokenizer for three
//    characters or more, an instr scan of the table for fewer; rows only: no
//    ordering by page, no rectangles, no drawing);
//  - the OCR fallback: the book opened without its processed document, so
//    the store searches the stored pages' lines;
//  - of the index search, the index's own part: the same search on the index
//    the store holds, every hit built, nothing ordered or drawn;
//  - a step to the next hit of a frequent word, the highlights redrawn;
//  - the results list of a frequent word, at 100, 300 and 1,000 pages: the
//    rows it makes when it opens
//    (the rest are made as it is scrolled to) beside the instr scan, every
//    row at once for scale, and a step with the list open;
//  - the open of the processed book until its search answers, at 100, 300
//    and 1,000 pages, the document read from disk through the application's
//    loader, beside FTS5's table built from the lines and jq reading the
//    document; and of it, the page list's own read, from the stored list
//    and from the one kept after it.
// Each query is timed alone: the previous one is cleared (not timed) first.
// TOMELET_BENCH_IMPORTED_DOCUMENTS=<folder> takes, for a size whose document
// a real import left there as scanned-manual-<pages>.json (import_bench keeps
// them with TOMELET_BENCH_KEEP_DOCUMENTS), that document and the recognised
// lines of its pages instead of the made-up book.
// The per-query table at the end shows which queries make each p95.
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "offline/reading_position_store.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"
#include "reader/native_reader_store.h"
#include "embeddings/docling_search_index_file.h"
#include "reader/reader_page_list.h"
#include "reader/reader_page_list_file.h"
#include "reader/shared_docling_resources.h"

#include "imported_book.h"
#include "offline_reader_stores.h"
#include "reader_bench_support.h"
#include "support/stand_in.h"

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
const std::string kBookId = "bench-in-book-search";
const std::string kCacheKey = "2026-01-01T00:00:00.000Z";

// The stored book: a PDF of blank A4 pages, its page list with the lines,
// the source and the processed document in the stores (the document stored
// as the application stores a download, so every open reads it from disk
// through the same loader), so opening needs no backend (the client points
// at a closed port).
struct StoredBook : bench::OfflineReaderStores {
    int pageCount;
    std::string imported;  // a real import's stored document, when there is one for this size
    std::vector<std::vector<OCRLine>> lines;
    std::size_t documentBytes = 0;
    // The document's bytes in a file, for jq.
    fs::path documentFile = folder.path() / "document.json";
    ReadingPositionStore positions{folder.path() / "reading-positions.json"};
    Book book;

    explicit StoredBook(int count)
        : OfflineReaderStores("bench-in-book-search"), pageCount(count), imported(importedDocument(count)),
          lines(imported.empty() ? bench::importedPageLines(count) : linesOf(imported, count)) {
        process::Options options;
        options.arguments = {"/usr/bin/python3", "-c",
                             "import sys, fitz\n"
                             "out = fitz.open()\n"
                             "for _ in range(int(sys.argv[2])): out.new_page(width=595, height=842)\n"
                             "out.save(sys.argv[1], garbage=4, deflate=True)\n",
                             source.string(), std::to_string(pageCount)};
        options.standardInput = process::Redirect::discard;
        if (auto result = process::run(options); !result.status.success()) {
            std::fprintf(stderr, "making the book failed: %s\n", result.standardError.c_str());
            std::exit(1);
        }
        std::vector<ReaderPage> pages;
        for (int n = 1; n <= pageCount; ++n) {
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
        book.title = "海辺の町の暮らし";
        {
            const std::string data = imported.empty() ? bench::importedBookDocument(lines, book.title) : imported;
            imported.clear();
            documentBytes = data.size();
            files::writeFileAtomically(documentFile, data);
            documents.store(documentFile, {kBookId, "docling", "DoclingDocument", "1.10.0", "backend",
                                           crypto::sha256Hex(data), kCacheKey, kCacheKey});
        }
        book.id = kBookId;
        book.pageCount = pageCount;
        book.updatedAt = kCacheKey;
    }

    double bytesPerPage() const { return static_cast<double>(documentBytes) / pageCount; }

    static std::string importedDocument(int pages) {
        const char* folder = std::getenv("TOMELET_BENCH_IMPORTED_DOCUMENTS");
        if (!folder || !*folder) return {};
        const fs::path file = fs::path(folder) / ("scanned-manual-" + std::to_string(pages) + ".json");
        if (!fs::exists(file)) return {};
        std::printf("the %d-page book: the document a real import stored, %s\n", pages, file.c_str());
        return files::readFile(file);
    }
    // The recognised lines of each page, as the import stored them in the
    // document's enrichment.
    static std::vector<std::vector<OCRLine>> linesOf(const std::string& document, int pages) {
        const auto value = json::parse(document);
        const auto& enrichment = value.at("body").at("meta").at("tomelet__enrichment");
        std::vector<std::vector<OCRLine>> out(static_cast<std::size_t>(pages));
        for (auto& page : json::decode<std::vector<AppleOCRPage>>(enrichment.at("apple_ocr_pages")))
            if (page.pageNumber >= 1 && page.pageNumber <= pages)
                out[static_cast<std::size_t>(page.pageNumber - 1)] = std::move(page.lines);
        return out;
    }

    // The book open in a store on `actor`, with or without its processed
    // document; the slow work on threads of its own as in the application.
    // The document comes through the application's loader: from `documents`,
    // which keeps what it read in memory as the running application does, or,
    // with `restarted`, from a cache new over the same folder, as a new
    // process finds it.
    // `answered`, when given, is set to the time from the call until the
    // search answers from the index (the PDF shown and the index there),
    // which may come before the rest of the resources.
    std::shared_ptr<NativeReaderStore> open(ManualMainActor& actor, bool withDocument, bool restarted = false,
                                            double* answered = nullptr) {
        const auto start = std::chrono::steady_clock::now();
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
        // As the application reads it: the stored manifest's digest, before the document.
        if (withDocument) {
            services.storedDocumentDigest = [this](const std::string& bookId) -> std::optional<std::string> {
                const auto manifest = DoclingDocumentCache(documents.rootURL()).currentManifest(bookId);
                return manifest ? std::optional(manifest->documentSha256) : std::nullopt;
            };
        }
        if (withDocument && restarted) {
            services.loadDocument = [this](const std::string& bookId, std::stop_token stop) {
                DoclingDocumentCache fresh(documents.rootURL());
                return fresh.loadDocument(bookId, api, stop);
            };
        } else if (withDocument) {
            services.loadDocument = [this](const std::string& bookId, std::stop_token stop) {
                return documents.loadDocument(bookId, api, stop);
            };
        } else {
            services.loadDocument = [](const std::string&, std::stop_token) -> CachedDoclingDocument {
                throw TomeletError::invalidDoclingDocument();
            };
        }
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, services);
        bool finished = false;
        store->load([&] { finished = true; });
        bool answers = false;
        while (!finished || store->isLoadingResources()) {
            actor.runUntilIdle();
            if (answered && !answers && finished && store->document.get() && store->doclingSearchIndex()) {
                answers = true;
                *answered = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (answered && !answers)
            *answered = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        actor.runUntilIdle();
        if (!store->document.get() || (withDocument && !store->doclingSearchIndex())) {
            std::fprintf(stderr, "open failed: %s\n", store->errorMessage.get().value_or("no index").c_str());
            std::exit(1);
        }
        return store;
    }
};

// The book of `pages` pages, made the first time it is asked for.
StoredBook& storedBook(int pages = kPages) {
    static std::map<int, std::unique_ptr<StoredBook>> books;
    auto& book = books[pages];
    if (!book) book = std::make_unique<StoredBook>(pages);
    return *book;
}

// What readers type: phrases of three characters or more (the ones FTS5's
// trigram index can answer), among them one of the running header, short
// words (which FTS5 answers by scanning every line with instr), and a phrase
// found nowhere, on a row of its own.
const std::vector<std::string> kTrigramQueries = {"海辺の町", "暮らし",   "第３章", "研究が",          "ひらがなカタカナ",
                                                  "ＡＢＣ川", "2026年", "海辺の町の暮らし"};
const std::vector<std::string> kShortQueries = {"研究", "文章", "読む", "川", "の"};
const std::vector<std::string> kNowhereQueries = {"存在しない語句"};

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

double at(const std::vector<double>& sorted, double fraction) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
}

// Gathers the latencies of one run and keeps their percentiles.
struct Latencies {
    std::string name;
    std::vector<double> milliseconds;
    double found = 0;

    void add(const std::string& query, double elapsed, std::size_t hits) {
        found += static_cast<double>(hits);
        milliseconds.push_back(elapsed);
        auto& samples = samplesByQuery[name][query];
        samples.milliseconds.push_back(elapsed);
        samples.found = hits;
    }
    void keep(benchmark::State& state, const std::string& prefix = "") {
        if (milliseconds.empty()) return;
        std::sort(milliseconds.begin(), milliseconds.end());
        const double perQuery = found / static_cast<double>(milliseconds.size());
        state.counters[prefix + "hits_per_query"] = perQuery;
        state.counters[prefix + "p50_ms"] = at(milliseconds, 0.50);
        state.counters[prefix + "p95_ms"] = at(milliseconds, 0.95);
        results[name] = {at(milliseconds, 0.50), at(milliseconds, 0.95), perQuery};
    }
};

// Runs each query once per iteration and keeps its latency percentiles.
template <class F>
void latencies(benchmark::State& state, const std::string& name, const std::vector<std::string>& queries,
               const F& query) {
    Latencies run{name, {}, 0};
    for (auto _ : state) {
        for (const auto& q : queries) {
            double elapsed = 0;
            const std::size_t hits = query(q, elapsed);
            run.add(q, elapsed, hits);
        }
    }
    run.keep(state);
}

// One search as a Return in the search field runs it; the time from the call
// until the main actor has nothing left of it.
struct OpenStore {
    ManualMainActor actor;
    std::shared_ptr<NativeReaderStore> store;
    explicit OpenStore(bool withDocument, int pages = kPages) : store(storedBook(pages).open(actor, withDocument)) {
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
        drawShownPage();
        milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return store->hits.get().size();
    }
    // What the window draws next: the shown page's annotations (its hits'
    // highlights among them) and the hits bar's current hit.
    void drawShownPage() {
        if (const auto page = store->document.get()->page(static_cast<int>(store->targetPageIndex.get())))
            benchmark::DoNotOptimize(page->annotations().size());
        benchmark::DoNotOptimize(store->currentHit());
    }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The reference: the same line texts in an in-memory FTS5 table, each
// statement prepared once. Three characters or more go through the trigram
// index; shorter ones, which a trigram can't answer, scan the table with
// instr, as an application on FTS5 would have to.
struct Database {
    sqlite3* db = nullptr;
    sqlite3_stmt* match = nullptr;
    sqlite3_stmt* scan = nullptr;
    explicit Database(int bookPages = kPages) {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        exec("CREATE VIRTUAL TABLE lines USING fts5(text, page UNINDEXED, tokenize='trigram')");
        exec("BEGIN");
        sqlite3_stmt* insert = prepare("INSERT INTO lines(text, page) VALUES(?, ?)");
        const auto& pages = storedBook(bookPages).lines;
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
        match = prepare("SELECT page, text FROM lines WHERE lines MATCH ?");
        scan = prepare("SELECT page, text FROM lines WHERE instr(text, ?) > 0");
    }
    ~Database() {
        sqlite3_finalize(match);
        sqlite3_finalize(scan);
        sqlite3_close(db);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        return statement;
    }
    // The matching lines' pages and texts, as a hit list would read them.
    std::size_t rows(const std::string& query) {
        const bool trigram = text::graphemes(query).size() >= 3;
        sqlite3_stmt* select = trigram ? match : scan;
        const std::string bound = trigram ? "\"" + query + "\"" : query;
        sqlite3_reset(select);
        sqlite3_bind_text(select, 1, bound.c_str(), static_cast<int>(bound.size()), SQLITE_TRANSIENT);
        std::size_t count = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            ++count;
        }
        return count;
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

// The processed book's search through the store and the same query on FTS5,
// one after the other, so both meet the same machine.
void ExactIndexSearchBesideFTS5(benchmark::State& state, const std::vector<std::string>* queries, const char* name) {
    OpenStore open(true);
    Database database;
    Latencies store{std::string("index-") + name, {}, 0}, reference{std::string("fts5-") + name, {}, 0};
    for (auto _ : state) {
        for (const auto& q : *queries) {
            double elapsed = 0;
            const auto hits = open.search(q, elapsed);
            store.add(q, elapsed, hits);
            const auto start = std::chrono::steady_clock::now();
            const auto rows = database.rows(q);
            reference.add(q, millisecondsSince(start), rows);
        }
    }
    store.keep(state);
    reference.keep(state, "fts5_");
}
BENCHMARK_CAPTURE(ExactIndexSearchBesideFTS5, 3_or_more_characters, &kTrigramQueries, "trigram")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(ExactIndexSearchBesideFTS5, 1_or_2_characters, &kShortQueries, "short")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(ExactIndexSearchBesideFTS5, found_nowhere, &kNowhereQueries, "nowhere")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The rows the window's results list makes of `list` to show hit
// `current`: the first screenful and those through the current hit. A
// screenful is ReaderSearchResultList::kRowsAtATime rows (24): the list of
// a reader window at its opening size is about 590 points tall, a row 41
// points at the least, and the panel makes a batch and then more only
// while its rows don't reach half a viewport below the one shown, which 24
// rows of that size already do (22 would).
std::size_t rowsShown(const ReaderSearchResultList& list, std::int64_t current) {
    const auto wanted = std::max<std::int64_t>(static_cast<std::int64_t>(ReaderSearchResultList::kRowsAtATime),
                                               current + 1 + ReaderSearchResultList::kRowsAtATime / 2);
    const auto shown = std::min<std::size_t>(list.size(), static_cast<std::size_t>(wanted));
    for (std::size_t i = 0; i < shown; ++i) benchmark::DoNotOptimize(list.at(i).row.snippet.match.size());
    return shown;
}

// Stepping through the hits of a frequent word as the reader window does:
// the next hit chosen, the page turned, the highlights redrawn with the
// current one solid and the page shown drawn; with the results list open,
// its rows through the current one asked for again too, the current one
// marked.
void StepToTheNextHit(benchmark::State& state, const char* query, bool resultsListOpen) {
    OpenStore open(true);
    double ignored = 0;
    open.search(query, ignored);
    if (resultsListOpen) rowsShown(open.store->searchResultList(), open.store->currentHitIndex.get());
    Latencies steps{std::string(resultsListOpen ? "step-with-rows-" : "step-") + query, {}, 0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        open.store->nextHit();
        open.store->updateSearchHighlights();
        open.actor.runUntilIdle();
        open.drawShownPage();
        if (resultsListOpen) rowsShown(open.store->searchResultList(), open.store->currentHitIndex.get());
        steps.add(query, millisecondsSince(start), open.store->hits.get().size());
    }
    steps.keep(state);
}
BENCHMARK_CAPTURE(StepToTheNextHit, frequent, "の", false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(StepToTheNextHit, frequent_with_the_results_list, "の", true)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The rows of the results list for a frequent word after the search: what
// the window's results panel makes when it opens (its first screenful of
// rows, the rest made as it is scrolled to), beside the same query's instr
// scan of FTS5's table in the same loop; and, for scale, every row of the
// list made at once.
// At 100, 300 and 1,000 pages: the runs of 1,000 pages keep the plain
// names, the others theirs with "@<pages>".
std::string atPages(const std::string& name, int pages) {
    return pages == kPages ? name : name + "@" + std::to_string(pages);
}
std::vector<int> resultsListPages;

void ResultsListRows(benchmark::State& state, const char* query) {
    const int pages = static_cast<int>(state.range(0));
    resultsListPages.push_back(pages);
    OpenStore open(true, pages);
    Database database(pages);
    Latencies rows{atPages(std::string("rows-") + query, pages), {}, 0},
        every{atPages(std::string("rows-all-") + query, pages), {}, 0},
        reference{atPages(std::string("instr-") + query, pages), {}, 0};
    for (auto _ : state) {
        double ignored = 0;
        open.search(query, ignored);
        auto start = std::chrono::steady_clock::now();
        const auto shown = rowsShown(open.store->searchResultList(), open.store->currentHitIndex.get());
        rows.add(query, millisecondsSince(start), open.store->hits.get().size());
        benchmark::DoNotOptimize(shown);
        start = std::chrono::steady_clock::now();
        const auto groups = open.store->searchResultGroups();
        every.add(query, millisecondsSince(start), open.store->hits.get().size());
        benchmark::DoNotOptimize(groups.size());
        start = std::chrono::steady_clock::now();
        const auto found = database.rows(query);
        reference.add(query, millisecondsSince(start), found);
    }
    rows.keep(state);
    every.keep(state, "every_");
    reference.keep(state, "instr_");
}
BENCHMARK_CAPTURE(ResultsListRows, frequent, "の")
    ->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// What of it is the index's own: the same search on the index the store
// holds, every hit built, without the store's ordering, drawing and page turn.
void IndexAlone(benchmark::State& state, const std::vector<std::string>* queries, const char* name) {
    OpenStore open(true);
    const auto index = open.store->doclingSearchIndex();
    latencies(state, name, *queries, [&](const std::string& q, double& ms) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = index->search(q, SearchScope::all).all().size();
        ms = millisecondsSince(start);
        return found;
    });
}
BENCHMARK_CAPTURE(IndexAlone, 3_or_more_characters, &kTrigramQueries, "index-alone-trigram")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(IndexAlone, 1_or_2_characters, &kShortQueries, "index-alone-short")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Of the open after a restart, the check that the index read back holds
// every stored line (the search waits for it), median of its runs.
double coverCheckMedian = 0;
void IndexCoversTheStoredLines(benchmark::State& state) {
    OpenStore open(true);
    const auto index = open.store->doclingSearchIndex();
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool covers = NativeReaderStore::indexCoversLines(*index, open.store->pages());
        runs.push_back(millisecondsSince(start));
        if (!covers) std::exit(1);
    }
    std::sort(runs.begin(), runs.end());
    coverCheckMedian = runs[runs.size() / 2];
    state.counters["median_ms"] = coverCheckMedian;
}
BENCHMARK(IndexCoversTheStoredLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(21);

// Opening the processed book until its search answers from the index (the
// PDF shown, the stored document read from disk through the application's
// loader and its index built or read back), at 100, 300 and 1,000 pages:
// the first time (as an import leaves the book: nothing the reader keeps
// on disk yet), again in the same process, and again after a restart, five
// times (what the process kept let go, what is on disk kept); beside it
// FTS5's table built from the same line texts (CREATE and an INSERT a line)
// and jq reading the stored document.
struct OpenTimes {
    double first = 0, again = 0, restarted = 0, fts5Build = 0, jqParse = 0;
    std::size_t restarts = 0;
    double bytesPerPage = 0;
};
std::map<int, OpenTimes> openTimes;

void OpenUntilSearchAnswers(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    auto& book = storedBook(pages);
    std::vector<double> opens;
    for (auto _ : state) {
        // The first open, then again in this process, then as a new process
        // would: the page list and the resources kept in memory let go.
        if (opens.size() != 1) {
            ReaderPageList::forgetLast();
            SharedDoclingResources::forgetLast();
        }
        // The first open finds nothing the reader keeps on disk either (the
        // earlier runs kept the page list and the index there).
        if (opens.empty()) {
            const auto kept = book.documents.bookDirectory(kBookId);
            files::removeQuietly(kept / ReaderPageListFile::kFileName);
            files::removeQuietly(kept / DoclingSearchIndexFile::kFileName);
        }
        ManualMainActor actor;
        double answered = 0;
        auto store = book.open(actor, true, opens.size() != 1, &answered);
        opens.push_back(answered);
        state.PauseTiming();
        store.reset();
        actor.runUntilIdle();
        // What the open left running (the index written for the next one) ends.
        while (detachedWorkInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.ResumeTiming();
    }
    auto& times = openTimes[pages];
    times.first = opens.at(0);
    times.again = opens.at(1);
    // The opens after a restart, the median of them: one is at the mercy
    // of whatever else the machine runs.
    std::vector<double> restarts(opens.begin() + 2, opens.end());
    std::sort(restarts.begin(), restarts.end());
    times.restarted = restarts[restarts.size() / 2];
    times.restarts = restarts.size();
    times.bytesPerPage = book.bytesPerPage();
    state.counters["first_ms"] = times.first;
    state.counters["again_ms"] = times.again;
    state.counters["after_restart_ms"] = times.restarted;
    state.counters["document_bytes_per_page"] = times.bytesPerPage;
}
BENCHMARK(OpenUntilSearchAnswers)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Of the open, the search index's own part, at 100, 300 and 1,000 pages:
// built from the stored document as the reader's load hands it over (mapped
// through the application's loader), and read back from the file the reader
// keeps beside it, as after a restart; medians of the runs.
struct IndexOpenTimes {
    double built = 0, readBack = 0;
};
std::map<int, IndexOpenTimes> indexOpenTimes;

void SearchIndexAlone(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    auto& book = storedBook(pages);
    const auto folder = book.documents.bookDirectory(kBookId);
    std::vector<double> builds, reads;
    for (auto _ : state) {
        DoclingDocumentCache fresh(book.documents.rootURL());
        const auto document = fresh.loadDocument(kBookId, book.api);
        auto start = std::chrono::steady_clock::now();
        const auto built = std::make_shared<const DoclingLocalSearchIndex>(DoclingLocalSearchIndex::SharedDocument{document.data});
        builds.push_back(millisecondsSince(start));
        state.PauseTiming();
        DoclingSearchIndexFile::write(folder, document.manifest.documentSha256, *built);
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        const auto kept = DoclingSearchIndexFile::readKept(folder);
        reads.push_back(millisecondsSince(start));
        if (!kept || kept->index->items().size() != built->items().size()) std::exit(1);
    }
    auto& times = indexOpenTimes[pages];
    times.built = medianOf(builds);
    times.readBack = medianOf(reads);
    state.counters["built_ms"] = times.built;
    state.counters["read_back_ms"] = times.readBack;
}
BENCHMARK(SearchIndexAlone)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void FTS5IndexBuild(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    storedBook(pages);
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Database database(pages);
        runs.push_back(millisecondsSince(start));
    }
    openTimes[pages].fts5Build = medianOf(runs);
}
BENCHMARK(FTS5IndexBuild)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void JqParseOfTheDocument(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const auto file = storedBook(pages).documentFile.string();
    std::vector<double> runs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bench::runTool({"jq", "empty", file});
        runs.push_back(millisecondsSince(start));
    }
    openTimes[pages].jqParse = medianOf(runs);
}
BENCHMARK(JqParseOfTheDocument)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Of the open, the page list's own read, at 100, 300 and 1,000 pages,
// median of the runs: from the stored page list (nothing kept yet; what it
// keeps written before the next run), and from the list kept after the
// first read, as an open after a restart reads it.
struct PageListTimes {
    double stored = 0, kept = 0;
};
std::map<int, PageListTimes> pageListTimes;

void PageListRead(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    auto& book = storedBook(pages);
    const auto folder = book.documents.bookDirectory(kBookId);
    std::vector<double> stored, kept;
    for (auto _ : state) {
        for (const bool fromKept : {false, true}) {
            ReaderPageList::forgetLast();
            if (!fromKept) files::removeQuietly(folder / ReaderPageListFile::kFileName);
            const auto start = std::chrono::steady_clock::now();
            auto list = ReaderPageList::load(book.content, kBookId, kCacheKey, folder);
            (fromKept ? kept : stored).push_back(millisecondsSince(start));
            benchmark::DoNotOptimize(list->captionFigures.size());
            list.reset();
            while (detachedWorkInFlight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::sort(stored.begin(), stored.end());
    std::sort(kept.begin(), kept.end());
    pageListTimes[pages] = {stored[stored.size() / 2], kept[kept.size() / 2]};
}
BENCHMARK(PageListRead)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using tomelet::results;
    benchmark::Initialize(&argc, argv);
    std::printf("load average before: %s\n", tomelet::bench::loadAverage().c_str());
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
    std::printf("\nIn-book search of 1,000 pages x 44 lines on the main actor (ms), the store's search and the\n"
                "same query on FTS5 one after the other: the trigram index for 3+ characters, an instr scan of\n"
                "the same table for 1-2; ratio = store / FTS5. Hits are the store's (a phrase over a page\n"
                "break is one), rows FTS5's matching lines.\n");
    std::printf("%-44s %9s %9s %9s %9s %9s %9s %8s %8s\n", "queries", "p50", "p95", "ref p50", "ref p95", "p50", "p95",
                "hits", "ref rows");
    row("exact index, 3+ characters vs FTS5", "index-trigram", "fts5-trigram");
    row("exact index, 1-2 characters vs instr", "index-short", "fts5-short");
    row("exact index, found nowhere vs FTS5", "index-nowhere", "fts5-nowhere");
    row("OCR fallback, 3+ characters vs FTS5", "fallback-trigram", "fts5-trigram");
    row("OCR fallback, 1-2 characters vs instr", "fallback-short", "fts5-short");
    row("stepping to the next hit of \"の\"", "step-の", "-");
    row("the results list's first rows for \"の\" vs instr", "rows-の", "instr-の");
    row("  every row of it at once vs instr", "rows-all-の", "instr-の");
    row("  a step with the results list open", "step-with-rows-の", "-");
    row("  the index alone, 3+ characters", "index-alone-trigram", "fts5-trigram");
    row("  the index alone, 1-2 characters", "index-alone-short", "fts5-short");

    std::printf("\nOpening the processed book until its search answers, from disk through the application's\n"
                "loader (ms; medians of the peers' runs); load average %s:\n", tomelet::bench::loadAverage().c_str());
    std::printf("%7s %10s %10s %10s %14s %10s %10s %10s %10s\n", "pages", "KB a page", "first", "again",
                "after restart", "FTS5 build", "jq empty", "first/(FTS5+jq)", "restart/FTS5");
    for (const auto& [pages, open] : tomelet::openTimes) {
        if (open.first <= 0) continue;
        std::printf("%7d %10.1f %10.1f %10.1f %9.1f (%zu) %10.1f %10.1f", pages, open.bytesPerPage / 1024.0,
                    open.first, open.again, open.restarted, open.restarts, open.fts5Build, open.jqParse);
        // The peers are timed only when their benchmark ran (not under a filter leaving it out).
        if (open.fts5Build > 0 && open.jqParse > 0) std::printf(" %9.2fx", open.first / (open.fts5Build + open.jqParse));
        if (open.fts5Build > 0) std::printf(" %12.2fx", open.restarted / open.fts5Build);
        std::printf("\n");
    }
    for (const auto& [pages, index] : tomelet::indexOpenTimes)
        std::printf("  of it at %d pages, the search index alone: built %.1f ms, read back %.1f ms\n", pages,
                    index.built, index.readBack);
    if (!tomelet::pageListTimes.empty()) {
        std::printf("  of it, the page list's own read (ms; medians):\n%7s %14s %14s\n", "pages", "stored list",
                    "kept list");
        for (const auto& [pages, t] : tomelet::pageListTimes)
            std::printf("%7d %14.1f %14.1f\n", pages, t.stored, t.kept);
    }
    if (tomelet::coverCheckMedian > 0)
        std::printf("  of it, the check that the index read back holds every stored line: %.1f ms\n",
                    tomelet::coverCheckMedian);
    if (!tomelet::resultsListPages.empty()) {
        std::printf("\nThe results list's first screenful of \"の\" beside the instr scan of FTS5's table, at each\n"
                    "size (ms; medians of the runs; ratio from the medians); load average %s:\n",
                    tomelet::bench::loadAverage().c_str());
        std::printf("%7s %10s %10s %10s %10s %10s\n", "pages", "hits", "rows", "instr", "ratio", "every row");
        for (const int pages : tomelet::resultsListPages) {
            const auto rows = results.find(tomelet::atPages("rows-の", pages));
            const auto instr = results.find(tomelet::atPages("instr-の", pages));
            const auto every = results.find(tomelet::atPages("rows-all-の", pages));
            if (rows == results.end() || instr == results.end() || every == results.end()) continue;
            std::printf("%7d %10.0f %10.2f %10.2f %9.2fx %10.2f\n", pages, rows->second.perQuery, rows->second.p50,
                        instr->second.p50, rows->second.p50 / instr->second.p50, every->second.p50);
        }
    }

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
                "index alone", "FTS5", "query");
    const std::vector<std::pair<const std::vector<std::string>*, std::string>> sets = {
        {&tomelet::kTrigramQueries, "trigram"}, {&tomelet::kShortQueries, "short"},
        {&tomelet::kNowhereQueries, "nowhere"}};
    for (const auto& [queries, suffix] : sets) {
        for (const auto& q : *queries) {
            for (const std::string run : {"fallback-", "index-", "index-alone-", "fts5-"}) {
                const auto [ms, found] = median(run + suffix, q);
                if (ms < 0) std::printf(" %10s %7s", "-", "");
                else std::printf(" %10.2f (%5zu)", ms, found);
            }
            std::printf("  %s\n", q.c_str());
        }
    }
    return 0;
}
