// The reader's page view on a 300-page scanned book with links on every page, as the window runs it
// (the reader's document, tiles drawn on the view's two workers from their
// own copies of the file): the first drawing of a page at the fit scale and
// a turn back to a page still cached, and the main thread's time per frame
// while scrolling, each beside a renderer that draws whole pages on the main
// thread (the baseline the tiles replaced). Also: pdftoppm drawing the same
// page at the same size, poppler alone in this process, thumbnails at
// 184 × 260 against pdftoppm's, and the peak memory of the tile and the
// thumbnail caches.
#include "bench_data_folder.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "reader/reader_page_thumbnail_cache.h"
#include "reader/reader_pdf_document_page_source.h"
#include "ui/qt/qt_main_actor.h"
#include "ui/reader/reader_pdf_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tomelet {
namespace {

constexpr int kPages = 300;

// The benchmark's own data folder (the book, pdftoppm's output), never the
// build tree; removed at exit unless TOMELET_BENCH_DATA names one to keep.
std::filesystem::path benchFolder() {
    static const bench::BenchDataFolder folder("reader-page-view");
    return folder.path();
}

// Whether the book's pages carry links; TOMELET_BENCH_LINKS=0 takes the
// same book without them, to weigh what reading them costs a page turn.
bool withLinks() {
    const char* value = std::getenv("TOMELET_BENCH_LINKS");
    return !value || std::string(value) != "0";
}

// The three scanned pages of the fixture repeated to 300 pages, each with
// two links (a web address and the next page) unless asked without, as
// papers and books with a linked contents have (made once).
std::filesystem::path scannedBook() {
    auto book = benchFolder() / (withLinks() ? "scanned-300-links.pdf" : "scanned-300.pdf");
    if (std::filesystem::exists(book)) return book;
    auto source = std::filesystem::path(TOMELET_SOURCE_DIR) / "tests/data/fixtures/scanned-horizontal-ja.pdf";
    process::Options options;
    options.arguments = {"/usr/bin/python3", "-c",
                         "import sys, fitz\n"
                         "src = fitz.open(sys.argv[1]); out = fitz.open()\n"
                         "while out.page_count < int(sys.argv[3]):\n"
                         "    out.insert_pdf(src, to_page=min(src.page_count, int(sys.argv[3]) - out.page_count) - 1)\n"
                         "for page in (out if int(sys.argv[4]) else []):\n"
                         "    page.insert_link({'kind': fitz.LINK_URI, 'from': fitz.Rect(40, 40, 200, 60),\n"
                         "                      'uri': 'https://example.org/%d' % page.number})\n"
                         "    page.insert_link({'kind': fitz.LINK_GOTO, 'from': fitz.Rect(40, 70, 200, 90),\n"
                         "                      'page': (page.number + 1) % out.page_count, 'to': fitz.Point(0, 0)})\n"
                         "out.save(sys.argv[2], garbage=4, deflate=True)\n",
                         source.string(), (book.string() + ".part"), std::to_string(kPages), withLinks() ? "1" : "0"};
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
    std::shared_ptr<ReaderPDFDocument> document;
    std::unique_ptr<ReaderPdfView> view;
    explicit Fixture(PdfDisplayMode mode = PdfDisplayMode::singlePage) {
        application();
        document = ReaderPDFDocument::open(scannedBook());
        view = std::make_unique<ReaderPdfView>();
        view->resize(900, 1200);
        view->hooks().printSource = ReaderPDFTextSource::file(scannedBook());
        view->setDocument(std::make_shared<ReaderPDFDocumentPageSource>(document));
        view->setDisplayMode(mode);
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
    double pixelScale() const { return view->scaleFactor() * std::max(1.0, view->devicePixelRatioF()); }
};

// The baseline: the page drawn whole on the main thread when it is shown,
// then painted, as the view did before its tiles.
struct MainThreadRenderer {
    std::shared_ptr<ReaderPDFDocument> document = ReaderPDFDocument::open(scannedBook());
    QImage screen{900, 1200, QImage::Format_RGB32};
    std::map<int, QImage> cache; // the pages on screen
    void show(const std::vector<int>& pages, double scale) {
        std::map<int, QImage> kept;
        for (int page : pages) {
            auto found = cache.find(page);
            if (found != cache.end()) {
                kept[page] = found->second;
                continue;
            }
            auto bitmap = ReaderPDFDocumentPageSource::drawPage(*document->page(page), document->ink(), scale,
                                                                ReaderPdfView::kMaximumPagePixels);
            if (bitmap) {
                kept[page] = QImage(bitmap->pixels.data(), bitmap->width, bitmap->height,
                                    qsizetype(bitmap->bytesPerRow), QImage::Format_RGBA8888)
                                 .copy();
            }
        }
        cache = std::move(kept);
        QPainter painter(&screen);
        painter.fillRect(screen.rect(), Qt::gray);
        for (auto& [page, image] : cache) painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
    }
};

// Kept to the end of the process: a view destroyed after the application
// has gone (as a static would be) crashes on exit.
Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void pageTurnFirstRender(benchmark::State& state) {
    auto& f = fixture();
    int page = 1;
    QElapsedTimer timer;
    // A page arrives as several tiles: the turn's first and last tile of
    // the page turned to, not a sum over tiles.
    double firstTile = -1, lastTile = -1, firstTotal = 0, lastTotal = 0, total = 0;
    int turnedTo = page;
    f.view->onPageRendered = [&](int pageIndex) {
        if (pageIndex != turnedTo) return;
        const double at = double(timer.nsecsElapsed()) / 1e6;
        if (firstTile < 0) firstTile = at;
        lastTile = at;
    };
    for (auto _ : state) {
        turnedTo = page;
        firstTile = lastTile = -1;
        timer.start();
        f.turnTo(page);
        total += double(timer.nsecsElapsed()) / 1e6;
        firstTotal += std::max(firstTile, 0.0);
        lastTotal += std::max(lastTile, 0.0);
        // Far enough ahead that the cache never holds it.
        page = (page + 13) % kPages;
    }
    state.counters["scale"] = f.view->scaleFactor();
    state.counters["first_tile_ms"] = firstTotal / double(state.iterations());
    state.counters["last_tile_ms"] = lastTotal / double(state.iterations());
    f.view->onPageRendered = nullptr;
}
BENCHMARK(pageTurnFirstRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void baselinePageTurnFirstRender(benchmark::State& state) {
    auto& f = fixture();
    MainThreadRenderer baseline;
    int page = 1;
    for (auto _ : state) {
        baseline.show({page}, f.pixelScale());
        page = (page + 13) % kPages;
    }
}
BENCHMARK(baselinePageTurnFirstRender)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Scrolling through the book in the continuous layout, 60 view points a
// frame: the main thread's time per frame (scroll, paint, take arrived
// tiles), against the baseline drawing each page that comes into view.
void scrollMainThreadPerFrame(benchmark::State& state) {
    Fixture f(PdfDisplayMode::singlePageContinuous);
    QElapsedTimer busy;
    double busyMs = 0, longest = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        busy.start();
        f.view->setScrollPosition({0, f.view->scrollPosition().y + 60});
        f.view->viewport()->repaint();
        QCoreApplication::processEvents();
        double ms = double(busy.nsecsElapsed()) / 1e6;
        busyMs += ms;
        longest = std::max(longest, ms);
        ++frames;
        if (f.view->currentPage() >= kPages - 2) f.view->goToPage(0);
    }
    state.counters["main_thread_ms_per_frame"] = busyMs / double(frames);
    state.counters["longest_frame_ms"] = longest;
    state.counters["tiles_rendered"] = double(f.view->renderedTileCount());
}
BENCHMARK(scrollMainThreadPerFrame)->Unit(benchmark::kMillisecond)->Iterations(600)->UseRealTime();

void baselineScrollMainThreadPerFrame(benchmark::State& state) {
    Fixture f(PdfDisplayMode::singlePageContinuous);
    MainThreadRenderer baseline;
    QElapsedTimer busy;
    double longest = 0;
    for (auto _ : state) {
        busy.start();
        f.view->setScrollPosition({0, f.view->scrollPosition().y + 60});
        std::vector<int> pages;
        for (auto& page : f.view->visiblePages()) pages.push_back(page.index);
        baseline.show(pages, f.pixelScale());
        longest = std::max(longest, double(busy.nsecsElapsed()) / 1e6);
        if (f.view->currentPage() >= kPages - 2) f.view->goToPage(0);
    }
    state.counters["longest_frame_ms"] = longest;
}
BENCHMARK(baselineScrollMainThreadPerFrame)->Unit(benchmark::kMillisecond)->Iterations(600)->UseRealTime();

void pageCachePeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        Fixture f;
        for (int page = 0; page < kPages; ++page) f.turnTo(page);
        state.counters["peak_cache_MiB"] = double(f.view->peakCacheBytes()) / (1 << 20);
        state.counters["cached_pages"] = double(f.view->cachedPageCount());
        state.counters["cached_tiles"] = double(f.view->cachedTileCount());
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

// Thumbnails of every page at 184 × 260 through the window's cache and its
// renderer (one worker, its own copy of the book), and the cache's memory.
void thumbnailsThroughTheCache(benchmark::State& state) {
    application();
    QtMainActor actor;
    auto source = ReaderPDFTextSource::file(scannedBook());
    for (auto _ : state) {
        ReaderPageThumbnailCache cache(actor);
        QElapsedTimer timer;
        timer.start();
        std::size_t peak = 0;
        int pending = 0;
        for (int page = 1; page <= kPages; ++page) {
            ++pending;
            cache.thumbnail(page, source, 184, 260, {}, [&](ReaderThumbnailImage) {
                --pending;
                peak = std::max(peak, cache.cost());
            });
        }
        while (pending > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
        state.counters["ms_per_thumbnail"] = double(timer.nsecsElapsed()) / 1e6 / kPages;
        state.counters["peak_cache_MiB"] = double(peak) / (1 << 20);
        state.counters["cached"] = double(cache.count());
    }
}
BENCHMARK(thumbnailsThroughTheCache)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void pdftoppmThumbnails(benchmark::State& state) {
    auto out = benchFolder() / "pdftoppm-thumbnail";
    int page = 1;
    for (auto _ : state) {
        process::Options options;
        options.arguments = {"pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page), "-scale-to-x", "184",
                             "-scale-to-y", "-1", "-singlefile", scannedBook().string(), out.string()};
        auto result = process::run(options);
        if (!result.status.success()) state.SkipWithError("pdftoppm failed");
        page = page % kPages + 1;
    }
}
BENCHMARK(pdftoppmThumbnails)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

} // namespace
} // namespace tomelet
