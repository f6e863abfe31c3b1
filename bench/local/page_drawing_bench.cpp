// Pages per minute of the import's page drawing, as its page source runs it
// (the page image, the recognition image where one is wanted, the text layer
// read), with the pages drawn in the page drawing child against drawn in this
// process; the child's cost a page is the difference. The child is started
// within the timed run, as an import starts it.
#include "local/local_pdf_page_image_source.h"
#include "local/page_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

std::filesystem::path fixture(const char* name) { return std::filesystem::path(TOMELET_BENCH_FIXTURES) / name; }

void drawEveryPage(benchmark::State& state, const char* name, bool inChild) {
    std::int64_t pages = 0;
    double seconds = 0;
    double firstPages = 0; // the first page of each run: the child starts then
    // As the page stage sets it up: page images are mapped apart and go back
    // to the system when freed.
    mapPageSizedBlocksApart();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LocalPDFPageImageSource::Renderer renderer;
        if (!inChild) renderer = [](const pdf::Document& d, int i) { return renderPageImage(d, i); };
        LocalPDFPageImageSource source(fixture(name), Clock::shared(), renderer);
        bool first = true;
        while (auto outcome = source.nextPage()) {
            if (!std::holds_alternative<LocalRenderedPage>(*outcome)) state.SkipWithError("a page was not drawn");
            benchmark::DoNotOptimize(outcome);
            ++pages;
            if (first) firstPages += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            first = false;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pages_per_minute"] = static_cast<double>(pages) * 60.0 / seconds;
    state.counters["ms_per_page"] = seconds * 1000.0 / static_cast<double>(pages);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_page_ms"] = firstPages * 1000.0 / runs;
    state.counters["later_page_ms"] =
        (seconds - firstPages) * 1000.0 / std::max(1.0, static_cast<double>(pages) - runs);
}

#define TOMELET_DRAWN(label, file)                                                                             \
    BENCHMARK_CAPTURE(drawEveryPage, label##_in_process, file, false)                            \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);                                            \
    BENCHMARK_CAPTURE(drawEveryPage, label##_in_child, file, true)                               \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

TOMELET_DRAWN(scanned_book, "scanned-book-ja.pdf")
TOMELET_DRAWN(scanned_vertical, "scanned-vertical-ja.pdf")
TOMELET_DRAWN(born_digital, "text-book-ja.pdf")
TOMELET_DRAWN(page_sizes, "page-sizes.pdf")

} // namespace
} // namespace tomelet
