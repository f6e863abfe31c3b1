// Page turns in the reader's page view at the fit scale on a 300-page scanned
// book: the first drawing of a page (rendered off the main thread, handed
// back, painted) and a turn back to a page still cached, against pdftoppm
// drawing the same page at the same pixel size (poppler's own program), and
// against poppler rendering the page in this process. Also reports the page
// cache's peak memory over a turn through the whole book.
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "ui/reader/reader_pdf_view.h"
#include "reader/pdf_document_page_source.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tomelet {
namespace {

constexpr int kPages = 300;

std::filesystem::path benchFolder() {
    auto folder = std::filesystem::path(TOMELET_BINARY_DIR) / "bench" / "data" / "reader";
    std::filesystem::create_directories(folder);
    return folder;
}

// The three scanned pages of the fixture repeated to 300 pages (made once).
std::filesystem::path scannedBook() {
    auto book = benchFolder() / "scanned-300.pdf";
    if (std::filesystem::exists(book)) return book;
    auto source = std::filesystem::path(TOMELET_SOURCE_DIR) / "tests/data/fixtures/scanned-horizontal-ja.pdf";
    process::Options options;
    options.arguments = {"/usr/bin/python3", "-c",
                         "import sys, fitz\n"
                         "src = fitz.open(sys.argv[1]); out = fitz.open()\n"
                         "while out.page_count < int(sys.argv[3]):\n"
                         "    out.insert_pdf(src, to_page=min(src.page_count, int(sys.argv[3]) - out.page_count) - 1)\n"
                         "out.save(sys.argv[2], garbage=4, deflate=True)\n",
                         source.string(), (book.string() + ".part"), std::to_string(kPages)};
    auto result = process::run(options);
    if (!result.status.success()) {
        std::fprintf(stderr, "making the book failed: %s\n", result.standardError.c_str());
        std::exit(1);
    }
    std::filesystem::rename(book.string() + ".part", book);
    return book;
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "reader_page_view_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

struct Fixture {
    std::shared_ptr<pdf::Document> pdf;
    std::unique_ptr<ReaderPdfView> view;
    Fixture() {
        application();
        pdf = pdf::Document::open(scannedBook());
        view = std::make_unique<ReaderPdfView>();
        view->resize(900, 1200);
        view->setDocument(std::make_shared<PdfDocumentPageSource>(pdf));
        view->setDisplayMode(PdfDisplayMode::singlePage);
        view->setAutoScales(true);
        view->show();
        QCoreApplication::processEvents();
    }
    // Turns to `page` and waits until it is drawn on screen.
    void turnTo(int page) {
        view->goToPage(page);
        view->viewport()->grab(); // paints: asks for the drawing when missing
        while (!view->visiblePagesReady()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
        }
        view->viewport()->grab(); // the page painted from its drawing
    }
    // The pixel size the view draws page 0 at.
    std::pair<int, int> pixelSize() {
        turnTo(0);
        auto size = view->cachedImageSize(0);
        return {size->width(), size->height()};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void pageTurnFirstRender(benchmark::State& state) {
    auto& f = fixture();
    int page = 1;
    QElapsedTimer timer;
    double renderedAt = 0, total = 0;
    f.view->onPageRendered = [&](int) { renderedAt += double(timer.nsecsElapsed()) / 1e6; };
    for (auto _ : state) {
        timer.start();
        f.turnTo(page);
        total += double(timer.nsecsElapsed()) / 1e6;
        // Far enough ahead that the cache never holds it.
        page = (page + 13) % kPages;
    }
    state.counters["scale"] = f.view->scaleFactor();
    state.counters["drawing_arrived_ms"] = renderedAt / double(state.iterations());
    f.view->onPageRendered = nullptr;
}
BENCHMARK(pageTurnFirstRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void pageTurnCached(benchmark::State& state) {
    auto& f = fixture();
    f.turnTo(10);
    f.turnTo(11);
    int page = 10;
    for (auto _ : state) {
        f.turnTo(page);
        page = page == 10 ? 11 : 10;
    }
}
BENCHMARK(pageTurnCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void pageCachePeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        Fixture f;
        for (int page = 0; page < kPages; ++page) f.turnTo(page);
        state.counters["peak_cache_MiB"] = double(f.view->peakCacheBytes()) / (1 << 20);
        state.counters["cached_pages"] = double(f.view->cachedPageCount());
    }
}
BENCHMARK(pageCachePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// poppler's own program drawing one page at the view's pixel size.
void pdftoppmSamePage(benchmark::State& state) {
    auto& f = fixture();
    auto [width, height] = f.pixelSize();
    auto out = benchFolder() / "pdftoppm-page";
    int page = 1;
    for (auto _ : state) {
        process::Options options;
        options.arguments = {"pdftoppm", "-f", std::to_string(page + 1), "-l", std::to_string(page + 1),
                             "-scale-to-x", std::to_string(width), "-scale-to-y", std::to_string(height),
                             "-singlefile", scannedBook().string(), out.string()};
        auto result = process::run(options);
        if (!result.status.success()) state.SkipWithError("pdftoppm failed");
        page = (page + 13) % kPages;
    }
    state.counters["pixels"] = double(width) * height;
}
BENCHMARK(pdftoppmSamePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// poppler in this process, at the view's scale: the renderer alone.
void popplerRenderSamePage(benchmark::State& state) {
    auto& f = fixture();
    double scale = f.view->scaleFactor() * std::max(1.0, f.view->devicePixelRatioF());
    int page = 1;
    for (auto _ : state) {
        // A fresh document each time: poppler keeps what it decoded of pages it drew.
        state.PauseTiming();
        auto pdf = pdf::Document::open(scannedBook());
        state.ResumeTiming();
        auto bitmap = pdf->renderPage(page, scale, pdf::BitmapFormat::rgba8, ReaderPdfView::kMaximumPagePixels);
        benchmark::DoNotOptimize(bitmap);
        page = (page + 13) % kPages;
    }
}
BENCHMARK(popplerRenderSamePage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tomelet
