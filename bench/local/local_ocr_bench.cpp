// Pages per minute of the local page work on scanned books (render, then text
// recognition; vertical pages also through the vertical OCR program), with as
// many page workers as cores, side by side with ocrmypdf on the same file and
// core count when it is installed.
#include "local/local_pdf_page_image_source.h"
#include "local/local_processing_profile.h"
#include "local/local_text_recognition.h"
#include "local/vertical_ocr_processor.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

struct Measurement {
    double tomelet = 0;
    double ocrmypdf = 0;
};
std::map<std::string, Measurement> measurements;

std::string fixture(const std::string& name) { return std::string(TOMELET_BENCH_FIXTURES) + "/" + name; }

int cores() { return static_cast<int>(activeProcessorCount()); }

double pagesPerMinute(std::int64_t pages, std::chrono::steady_clock::duration elapsed) {
    return static_cast<double>(pages) * 60.0 / std::chrono::duration<double>(elapsed).count();
}

void localPages(benchmark::State& state, const std::string& name, bool vertical) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LocalPDFPageImageSource source(fixture(name));
        AppleVisionModelCacheRecovery recovery([] {});
        std::int64_t pages = 0;
        {
            WorkerPool pool(static_cast<std::size_t>(cores()));
            std::vector<std::future<void>> done;
            for (int w = 0; w < cores(); ++w) {
                done.push_back(pool.submit([&] {
                    LocalTextRecognition recognition(recovery);
                    VerticalOCRProcessor verticalOCR;
                    while (auto outcome = source.nextPage()) {
                        if (auto* page = std::get_if<LocalRenderedPage>(&*outcome)) {
                            benchmark::DoNotOptimize(recognition.recognizeLines(page->image));
                            if (vertical) benchmark::DoNotOptimize(verticalOCR.recognize(page->image));
                        }
                    }
                }));
            }
            for (auto& f : done) f.get();
            pages = source.pageCount();
        }
        const double rate = pagesPerMinute(pages, std::chrono::steady_clock::now() - start);
        state.counters["pages_per_minute"] = rate;
        measurements[name].tomelet = rate;
    }
}

void ocrmypdfPages(benchmark::State& state, const std::string& name) {
    files::WorkFolder folder("bench-ocrmypdf");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        process::Options options;
        options.arguments = {"ocrmypdf", "-q", "-l", "jpn+jpn_vert", "--force-ocr", "-j",
                             std::to_string(cores()), fixture(name), (folder.path() / "out.pdf").string()};
        options.standardInput = process::Redirect::discard;
        process::RunResult result;
        try {
            result = process::run(options);
        } catch (const Error&) {
            state.SkipWithError("ocrmypdf is not installed (bench/local/run-comparison installs it)");
            return;
        }
        if (!result.status.success()) {
            state.SkipWithError(("ocrmypdf failed: " + result.standardError).c_str());
            return;
        }
        LocalPDFPageImageSource counted(fixture(name));
        const double rate = pagesPerMinute(counted.pageCount(), std::chrono::steady_clock::now() - start);
        state.counters["pages_per_minute"] = rate;
        measurements[name].ocrmypdf = rate;
    }
}

BENCHMARK_CAPTURE(localPages, horizontal, std::string("scanned-horizontal-ja.pdf"), false)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(localPages, vertical, std::string("scanned-vertical-ja.pdf"), true)
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ocrmypdfPages, horizontal, std::string("scanned-horizontal-ja.pdf"))
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ocrmypdfPages, vertical, std::string("scanned-vertical-ja.pdf"))
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%d cores; pages per minute (render + recognition)\n", tomelet::cores());
    std::printf("%-28s %12s %12s %10s\n", "file", "tomelet", "ocrmypdf", "ratio");
    for (const auto& [name, m] : tomelet::measurements) {
        if (m.ocrmypdf > 0) {
            std::printf("%-28s %12.1f %12.1f %9.2fx\n", name.c_str(), m.tomelet, m.ocrmypdf, m.tomelet / m.ocrmypdf);
        } else {
            std::printf("%-28s %12.1f %12s %10s\n", name.c_str(), m.tomelet, "-", "-");
        }
    }
    return 0;
}
