// What the figure gallery's pictures cost: 100 figures of a 300-page scanned
// book shown as thumbnails, from page renders and from the figure image
// cache. Reported beside the time is how long Debian's own renderer
// (`pdftoppm -scale-to-x 1200`) takes for the same pages ("ratio") and the
// longest the main thread was busy in one turn while the pictures arrived
// ("stall_ms"): the renders run on other threads, so that should stay small.
#include "bench_data_folder.h"
#include "backend/api_client.h"
#include "offline/figure_image_cache.h"
#include "platform/core/main_actor.h"
#include "tiny_pdf.h"
#include "ui/editing/figure_thumbnail.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

using namespace tomelet;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 300;
constexpr int kFigures = 100;

// The benchmark's own data folder (the book, the cache and its downloads),
// never a fixed name in the shared temporary folder, where another user's run
// would collide with this one; removed at exit.
const std::filesystem::path& benchFolder() {
    static const tomelet::bench::BenchDataFolder folder("ui-editing");
    return folder.path();
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "ui_editing_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the application going in the exit handlers, after or
    // before what was made on it, crashes the program at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A scanned page: a 600 × 850 gray picture of text-like stripes and a dark
// figure block, drawn over the whole A4 page.
std::string scannedPage(std::mt19937& random) {
    constexpr int w = 600, h = 850;
    std::string pixels(static_cast<std::size_t>(w * h), '\xf0');
    for (int y = 60; y < h - 60; y += 18)
        for (int x = 50; x < w - 50; ++x)
            for (int dy = 0; dy < 9; ++dy) pixels[(y + dy) * w + x] = static_cast<char>(random() % 3 ? 0x20 : 0xf0);
    for (int y = 300; y < 500; ++y)
        for (int x = 150; x < 450; ++x) pixels[y * w + x] = static_cast<char>(0x40 + (x + y) % 64);
    return "q 595 0 0 842 0 0 cm BI /W 600 /H 850 /BPC 8 /CS /G ID " + pixels + "\nEI Q";
}

struct Book {
    std::filesystem::path file;
    std::shared_ptr<pdf::Document> document;
    std::vector<BookFigure> figures;
};

const Book& book() {
    static Book made = [] {
        std::mt19937 random(7);
        std::vector<testing::TinyPdfPage> pages(kPages);
        Book b;
        for (int i = 0; i < kFigures; ++i) {
            const int page = i * 3; // every third page holds a figure
            pages[page].content = scannedPage(random);
            BookFigure figure;
            figure.id = "figure-" + std::to_string(i);
            figure.pageNumber = page + 1;
            figure.crop = {0.25, 0.41, 0.5, 0.24};
            b.figures.push_back(figure);
        }
        b.file = benchFolder() / "book.pdf";
        std::ofstream(b.file, std::ios::binary) << testing::tinyPdf(pages);
        b.document = pdf::Document::open(b.file);
        return b;
    }();
    return made;
}

// Seconds Debian's renderer takes for the figures' pages at 1200 wide.
double referenceSeconds() {
    static double seconds = [] {
        const auto start = Clock::now();
        for (const auto& figure : book().figures) {
            const std::string page = std::to_string(figure.pageNumber);
            const std::string command = "pdftoppm -scale-to-x 1200 -scale-to-y -1 -gray -f " + page + " -l " + page +
                                        " '" + book().file.string() + "' > /dev/null";
            if (std::system(command.c_str()) != 0) return 0.0;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }();
    return seconds;
}

// Shows every figure in its own thumbnail and turns the main actor until all
// pictures are in; gives the longest single turn in milliseconds.
double showAll(ManualMainActor& actor, FigureThumbnailServices services, bool fromPages) {
    std::vector<std::unique_ptr<FigureThumbnail>> thumbnails;
    double longest = 0;
    auto turn = [&](auto&& work) {
        const auto start = Clock::now();
        work();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    // Making the widgets is not counted as a stall: the gallery makes only
    // the cells on screen, this makes all 100 at once.
    {
        for (const auto& figure : book().figures) {
            auto thumbnail = std::make_unique<FigureThumbnail>(services);
            thumbnail->resize(240, 220);
            BookFigure shown = figure;
            if (!fromPages) {
                shown.imageBookId = "bench-book";
                shown.imageSha256 = std::string(64, 'a');
            }
            thumbnail->setFigure(shown, EditingPdfPage{book().document, static_cast<int>(figure.pageNumber - 1)});
            thumbnails.push_back(std::move(thumbnail));
        }
    }
    for (;;) {
        std::size_t ready = 0;
        turn([&] {
            actor.runUntilIdle();
            QApplication::processEvents();
        });
        for (const auto& t : thumbnails) ready += t->state() == FigureThumbnail::State::image;
        if (ready == thumbnails.size()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return longest;
}

void GalleryOf100FromPageRenders(benchmark::State& state) {
    application();
    book();
    ManualMainActor actor;
    double stall = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        stall = std::max(stall, showAll(actor, {nullptr, nullptr, &actor}, true));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["stall_ms"] = stall;
    const double reference = referenceSeconds();
    state.counters["pdftoppm_s"] = reference;
    if (reference > 0) state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / reference;
}
BENCHMARK(GalleryOf100FromPageRenders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void GalleryOf100FromCache(benchmark::State& state) {
    application();
    ManualMainActor actor;
    const auto root = benchFolder() / "cache";
    const auto downloads = benchFolder() / "downloads";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(downloads);
    FigureImageCache cache(root);
    QImage picture(600, 290, QImage::Format_RGB32);
    picture.fill(Qt::darkGray);
    const auto png = downloads / "figure.png";
    picture.save(QString::fromStdString(png.string()), "PNG");
    for (const auto& figure : book().figures) {
        // The cache keeps its own copy of a download; the download is the caller's to remove.
        cache.imageData("bench-book", figure.id, std::string(64, 'a'), [&] {
            auto copy = downloads / figure.id;
            std::filesystem::copy_file(png, copy, std::filesystem::copy_options::overwrite_existing);
            return copy;
        });
    }
    double stall = 0;
    // Nothing is downloaded: every image is in the cache already.
    APIClient offline("http://127.0.0.1:9", APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    for (auto _ : state) stall = std::max(stall, showAll(actor, {&offline, &cache, &actor}, false));
    state.counters["stall_ms"] = stall;
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(downloads);
}
BENCHMARK(GalleryOf100FromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
