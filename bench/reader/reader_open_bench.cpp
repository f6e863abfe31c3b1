// Opening a 300-page scanned book in the reader store (the fixture's three
// pages repeated with qpdf, each with its real recognised lines), as the
// application does it, from the stored page list and source PDF:
//  - the first open builds the searchable PDF from the stored OCR and keeps
//    it; beside it qpdf rewriting the same file, the floor of any whole-file
//    rewrite;
//  - the reopen reads the kept copy; beside it pdftoppm opening that copy and
//    showing its first page at 72 dpi;
//  - the resources of a 1,000-page DoclingDocument as an import writes it
//    (its size a page printed beside); beside it jq parsing the same document.
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/pdf/pdf_document.h"
#include "reader/native_reader_store.h"

#include "imported_book.h"
#include "offline_reader_stores.h"
#include "reader_bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;
constexpr int kPages = 300;
constexpr int kDocumentPages = 1000;
const std::string kBookId = "bench-book";
const std::string kCacheKey = "2026-01-01T00:00:00.000Z";

// A path joined, not a string concatenated: GCC 12 mistakes the inlined
// concatenation of a literal for an overflow (-Warray-bounds).
std::string fixture() { return (std::filesystem::path(TOMELET_BENCH_FIXTURES) / "scanned-horizontal-ja.pdf").string(); }

using bench::runTool;

// The recognised lines of the fixture's three pages, recognised once.
std::vector<std::vector<OCRLine>> recognise() {
    auto document = pdf::Document::open(fixture());
    // A busy machine may take long over a page; this is setup, not timed.
    ocr::TextRecognizerOptions options;
    options.timeLimit = std::chrono::minutes(15);
    ocr::TextRecognizer recognizer(options);
    std::vector<std::vector<OCRLine>> pages;
    for (int index = 0; index < 3; ++index) {
        auto bitmap = document->renderPage(index, 300.0 / 72.0, pdf::BitmapFormat::gray8, 40'000'000);
        const double w = bitmap->width, h = bitmap->height;
        std::vector<OCRLine> lines;
        for (const auto& r : recognizer.recognize(
                 {bitmap->pixels.data(), bitmap->width, bitmap->height, static_cast<int>(bitmap->bytesPerRow)})) {
            if (text::isBlank(r.text)) continue;
            OCRLine line;
            line.text = r.text;
            line.x = r.box.left / w;
            line.y = 1 - (r.box.top + r.box.height) / h;
            line.width = r.box.width / w;
            line.height = r.box.height / h;
            lines.push_back(line);
        }
        pages.push_back(lines);
    }
    return pages;
}

const std::vector<std::vector<OCRLine>>& recognisedLines() {
    static const auto lines = recognise();
    return lines;
}

// A stored 300-page book: its page list, figures and source in the stores,
// so opening it needs no backend (the client points at a closed port).
struct StoredBook : bench::OfflineReaderStores {
    std::vector<std::vector<OCRLine>> lines = recognisedLines();
    Book book;
    // Outlives the stores it hands out: a store cancels its timers on it when it goes.
    ManualMainActor actor;

    StoredBook() : OfflineReaderStores("bench-reader-open") {
        std::vector<std::string> arguments{"qpdf", "--empty", "--pages"};
        for (int n = 0; n < kPages / 3; ++n) arguments.push_back(fixture());
        arguments.push_back("--");
        arguments.push_back(source.string());
        runTool(arguments);
        std::vector<ReaderPage> pages;
        for (int n = 1; n <= kPages; ++n) {
            ReaderPage page;
            page.id = n;
            page.bookId = kBookId;
            page.pageNumber = n;
            page.ocr.lines = lines[static_cast<std::size_t>((n - 1) % 3)];
            for (const auto& line : page.ocr.lines) page.text += line.text + "\n";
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

    // One open as the reader window runs it; work hops to the main actor
    // and back as usual, the background work running in place.
    std::shared_ptr<NativeReaderStore> open() {
        NativeReaderStoreServices services;
        services.actor = &actor;
        services.content = &content;
        services.displayPreferenceStore = preferences;
        services.runInBackground = [](std::function<void()> work) { work(); };
        services.loadDocument = [](const std::string&, std::stop_token) -> CachedDoclingDocument {
            throw TomeletError::invalidDoclingDocument();
        };
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, services);
        bool finished = false;
        store->load([&] { finished = true; });
        while (!finished) actor.runUntilIdle();
        actor.runUntilIdle();
        if (!store->document.get()) std::fprintf(stderr, "open failed: %s\n", store->errorMessage.get().value_or("").c_str());
        return store;
    }

    fs::path storedCopy() {
        for (const auto& entry : fs::recursive_directory_iterator(searchable.rootURL()))
            if (entry.path().extension() == ".pdf") return entry.path();
        return {};
    }
};

StoredBook& storedBook() {
    static StoredBook instance;
    return instance;
}

void ReaderOpenFirst(benchmark::State& state) {
    auto& b = storedBook();
    for (auto _ : state) {
        state.PauseTiming();
        b.searchable.removeAll();
        state.ResumeTiming();
        auto store = b.open();
        benchmark::DoNotOptimize(store);
    }
    state.counters["stored_bytes"] = static_cast<double>(fs::file_size(b.storedCopy()));
}
BENCHMARK(ReaderOpenFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void QpdfRewriteOfTheSource(benchmark::State& state) {
    auto& b = storedBook();
    const auto out = (b.folder.path() / "rewritten.pdf").string();
    for (auto _ : state) runTool({"qpdf", b.source.string(), out});
}
BENCHMARK(QpdfRewriteOfTheSource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ReaderReopen(benchmark::State& state) {
    auto& b = storedBook();
    if (b.storedCopy().empty()) b.open();
    for (auto _ : state) {
        auto store = b.open();
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(ReaderReopen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PdftoppmFirstPageOfTheStoredCopy(benchmark::State& state) {
    auto& b = storedBook();
    if (b.storedCopy().empty()) b.open();
    const auto copy = b.storedCopy().string();
    const auto out = (b.folder.path() / "page").string();
    for (auto _ : state) runTool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", copy, out});
}
BENCHMARK(PdftoppmFirstPageOfTheStoredCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A 1,000-page DoclingDocument made the way an import writes it: each page's
// recognised lines with their character boxes, as text items and in the
// enrichment's OCR pages, its layout and a picture with its figure.
struct LargeDocument {
    files::WorkFolder folder{"bench-reader-document"};
    CachedDoclingDocument document;
    fs::path file = folder.path() / "document.json";

    LargeDocument() {
        document.data = bench::importedBookDocument(bench::importedPageLines(kDocumentPages), "本");
        document.manifest.documentSha256 = "bench";
        files::writeFileAtomically(file, document.data);
    }
};

LargeDocument& largeDocument() {
    static LargeDocument instance;
    return instance;
}

void DoclingResourcesOf1000Pages(benchmark::State& state) {
    auto& d = largeDocument();
    std::size_t labels = 0;
    for (auto _ : state) {
        auto resources = NativeReaderStore::makeDoclingResources(d.document, "本", kDocumentPages, {}, {});
        labels = resources.pageLabels.labels.size();
        benchmark::DoNotOptimize(resources);
    }
    state.counters["document_bytes"] = static_cast<double>(d.document.data.size());
    state.counters["document_bytes_per_page"] = static_cast<double>(d.document.data.size()) / kDocumentPages;
    state.counters["labels"] = static_cast<double>(labels);
}
BENCHMARK(DoclingResourcesOf1000Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The reopen: the search index read back for the document, so the rest of
// the resources come from the document's reading copy.
void DoclingResourcesOf1000PagesWithItsStoredIndex(benchmark::State& state) {
    auto& d = largeDocument();
    static const auto stored = NativeReaderStore::makeDoclingResources(d.document, "本", kDocumentPages, {}, {}).index;
    for (auto _ : state) {
        auto resources = NativeReaderStore::makeDoclingResources(d.document, "本", kDocumentPages, {}, {}, stored);
        benchmark::DoNotOptimize(resources);
    }
}
BENCHMARK(DoclingResourcesOf1000PagesWithItsStoredIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void JqParseOfTheSameDocument(benchmark::State& state) {
    auto& d = largeDocument();
    for (auto _ : state) runTool({"jq", "empty", d.file.string()});
}
BENCHMARK(JqParseOfTheSameDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace tomelet
