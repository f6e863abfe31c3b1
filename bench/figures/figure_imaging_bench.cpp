// Two costs of the figure stage measured as it runs them:
// - one figure cut from a page image rendered 1600 pixels wide, tightened to
//   its ink and encoded as JPEG (quality 0.9), beside ImageMagick cutting the
//   same rectangle from the same page JPEG and trimming it
//   (`convert page.jpg -crop … -fuzz 20% -trim +repage -quality 90 out.jpg`);
// - the batch runner's own cost: 500 batches that do nothing at width 8,
//   beside the same work submitted to a WorkerPool of 8 threads.
#include "figures/detect/figure_image_cropping.h"
#include "figures/detect/page_image_rendering.h"
#include "figures/figure_batch_runner.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/image/bitmap_operations.h"
#include "platform/process/subprocess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace tomelet {
namespace {

using BenchClock = std::chrono::steady_clock;

struct FigureCase {
    const char* label;
    const char* file;
    int pageIndex;
    NormalizedRect rect; // page units, origin bottom-left
};

// The fixtures' figures with some white paper around them, as a first crop
// from detection leaves them: the 図1 bar chart and the 表1 table of the text
// book, and a band of each scanned page.
const FigureCase kCases[] = {
    {"chart", "text-book-ja.pdf", 3, {30.0 / 420, 1 - 298.5 / 595, 360.0 / 420, 190.5 / 595}},
    {"table", "text-book-ja.pdf", 5, {40.0 / 420, 1 - 300.0 / 595, 340.0 / 420, 170.0 / 595}},
    {"scan-horizontal", "scanned-horizontal-ja.pdf", 0, {0.08, 0.45, 0.84, 0.3}},
    {"scan-vertical", "scanned-vertical-ja.pdf", 0, {0.1, 0.3, 0.8, 0.4}},
};

struct Measurement {
    double ours = 0;     // milliseconds per figure
    double peer = 0;     // milliseconds per figure
    std::string peerError;
};
std::map<std::string, Measurement> measurements;

files::WorkFolder& workFolder() {
    static files::WorkFolder folder("bench-figures");
    return folder;
}

// The page rendered 1600 wide, as a JPEG file both sides start from.
const std::filesystem::path& pageJPEG(const FigureCase& c) {
    static std::map<std::string, std::filesystem::path> pages;
    auto& path = pages[c.label];
    if (path.empty()) {
        auto document = pdf::Document::open(std::filesystem::path(TOMELET_BENCH_FIXTURES) / c.file);
        auto jpeg = renderPDFPageJPEG(*document, c.pageIndex, 1600);
        if (!jpeg) return path;
        path = workFolder().path() / (std::string(c.label) + "-page.jpg");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                     static_cast<std::streamsize>(jpeg->size()));
    }
    return path;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Ours, as the figure stage runs it on a page JPEG: decode, cut, tighten to
// the ink, encode, write.
void oursPerFigure(benchmark::State& state, const FigureCase& c) {
    const auto& page = pageJPEG(c);
    if (page.empty()) {
        state.SkipWithError("page could not be rendered");
        return;
    }
    const auto out = workFolder().path() / (std::string(c.label) + "-ours.jpg");
    std::int64_t figures = 0;
    const auto start = BenchClock::now();
    for (auto _ : state) {
        const auto bytes = readBytes(page);
        auto image = image::decodeJPEG(bytes);
        auto cut = image ? cropPageImage(*image, false, true, c.rect) : std::nullopt;
        auto jpeg = cut ? image::encodeJPEG(cut->image, 0.9) : std::nullopt;
        if (!jpeg) {
            state.SkipWithError("cut failed");
            return;
        }
        std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                    static_cast<std::streamsize>(jpeg->size()));
        ++figures;
    }
    measurements[c.label].ours = std::chrono::duration<double, std::milli>(BenchClock::now() - start).count() / figures;
}

std::string peerProgram() { return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

void peerPerFigure(benchmark::State& state, const FigureCase& c) {
    const auto& page = pageJPEG(c);
    if (page.empty()) {
        state.SkipWithError("page could not be rendered");
        return;
    }
    const auto image = image::decodeJPEG(readBytes(page));
    const double W = image->width, H = image->height;
    // The same pixel rectangle cropPageImage cuts first.
    const auto left = static_cast<long>(std::floor(c.rect.x * W));
    const auto top = static_cast<long>(std::floor((1 - c.rect.y - c.rect.height) * H));
    const auto right = static_cast<long>(std::ceil((c.rect.x + c.rect.width) * W));
    const auto bottom = static_cast<long>(std::ceil((1 - c.rect.y) * H));
    const std::string geometry = std::to_string(right - left) + "x" + std::to_string(bottom - top) + "+" +
                                 std::to_string(left) + "+" + std::to_string(top);
    const auto out = workFolder().path() / (std::string(c.label) + "-peer.jpg");
    std::int64_t figures = 0;
    const auto start = BenchClock::now();
    for (auto _ : state) {
        process::Options options;
        options.arguments = {peerProgram(), page.string(), "-crop", geometry, "-fuzz", "20%", "-trim", "+repage",
                             "-quality", "90", out.string()};
        options.standardInput = process::Redirect::discard;
        process::RunResult result;
        try {
            result = process::run(options);
        } catch (const Error&) {
            measurements[c.label].peerError = "convert is not installed";
            state.SkipWithError("convert is not installed (scripts/install-deps scripts/debian-packages-bench.txt installs imagemagick)");
            return;
        }
        if (!result.status.success()) {
            measurements[c.label].peerError = result.standardError;
            state.SkipWithError(("convert failed: " + result.standardError).c_str());
            return;
        }
        ++figures;
    }
    measurements[c.label].peer = std::chrono::duration<double, std::milli>(BenchClock::now() - start).count() / figures;
}

// A sampler that reports a quiet machine, so the governor stays at full width
// and only the runner's own cost is measured.
class QuietMachine final : public LocalConditionsSampler {
public:
    LocalConcurrencyConditions sample() override { return {}; }
};

constexpr int kBatches = 500;
constexpr int kWidth = 8;

void runnerOverhead(benchmark::State& state) {
    std::vector<std::vector<int>> batches;
    for (int i = 0; i < kBatches; ++i) batches.push_back({i});
    FigureBatchRunOptions options;
    options.sampler = std::make_shared<QuietMachine>();
    for (auto _ : state) {
        auto results = runFigureBatches(batches, kWidth, [](const std::vector<int>& b) { return b; },
                                        std::chrono::minutes(30), options);
        benchmark::DoNotOptimize(results);
    }
    state.SetItemsProcessed(state.iterations() * kBatches);
}

void workerPoolDirectly(benchmark::State& state) {
    std::vector<std::vector<int>> batches;
    for (int i = 0; i < kBatches; ++i) batches.push_back({i});
    for (auto _ : state) {
        WorkerPool pool(kWidth);
        std::vector<std::future<std::vector<int>>> futures;
        futures.reserve(batches.size());
        for (const auto& batch : batches) futures.push_back(pool.submit([&batch] { return batch; }));
        std::vector<int> results;
        for (auto& f : futures) {
            auto part = f.get();
            results.insert(results.end(), part.begin(), part.end());
        }
        benchmark::DoNotOptimize(results);
    }
    state.SetItemsProcessed(state.iterations() * kBatches);
}

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using namespace tomelet;
    for (const auto& c : kCases) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.label).c_str(), oursPerFigure, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("convert/") + c.label).c_str(), peerPerFigure, c)
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("runner/500-batches-width-8", runnerOverhead)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("worker-pool/500-batches-8-threads", workerPoolDirectly)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-18s %12s %12s %8s\n", "figure", "ours (ms)", "convert (ms)", "ratio");
    for (const auto& c : kCases) {
        const auto& m = measurements[c.label];
        if (m.peer > 0) {
            std::printf("%-18s %12.2f %12.2f %7.2fx\n", c.label, m.ours, m.peer, m.ours / m.peer);
        } else {
            std::printf("%-18s %12.2f %12s  (%s)\n", c.label, m.ours, "-", m.peerError.c_str());
        }
    }
    return 0;
}
