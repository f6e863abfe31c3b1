// The agent read model works without an index: every command parses the
// book's DoclingDocument and projects or scores it afresh. This times the
// page Markdown and the search over a synthetic 1,000-page book with 5,000
// semantic chunks, beside SQLite FTS5 (trigram tokenizer) over the same
// chunk texts: building its index plus one query, and the query alone.
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/page_markdown.h"
#include "agent/readmodel/search_projection.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tomelet {
namespace {

using Json = nlohmann::json;
namespace P = TomeletDoclingProjection;

constexpr int kPages = 1000;
// Five chunks a page.
constexpr int kChunks = 5000;
// A phrase of the book's own words (FTS5 finds it literally), and a query
// that hardly matches anything.
const std::string kQuery = "プリズム";
const std::string kRareQuery = "偏光板 polarizer";

// Filled by timed() and read by main after the runs. A benchmark left out by a filter leaves no
// entry.
std::map<std::string, double> milliseconds;  // mean per run, by benchmark

// Mixed Japanese and Latin prose, about 300 characters a chunk.
const std::vector<std::string>& chunkTexts() {
    static const std::vector<std::string> texts = [] {
        const std::vector<std::string> words = {
            "光", "の", "屈折", "と", "波長", "について", "述べる", "。", "プリズム", "を", "通過", "した",
            "白色光", "は", "分散", "する", "、", "レンズ", "焦点", "距離", "干渉", "回折", "実験", "では",
            "light ", "wave ", "lens ", "focal ", "length ", "偏光", "反射", "鏡", "像", "が", "できる", "第",
            "章", "図", "表", "に", "示す", "ように", "電磁波", "スペクトル", "赤外線", "紫外線"};
        // The fixed seed repeats the same word sequence in each run with the same standard
        // library, so timings stay comparable.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
        std::vector<std::string> out;
        for (int i = 0; i < kChunks; ++i) {
            // size() counts bytes, not characters: at three UTF-8 bytes for a Japanese character,
            // 800 bytes are about 267 of them. The last word may run past the limit.
            std::string text;
            while (text.size() < 800) text += words[pick(random)];
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

// The document as the cache holds it: JSON bytes.
const std::string& documentBytes() {
    // Serialised once and kept, so that parsing can be timed from bytes without the cost of
    // building the document.
    static const std::string bytes = [] {
        Json root = {{"schema_name", "DoclingDocument"}, {"name", "合成された光学の本"}};
        Json pages = Json::object();
        for (int p = 1; p <= kPages; ++p) pages[std::to_string(p)] = {{"page_no", p}};
        root["pages"] = pages;
        Json chunks = Json::array();
        for (int i = 0; i < kChunks; ++i) {
            // Multiplying before dividing keeps the spread even in integers: chunks 0 to 4 fall on
            // page 1, chunk 5 on page 2 and chunk 4999 on page 1000. The largest product,
            // 4,999,000, fits an int.
            const int page = i * kPages / kChunks + 1;
            chunks.push_back({{"text", chunkTexts()[static_cast<std::size_t>(i)]},
                              {"pages", {page}},
                              {"heading", "第" + std::to_string(page / 50 + 1) + "章"},
                              {"section_id", "ch" + std::to_string(page / 50 + 1)}});
        }
        Json pictures = Json::array();
        for (int i = 0; i < 200; ++i) {
            // The depth of the braces decides the JSON type: a list made only of pairs that start
            // with a string becomes an object, other lists an array. So prov is an array holding
            // one object. The pictures sit on every fifth page: 1, 6, up to 996.
            pictures.push_back({{"prov", {{{"page_no", i * 5 + 1}}}},
                                {"meta",
                                 {{"tomelet__figure",
                                   {{"id", "fig-" + std::to_string(i)},
                                    {"title", "図" + std::to_string(i)},
                                    {"caption", "プリズムによる光の分散"},
                                    {"description", "白色光が波長ごとに分かれる様子"}}}}}});
        }
        root["pictures"] = pictures;
        // Twenty chapters as section groups, so that the section matches
        // have sections to report.
        Json groups = Json::array();
        Json children = Json::array();
        for (int c = 1; c <= kPages / 50; ++c) {
            // The reference is a JSON pointer, so its number must equal the group's zero-based
            // position in the array: chapter 1 is #/groups/0. The body lists the same string as a
            // child, which ties the section into the document tree.
            const std::string self = "#/groups/" + std::to_string(c - 1);
            // The page range follows the same division as the chunks' section_id. Page 50 gives 50
            // / 50 + 1 = 2, and chapter 2 starts at page 50 and ends at 99.
            groups.push_back({{"self_ref", self},
                              {"meta",
                               {{"tomelet__section",
                                 {{"id", "ch" + std::to_string(c)},
                                  {"level", 1},
                                  {"start_page", (c - 1) * 50},
                                  {"end_page", c * 50 - 1},
                                  {"title", "第" + std::to_string(c) + "章"}}}}}});
            children.push_back({{"$ref", self}});
        }
        root["groups"] = groups;
        root["body"] = {{"children", children},
                        {"meta",
                         {{"tomelet__enrichment",
                           {{"schema_version", "tomelet.docling-enrichment.v2"}, {"semantic_chunks", chunks}}}}}};
        return root.dump();
    }();
    return bytes;
}

// Runs the work once per iteration and keeps its own clock beside the library's, because main
// needs the means for its ratios. The name is the key main looks up, so the two must match. A
// second run under the same name replaces the first mean.
template <class F>
void timed(benchmark::State& state, const std::string& name, F&& work) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    milliseconds[name] = total / static_cast<double>(state.iterations());
}

void BM_ParseDocument(benchmark::State& state) {
    const auto& bytes = documentBytes();
    timed(state, "parse", [&] { benchmark::DoNotOptimize(P::parseDocument(bytes)); });
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PageMarkdownAllPages(benchmark::State& state) {
    // Parsed ahead of the loop, as in the other projection and search benchmarks, so their times
    // leave parsing out; main adds the parse time back for one of its ratios.
    const auto root = P::parseDocument(documentBytes());
    timed(state, "markdown", [&] { benchmark::DoNotOptimize(P::pageMarkdown("b", root, std::nullopt)); });
}
BENCHMARK(BM_PageMarkdownAllPages)->Unit(benchmark::kMillisecond)->Iterations(5);

// The book export generator's way: one page at a time.
void BM_PageMarkdownOnePage(benchmark::State& state) {
    const auto root = P::parseDocument(documentBytes());
    timed(state, "markdown-page", [&] { benchmark::DoNotOptimize(P::pageMarkdown("b", root, PageSet{500})); });
}
BENCHMARK(BM_PageMarkdownOnePage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Search(benchmark::State& state) {
    const auto root = P::parseDocument(documentBytes());
    std::size_t hits = 0;
    timed(state, "search", [&] { hits = P::search("b", "T", root, kQuery, std::nullopt, "all", 20).size(); });
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SearchRare(benchmark::State& state) {
    const auto root = P::parseDocument(documentBytes());
    timed(state, "search-rare", [&] { P::search("b", "T", root, kRareQuery, std::nullopt, "all", 20); });
}
BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SectionMatches(benchmark::State& state) {
    const auto root = P::parseDocument(documentBytes());
    timed(state, "sections", [&] { P::sectionMatches(root, kQuery); });
}
BENCHMARK(BM_SectionMatches)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the chunk texts in an in-memory FTS5 table.
struct Database {
    sqlite3* db = nullptr;
    // Builds the whole index: one prepared insert is reused for all chunks within one transaction.
    // The page is computed by the same formula as in the document, so both sides hold the same
    // text under the same page.
    Database() {
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
        // The trigram tokenizer matches substrings of three or more characters, which suits
        // Japanese text written without spaces. The four-character query becomes two overlapping
        // trigrams. The page is stored but not searchable.
        exec("CREATE VIRTUAL TABLE chunks USING fts5(text, page UNINDEXED, tokenize='trigram')");
        // Without an explicit transaction each of the 5,000 inserts would commit separately and
        // inflate the build time.
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO chunks(text, page) VALUES(?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < kChunks; ++i) {
            const auto& text = chunkTexts()[static_cast<std::size_t>(i)];
            // The texts live in a function-local static, so SQLite may read them in place without
            // a copy.
            sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, i * kPages / kChunks + 1);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
    }
    ~Database() { sqlite3_close(db); }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    // The best 20 by FTS5's own rank, as the search keeps its best hits.
    std::size_t query(const std::string& phrase) {
        sqlite3_stmt* select = nullptr;
        // FTS5's rank is smaller for better matches, so plain ascending order puts the best first.
        sqlite3_prepare_v2(db, "SELECT page, text FROM chunks WHERE chunks MATCH ? ORDER BY rank LIMIT 20", -1, &select,
                           nullptr);
        // The quotes make FTS5 read the words as one literal phrase, not as query syntax. The
        // phrase itself must contain no double quote.
        const std::string quoted = "\"" + phrase + "\"";
        // SQLITE_TRANSIENT has SQLite take its own copy of this local string.
        sqlite3_bind_text(select, 1, quoted.c_str(), static_cast<int>(quoted.size()), SQLITE_TRANSIENT);
        std::size_t rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) ++rows;
        sqlite3_finalize(select);
        return rows;
    }
};

void BM_FTS5BuildAndQuery(benchmark::State& state) {
    // Generates the texts now, so that the first timed build does not pay for them.
    chunkTexts();
    timed(state, "fts5-build-query", [&] {
        // Created and destroyed inside the timed work, so each run pays for a fresh index and for
        // closing it.
        Database database;
        benchmark::DoNotOptimize(database.query(kQuery));
    });
}
BENCHMARK(BM_FTS5BuildAndQuery)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FTS5Query(benchmark::State& state) {
    // The index is built once outside the timing, leaving only the query.
    Database database;
    std::size_t rows = 0;
    timed(state, "fts5-query", [&] { rows = database.query(kQuery); });
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FTS5Query)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace tomelet

// A main of its own is needed because the summary compares benchmarks with each other, which is
// possible only after all the selected ones have run.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& ms = tomelet::milliseconds;
    const auto get = [&](const char* name) {
        auto it = ms.find(name);
        // Zero stands for a benchmark that did not run; the summary prints it as such.
        return it == ms.end() ? 0.0 : it->second;
    };
    std::printf("\nAgent read model, %d pages, %d chunks (ms, mean per run)\n", tomelet::kPages, tomelet::kChunks);
    std::printf("  parse %.1f, page Markdown all pages %.1f, one page %.2f, search %.1f (rare %.1f), section matches %.1f\n",
                get("parse"), get("markdown"), get("markdown-page"), get("search"), get("search-rare"), get("sections"));
    std::printf("  FTS5 trigram: build + query %.1f, query alone %.3f\n", get("fts5-build-query"), get("fts5-query"));
    // Both values are divisors below, so the ratios are left out unless both FTS5 benchmarks ran.
    if (get("fts5-build-query") > 0 && get("fts5-query") > 0) {
        std::printf("  search / (FTS5 build + query) = %.2fx; search / FTS5 query = %.0fx\n",
                    get("search") / get("fts5-build-query"), get("search") / get("fts5-query"));
        // Sets a command's full cost, parsing included, against building an index and querying it.
        // With parse 100, search 20 and build plus query 400 it prints 0.30x; below 1 the read
        // model is faster.
        std::printf("  (parse + search) / (FTS5 build + query) = %.2fx\n",
                    (get("parse") + get("search")) / get("fts5-build-query"));
    }
    return 0;
}
