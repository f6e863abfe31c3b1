// The figure jobs of an open book: the text book's chart (page 4) and table
// (page 6) repeated as a 300-page book with one figure per page, and a job
// made for every figure (its crop and its whole page, each drawn 1600 pixels
// wide as JPEG). Beside it pdftoppm drawing the same 300 pages as JPEG at the
// same width, once each.
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "reader/native_reader_store.h"

#include "offline_reader_stores.h"
#include "reader_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
// Used when the build passes no folder. The path is relative, so the program must then be started
// from the directory that holds `tests`.
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;
// Must stay even: the source is put together in pairs of pages, 150 rounds of two for 300 figures.
constexpr int kFigures = 300;
const std::string kBookId = "bench-figures";
// Given to everything saved for the book and also set as its `updatedAt`, so the stored records
// and the book opened below carry the same stamp.
const std::string kCacheKey = "2026-01-01T00:00:00.000Z";

using bench::runTool;

// The store is handed pointers to `actor` and to the content held by the base. Members are
// destroyed in reverse order and before the base, so declaring `actor` ahead of `store` lets both
// outlive the store's reference held here.
struct FigureBook : bench::OfflineReaderStores {
    ManualMainActor actor;
    std::shared_ptr<NativeReaderStore> store;
    std::vector<BookFigure> figures;

    // Builds the source PDF, saves its pages, opens the book through a real reader store, and only
    // then hands the store its figures.
    FigureBook() : OfflineReaderStores("bench-figure-jobs") {
        // Pages 4 and 6 of the fixture, alternately.
        std::vector<std::string> arguments{"qpdf", "--empty", "--pages"};
        const std::string fixture = std::string(TOMELET_BENCH_FIXTURES) + "/text-book-ja.pdf";
        for (int n = 0; n < kFigures / 2; ++n) {
            arguments.push_back(fixture);
            // Each round adds the chart page and then the table page, so odd pages of the book are
            // charts and even ones tables. The `n % 2` choices below depend on this order.
            arguments.push_back("4,6");
        }
        arguments.push_back("--");
        arguments.push_back(source.string());
        runTool(arguments);

        std::vector<ReaderPage> pages;
        for (int n = 1; n <= kFigures; ++n) {
            ReaderPage page;
            page.id = n;
            page.bookId = kBookId;
            page.pageNumber = n;
            page.text = n % 2 ? "図1は、日本の主な川の長さを比べたものです。" : "表1は、ある地域の水田の面積と収穫量です。";
            pages.push_back(page);
            // The chart above its caption, the table below its caption.
            BookFigure figure;
            // The page number makes the id unique. The figure's own number can't, as it is "1" for
            // all of them.
            figure.id = "figure-" + std::to_string(n);
            figure.pageNumber = n;
            figure.kind = n % 2 ? "図" : "表";
            figure.number = "1";
            figure.crop = n % 2 ? NormalizedRect{0.1, 0.5, 0.8, 0.34} : NormalizedRect{0.1, 0.44, 0.8, 0.33};
            figure.source = "detected";
            figures.push_back(figure);
        }
        readerContent.savePages(pages, kBookId, kCacheKey);
        // The saved list is empty on purpose: the figures reach the store through `figures.set`
        // once it is open.
        readerContent.saveFigures({}, kBookId, kCacheKey);
        readerContent.saveFigureStatus(false, kBookId, kCacheKey);
        sources.store(source, kBookId);

        Book book;
        book.id = kBookId;
        book.title = "川のある風景";
        book.pageCount = kFigures;
        book.updatedAt = kCacheKey;
        NativeReaderStoreServices services;
        services.actor = &actor;
        services.content = &content;
        services.displayPreferenceStore = preferences;
        services.largeSourceThreshold = 0;  // shown from the source file
        // Runs the work at once on the calling thread, so no other thread has to be waited for and
        // draining the actor is enough to finish the load.
        services.runInBackground = [](std::function<void()> work) { work(); };
        // There is no Docling document for this book, so the load has to get by with the saved
        // pages and the source file.
        services.loadDocument = [](const std::string&, std::stop_token) -> CachedDoclingDocument {
            throw TomeletError::invalidDoclingDocument();
        };
        store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                          ReaderFitMode::fitPage, services);
        bool finished = false;
        // The callback writes to a local variable by reference, so the constructor must keep
        // running the actor until it has been called. The extra pass after the loop runs what is
        // still queued then.
        store->load([&] { finished = true; });
        while (!finished) actor.runUntilIdle();
        actor.runUntilIdle();
        if (!store->document.get()) std::fprintf(stderr, "open failed\n");
        // Set after the load has ended, so that the empty saved list can't replace these figures.
        store->figures.set(figures);
    }
};

FigureBook& figureBook() {
    static FigureBook instance;
    return instance;
}

void FigureJobsForEveryFigure(benchmark::State& state) {
    // Fetched before the loop, so building and opening the book isn't part of the time.
    auto& b = figureBook();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        int made = 0;
        for (const auto& figure : b.figures) {
            auto job = b.store->makeFigureJob(figure, "");
            if (job) {
                ++made;
                // Adds up over all iterations, which is why the counter below divides by their
                // number to give the bytes of one run.
                bytes += static_cast<std::int64_t>(job->jpeg.size() + job->fullPageJPEG.size());
            }
        }
        // One missing job would make the run look faster than it is, so the result is reported as
        // an error instead.
        if (made != kFigures) state.SkipWithError("a figure got no job");
    }
    state.counters["figures"] = kFigures;
    state.counters["jpeg_bytes_per_run"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(FigureJobsForEveryFigure)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PdftoppmSamePages(benchmark::State& state) {
    auto& b = figureBook();
    const auto output = b.folder.path() / "pdftoppm";
    // pdftoppm doesn't create the folder of its output prefix, so it has to exist first. An
    // existing one is no error.
    fs::create_directories(output);
    for (auto _ : state) {
        // A height of -1 lets pdftoppm work it out from the width of 1600, keeping the page's
        // proportions.
        if (!runTool({"pdftoppm", "-jpeg", "-scale-to-x", "1600", "-scale-to-y", "-1", b.source.string(),
                      (output / "page").string()}))
            state.SkipWithError("pdftoppm failed");
    }
    state.counters["pages"] = kFigures;
}
BENCHMARK(PdftoppmSamePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace tomelet
