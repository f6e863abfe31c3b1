// What a page-layout run costs besides the model: drawing the page pictures
// (against pdftoppm drawing the same pages), a rerun where every page comes
// from the cache (its floor is drawing the pages at all), and a fresh run
// against the development model answering at once, at 1, 4 and 8 workers.
#include "pagelayout/docling_page_layout_analyzer.h"

#include "platform/core/files.h"
#include "platform/process/subprocess.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace tomelet::pagelayout {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = TOMELET_BENCH_FIXTURES;
const std::vector<std::string> kScanned{"scanned-horizontal-ja.pdf", "scanned-vertical-ja.pdf"};

// Throws when the tool exits with a failure, so a missing or broken tool stops the program instead
// of being timed as a very fast run.
void runOrFail(std::vector<std::string> arguments) {
    process::Options options;
    options.arguments = std::move(arguments);
    const auto result = process::run(options);
    if (!result.status.success()) throw std::runtime_error("failed: " + options.arguments[0] + " " + result.standardError);
}

// A folder for the whole program, and a 200-page book of the scanned pages
// repeated (qpdf), with one OCR line per page.
struct Book {
    // Declared first because the members below build on it: `pdf` takes its path from `dir`, and
    // as members are destroyed in reverse order, the builder is gone before the folder is.
    testing::TemporaryDirectory dir;
    fs::path pdf = dir / "book-200.pdf";
    std::unique_ptr<DoclingPageLayoutInputBuilder> builder;
    std::int64_t pages = 200;

    Book() {
        std::vector<std::string> arguments{"qpdf", "--empty", "--pages"};
        // The second qpdf call needs at least 200 pages to pick from. The two files have 7 pages
        // together, so 29 rounds give 203, while 28 would give only 196.
        for (int i = 0; i < 29; ++i) {
            for (const auto& name : kScanned) arguments.push_back((kFixtures / name).string());
        }
        arguments.push_back("--");
        arguments.push_back((dir / "repeated.pdf").string());
        runOrFail(arguments);
        // The "." names the input file itself, so this cuts the repeated file down to its first
        // 200 pages. The range has to agree with `pages`, which sets both the OCR pages made below
        // and the count the cached rerun expects.
        runOrFail({"qpdf", (dir / "repeated.pdf").string(), "--pages", ".", "1-200", "--", pdf.string()});
        std::vector<AppleOCRPage> ocr;
        for (std::int64_t n = 1; n <= pages; ++n) {
            AppleOCRPage page;
            page.pageNumber = n;
            OCRLine line;
            line.text = "本文の行 " + std::to_string(n);
            line.x = 0.1;
            line.y = 0.5;
            line.width = 0.8;
            line.height = 0.03;
            // The page holds the same line twice, the copy moved from 0.5 down to 0.4. With a
            // height of 0.03 the two don't overlap.
            page.lines = {line, line};
            page.lines[1].y = 0.4;
            ocr.push_back(page);
        }
        // The document has no page entries and an empty body, so the lines on each page come from
        // the OCR pages alone.
        nlohmann::json doc{{"schema_name", "DoclingDocument"}, {"pages", nlohmann::json::object()},
                           {"body", {{"self_ref", "#/body"}, {"children", nlohmann::json::array()}}}};
        builder = std::make_unique<DoclingPageLayoutInputBuilder>(doc.dump(), ocr);
    }
};

// Built on the first call and then shared, so the qpdf runs and the builder are paid for once per
// program.
Book& book() {
    static Book b;
    return b;
}

// Starts the model on the first call and keeps it until the program ends. The variables are set
// inside the initialiser of a static, which runs once, and after `model` because they need its
// address.
testing::DevModelProcess& devModel() {
    static testing::DevModelProcess model;
    static bool configured = [] {
        // The last argument overwrites a value already in the environment, so a developer's own
        // provider settings don't steer the benchmark.
        setenv("TOMELET_LLM_PROVIDER", "ollama", 1);
        setenv("TOMELET_OLLAMA_BASE_URL", model.baseURL().c_str(), 1);
        setenv("TOMELET_OLLAMA_MODEL", testing::DevModelProcess::kModel, 1);
        return true;
    }();
    (void)configured;
    return model;
}

// Analyses pages 1 to `pages` of the shared book. Everything but the worker count and the page
// count is the same in each call, so whether pages are reused depends on what the caller's cache
// already holds. The cache is passed by pointer and stays the caller's.
DoclingPageLayoutRun runBook(DoclingPageLayoutCache& cache, std::int64_t workers, std::int64_t pages) {
    // Comes before the completion is made, so the provider variables are in place by the time it
    // is used.
    devModel();
    DoclingPageLayoutImageRenderer renderer(book().pdf, 1800);
    DoclingPageLayoutAnalyzer analyzer;
    analyzer.maximumConcurrency = workers;
    analyzer.completion = std::make_shared<SelectedProviderPageLayoutCompletion>();
    analyzer.cache = &cache;
    std::set<std::int64_t> selected;
    for (std::int64_t n = 1; n <= pages; ++n) selected.insert(n);
    return analyzer.analyzePages({"bench-book", "本", book().builder.get(), std::string(64, '0'), &renderer, selected},
                                 {});
}

// The real time over the pages drawn, in seconds (the counter's own unit:
// an inverted rate is time per item).
benchmark::Counter perPage(std::int64_t pages) {
    // For example, 14 pages in 7 seconds are a rate of 2 per second, which the inversion turns
    // into 0.5 seconds per page.
    return benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderScannedPages(benchmark::State& state) {
    const auto longEdge = state.range(0);
    std::int64_t pages = 0;
    for (auto _ : state) {
        for (const auto& name : kScanned) {
            DoclingPageLayoutImageRenderer renderer(kFixtures / name, longEdge);
            // No page count is asked for: the loop draws until the renderer throws for a page past
            // the end. The count goes up after the drawing, so the call that throws adds no page.
            for (std::int64_t p = 1;; ++p) {
                try {
                    benchmark::DoNotOptimize(renderer.renderPageJPEG(p));
                    ++pages;
                } catch (const Error&) {
                    break;
                }
            }
        }
    }
    // `pages` has grown over all iterations, which matches the total time the counter is divided
    // by.
    state.counters["seconds_per_page"] = perPage(pages);
}
BENCHMARK(BM_RenderScannedPages)->Arg(1800)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftoppmScannedPages(benchmark::State& state) {
    testing::TemporaryDirectory out;
    std::int64_t pages = 0;
    for (auto _ : state) {
        for (const auto& name : kScanned) {
            runOrFail({"pdftoppm", "-jpeg", "-scale-to", std::to_string(state.range(0)), (kFixtures / name).string(),
                       (out / "page").string()});
        }
        // pdftoppm doesn't report how many pages it drew, so the count of both files together is
        // written out here. It has to follow the fixtures if they change.
        pages += 7;
    }
    state.counters["seconds_per_page"] = perPage(pages);
}
// Real time matters here because the drawing happens in a child process, whose work this process's
// own CPU time leaves out.
BENCHMARK(BM_PdftoppmScannedPages)->Arg(1800)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every page reused: one drawing, two digests and one file read per page.
void BM_CachedRerun200Pages(benchmark::State& state) {
    testing::TemporaryDirectory dir;
    DoclingPageLayoutCache cache(dir / "PageLayouts");
    // Fills the cache before timing starts, so the timed runs below find every page in it.
    runBook(cache, 8, book().pages);
    for (auto _ : state) {
        auto run = runBook(cache, 8, book().pages);
        // A page that wasn't reused would have gone to the model, and the time would no longer be
        // that of a cached run.
        if (run.reusedPages.size() != static_cast<std::size_t>(book().pages)) state.SkipWithError("pages were not reused");
    }
}
BENCHMARK(BM_CachedRerun200Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Pdftoppm200Pages(benchmark::State& state) {
    testing::TemporaryDirectory out;
    // The same 1800 pixel long edge as in `runBook`, so the two times can be compared.
    for (auto _ : state) runOrFail({"pdftoppm", "-jpeg", "-scale-to", "1800", book().pdf.string(), (out / "page").string()});
}
BENCHMARK(BM_Pdftoppm200Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A fresh run of 40 pages against a model that answers at once.
void BM_FreshRun40Pages(benchmark::State& state) {
    std::int64_t pages = 0;
    for (auto _ : state) {
        // Each round gets a new, empty cache, otherwise the second would reuse the first one's
        // pages. Making it is kept out of the time.
        state.PauseTiming();
        testing::TemporaryDirectory dir;
        DoclingPageLayoutCache cache(dir / "PageLayouts");
        state.ResumeTiming();
        auto run = runBook(cache, state.range(0), 40);
        if (!run.failures.empty()) state.SkipWithError(run.failures.front().reason.c_str());
        // Counts the layouts that came back, not the pages asked for. Two rounds of 40 pages in 4
        // seconds would show as 20 pages per second.
        pages += static_cast<std::int64_t>(run.layouts.size());
    }
    state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FreshRun40Pages)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
} // namespace tomelet::pagelayout
