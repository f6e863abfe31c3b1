// Where the time of one page goes: each scanned fixture is rendered and
// analysed page by page on one worker, and the milliseconds per page of each
// step are reported (render, recognition, vertical OCR, the exact-geometry
// step, merge, chunk, JPEG encode and write, figure inputs) beside the wall
// time per page. Recognition and vertical OCR run at the same time, so their
// sum exceeds the wall time. Like the application, the program holds its
// OpenMP runtime to one thread (restarting itself once), so recognition is
// timed the way a page worker runs it.
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "platform/core/files.h"
#include "platform/ocr/openmp_thread_limit.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::array kSteps = {
    std::pair{PageAnalysisStep::recognition, "recognition_ms"}, std::pair{PageAnalysisStep::verticalOCR, "vertical_ocr_ms"},
    std::pair{PageAnalysisStep::liveText, "live_text_ms"},      std::pair{PageAnalysisStep::merge, "merge_ms"},
    std::pair{PageAnalysisStep::chunk, "chunk_ms"},             std::pair{PageAnalysisStep::encode, "encode_ms"},
    std::pair{PageAnalysisStep::figures, "figures_ms"},
};

void pageSteps(benchmark::State& state, const std::string& name) {
    files::WorkFolder folder("bench-page-analysis");
    LocalPageAnalysisWorker worker;
    std::mutex mutex;
    std::array<double, kSteps.size()> totals{};
    worker.setStepObserver([&](PageAnalysisStep step, std::chrono::nanoseconds elapsed) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < kSteps.size(); ++i)
            if (kSteps[i].first == step) totals[i] += Milliseconds(elapsed).count();
    });
    double render = 0;
    double wall = 0;
    std::int64_t pages = 0;
    for (auto _ : state) {
        // A name with a slash is a PDF of its own (TOMELET_BENCH_PDF), not a fixture.
        LocalPDFPageImageSource source(name.find('/') != std::string::npos
                                           ? name
                                           : std::string(TOMELET_BENCH_FIXTURES) + "/" + name);
        while (true) {
            const auto start = std::chrono::steady_clock::now();
            auto outcome = source.nextPage();
            if (!outcome) break;
            const auto rendered = std::chrono::steady_clock::now();
            render += Milliseconds(rendered - start).count();
            if (auto* page = std::get_if<LocalRenderedPage>(&*outcome)) {
                // A page the recognizer gives up on ends this measurement, not the program.
                try {
                    benchmark::DoNotOptimize(worker.analyze(page->pageNumber, page->image, true, folder.path(),
                                                            page->recognitionImage ? &*page->recognitionImage : nullptr,
                                                            page->textLayerLines ? &*page->textLayerLines : nullptr));
                } catch (const Error& error) {
                    state.SkipWithError(("page " + std::to_string(page->pageNumber) + ": " + error.what()).c_str());
                    return;
                }
                ++pages;
            }
            wall += Milliseconds(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (pages == 0) return;
    const double n = static_cast<double>(pages);
    state.counters["render_ms"] = render / n;
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < kSteps.size(); ++i) state.counters[kSteps[i].second] = totals[i] / n;
    state.counters["page_wall_ms"] = wall / n;
}

BENCHMARK_CAPTURE(pageSteps, scanned_vertical, std::string("scanned-vertical-ja.pdf"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageSteps, scanned_horizontal, std::string("scanned-horizontal-ja.pdf"))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    tomelet::ocr::ensureSingleThreadedOpenMP(argv);
    benchmark::Initialize(&argc, argv);
    // TOMELET_BENCH_PDF=FILE adds that PDF's pages (a long scan, a bench book).
    if (const char* pdf = std::getenv("TOMELET_BENCH_PDF"); pdf && *pdf)
        benchmark::RegisterBenchmark("pageSteps/named_pdf", [file = std::string(pdf)](benchmark::State& state) {
            tomelet::pageSteps(state, file);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
