// The text read aloud and stepped through by the ruler, as the reader store
// prepares it:
//  - the text layer of a 300-page PDF (the Japanese text fixture repeated
//    with qpdf) extracted into paragraphs off the main actor, from the
//    store's own second copy of the file; beside it pdftotext -bbox writing
//    the words of the same file with their boxes;
//  - the reading order of a 1,000-page DoclingDocument, parsed and laid out
//    by its pages' stored OCR lines; beside it jq parsing the same document.
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "reader/native_reader_store.h"

#include "offline_reader_stores.h"
#include "reader_bench_support.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;
constexpr int kPages = 300;
constexpr int kDocumentPages = 1000;
const std::string kBookId = "bench-reading-aids";
const std::string kCacheKey = "2026-01-01T00:00:00.000Z";

using bench::runTool;

// A stored 300-page text book: its page list and source in the stores, so
// opening it needs no backend (the client points at a closed port).
struct TextBook : bench::OfflineReaderStores {
    Book book;

    TextBook() : OfflineReaderStores("bench-reading-aids") {
        const auto fixture = std::string(TOMELET_BENCH_FIXTURES) + "/text-book-ja.pdf";
        const auto repeated = folder.path() / "repeated.pdf";
        std::vector<std::string> arguments{"qpdf", "--empty", "--pages"};
        for (int n = 0; n * 8 < kPages; ++n) arguments.push_back(fixture);
        arguments.push_back("--");
        arguments.push_back(repeated.string());
        runTool(arguments);
        runTool({"qpdf", "--empty", "--pages", repeated.string(), "1-" + std::to_string(kPages), "--", source.string()});
        std::vector<ReaderPage> pages;
        for (int n = 1; n <= kPages; ++n) {
            ReaderPage page;
            page.id = n;
            page.bookId = kBookId;
            page.pageNumber = n;
            pages.push_back(page);
        }
        readerContent.savePages(pages, kBookId, kCacheKey);
        readerContent.saveFigures({}, kBookId, kCacheKey);
        readerContent.saveFigureStatus(false, kBookId, kCacheKey);
        sources.store(source, kBookId);
        book.id = kBookId;
        book.title = "川のある風景";
        book.pageCount = kPages;
        book.updatedAt = kCacheKey;
    }

    // A store showing the source as it is, its slow work on threads of its
    // own as in the application.
    std::shared_ptr<NativeReaderStore> open(ManualMainActor& actor) {
        NativeReaderStoreServices services;
        services.actor = &actor;
        services.content = &content;
        services.displayPreferenceStore = preferences;
        services.largeSourceThreshold = 0;
        services.runInBackground = [](std::function<void()> work) { spawnDetached(std::move(work)); };
        services.loadDocument = [](const std::string&, std::stop_token) -> CachedDoclingDocument {
            throw TomeletError::invalidDoclingDocument();
        };
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, services);
        bool finished = false;
        store->load([&] { finished = true; });
        while (!finished || store->isLoadingResources()) {
            actor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!store->document.get()) std::fprintf(stderr, "open failed\n");
        return store;
    }
};

TextBook& textBook() {
    static TextBook instance;
    return instance;
}

void TextLayerParagraphsOf300Pages(benchmark::State& state) {
    auto& b = textBook();
    std::size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ManualMainActor actor;
        auto store = b.open(actor);
        state.ResumeTiming();
        bool done = false;
        store->loadPDFTextParagraphs([&] { done = true; });
        while (!done) {
            actor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.PauseTiming();
        lines = 0;
        for (int page = 1; page <= kPages; ++page)
            for (const auto& paragraph : store->paragraphsForPage(page)) lines += paragraph.lines.size();
        store.reset();
        actor.runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(TextLayerParagraphsOf300Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PdftotextBboxOfTheSameFile(benchmark::State& state) {
    auto& b = textBook();
    const auto out = (b.folder.path() / "words.html").string();
    for (auto _ : state) runTool({"pdftotext", "-bbox", b.source.string(), out});
}
BENCHMARK(PdftotextBboxOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 1,000-page DoclingDocument: each page twelve paragraphs of two lines,
// each line a stored OCR line, and a running footer.
struct LargeDocument {
    files::WorkFolder folder{"bench-reading-order"};
    fs::path file = folder.path() / "document.json";
    std::map<std::int64_t, std::vector<OCRLine>> ocrLines;

    LargeDocument() {
        const std::string first = "川をきれいに保つためには、一人ひとりの心がけが";
        const std::string second = "大切です。Clean rivers make a town better.";
        bench::DoclingTextItems items;
        nlohmann::json pages = nlohmann::json::object();
        for (int page = 1; page <= kDocumentPages; ++page) {
            pages[std::to_string(page)] = {{"page_no", page}, {"size", {{"width", 595.0}, {"height", 842.0}}}};
            auto& lines = ocrLines[page];
            for (int paragraph = 0; paragraph < 12; ++paragraph) {
                const double top = 800 - paragraph * 60.0;
                items.add(page, "text", first + second, bench::doclingBox(60, top, 540, top - 40));
                for (int row = 0; row < 2; ++row) {
                    OCRLine line;
                    line.text = row == 0 ? first : second;
                    line.x = 60.0 / 595;
                    line.width = 480.0 / 595;
                    line.y = (top - 20.0 * (row + 1)) / 842;
                    line.height = 18.0 / 842;
                    lines.push_back(line);
                }
            }
            items.add(page, "page_footer", std::to_string(page), bench::doclingBox(280, 40, 310, 30));
        }
        nlohmann::json root{{"schema_name", "DoclingDocument"},
                            {"version", "1.7.0"},
                            {"name", "bench"},
                            {"body", {{"self_ref", "#/body"}, {"children", items.children}, {"content_layer", "body"}, {"label", "unspecified"}}},
                            {"groups", nlohmann::json::array()},
                            {"texts", items.texts},
                            {"pictures", nlohmann::json::array()},
                            {"tables", nlohmann::json::array()},
                            {"pages", pages}};
        files::writeFileAtomically(file, root.dump());
    }
};

LargeDocument& largeDocument() {
    static LargeDocument instance;
    return instance;
}

void ReadingOrderOf1000Pages(benchmark::State& state) {
    auto& d = largeDocument();
    const auto data = files::readFile(d.file);
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto order = ReaderReadingOrder::fromDocling(nlohmann::json::parse(data), d.ocrLines);
        lines = 0;
        for (const auto& [page, paragraphs] : order.paragraphsByPage)
            for (const auto& paragraph : paragraphs) lines += paragraph.lines.size();
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(ReadingOrderOf1000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void JqParseOfTheSameReadingOrderDocument(benchmark::State& state) {
    auto& d = largeDocument();
    for (auto _ : state) runTool({"jq", "empty", d.file.string()});
}
BENCHMARK(JqParseOfTheSameReadingOrderDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace tomelet
