// Pages per minute of the whole local page work on scanned books and a
// born-digital one, as the application runs it: every page rendered and
// analysed in full (text recognition, vertical OCR, merge, chunks and
// vectors, the page JPEG, figure inputs) by as many page workers as the processing profile's page
// concurrency, while the document script converts the same PDF beside them.
// The figure is pages over the time until both are done. Beside it, ocrmypdf
// on the same file with as many jobs as cores, when it is installed.
// Like the application, the program holds its own OpenMP runtime to one
// thread (restarting itself once) and leaves its children theirs.
#include "local/local_docling_processor.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "local/local_processing_profile.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/process/subprocess.h"

#include "../support/ocrmypdf_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

using Clock = std::chrono::steady_clock;

// Every repetition's figures (--benchmark_repetitions=N runs each N times):
// the summary prints their medians and the ratio of the medians.
struct Measurement {
    std::vector<double> tomelet;    // pages per minute, page work and conversion
    std::vector<double> pageWork;   // seconds until the last page was analysed
    std::vector<double> conversion; // seconds until the conversion ended
    std::string conversionError;
    std::vector<double> ocrmypdf;   // pages per minute
};
std::map<std::string, Measurement> measurements;

std::string fixture(const std::string& name) { return std::string(TOMELET_BENCH_FIXTURES) + "/" + name; }

int cores() { return static_cast<int>(activeProcessorCount()); }

double seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double pagesPerMinute(std::int64_t pages, double elapsedSeconds) {
    return static_cast<double>(pages) * 60.0 / elapsedSeconds;
}

void wholePageWork(benchmark::State& state, const std::string& name) {
    const LocalProcessingProfile profile = LocalProcessingProfile::current();
    const auto workers = static_cast<std::size_t>(profile.pageConcurrency);
    auto& m = measurements[name];
    for (auto _ : state) {
        files::WorkFolder pageImages("bench-page-work");
        const auto start = Clock::now();
        LocalPDFPageImageSource source(fixture(name));
        WorkerPool pool(workers + 1);
        double conversionSeconds = 0;
        auto conversion = pool.submit([&] {
            try {
                LocalDoclingProcessor processor(profile);
                processor.convert(fixture(name), std::filesystem::path(name).stem().string(), {})
                    .removeTemporaryDirectory();
            } catch (const Error& e) {
                m.conversionError = e.description();
            }
            conversionSeconds = seconds(Clock::now() - start);
        });
        std::vector<std::future<void>> pageWork;
        for (std::size_t w = 0; w < workers; ++w) {
            pageWork.push_back(pool.submit([&] {
                LocalPageAnalysisWorker worker;
                while (auto outcome = source.nextPage()) {
                    if (auto* page = std::get_if<LocalRenderedPage>(&*outcome))
                        benchmark::DoNotOptimize(worker.analyze(page->pageNumber, page->image, true, pageImages.path(),
                                                                         page->recognitionImage ? &*page->recognitionImage : nullptr,
                                                                         page->textLayerLines ? &*page->textLayerLines : nullptr));
                }
            }));
        }
        for (auto& f : pageWork) f.get();
        const double pageWorkSeconds = seconds(Clock::now() - start);
        conversion.get();
        const double rate = pagesPerMinute(source.pageCount(), std::max(pageWorkSeconds, conversionSeconds));
        m.tomelet.push_back(rate);
        m.pageWork.push_back(pageWorkSeconds);
        m.conversion.push_back(conversionSeconds);
        state.counters["pages_per_minute"] = rate;
        state.counters["page_work_s"] = pageWorkSeconds;
        state.counters["conversion_s"] = conversionSeconds;
        if (!m.conversionError.empty()) state.SkipWithError(("conversion failed: " + m.conversionError).c_str());
    }
}

// A scan is recognised whole; a born-digital book keeps its text, as ours does.
void ocrmypdfPages(benchmark::State& state, const std::string& name, bool bornDigital) {
    files::WorkFolder folder("bench-ocrmypdf");
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!bench::runOcrmypdf(state, {"-l", "jpn+eng", bornDigital ? "--skip-text" : "--force-ocr"}, cores(),
                                fixture(name), (folder.path() / "out.pdf").string()))
            return;
        LocalPDFPageImageSource counted(fixture(name));
        const double rate = pagesPerMinute(counted.pageCount(), seconds(Clock::now() - start));
        state.counters["pages_per_minute"] = rate;
        measurements[name].ocrmypdf.push_back(rate);
    }
}

#define TOMELET_BOOK(label, file, bornDigital)                                                                 \
    BENCHMARK_CAPTURE(wholePageWork, label, std::string(file))->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(ocrmypdfPages, label, std::string(file), bornDigital)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

TOMELET_BOOK(horizontal, "scanned-horizontal-ja.pdf", false)
TOMELET_BOOK(vertical, "scanned-vertical-ja.pdf", false)
TOMELET_BOOK(two_column, "scanned-two-column-ja.pdf", false)
TOMELET_BOOK(born_digital, "text-book-ja.pdf", true)

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    tomelet::ocr::ensureSingleThreadedOpenMP(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto profile = tomelet::LocalProcessingProfile::current();
    std::printf("\n%d cores; page concurrency %lld, document script threads %lld; ocrmypdf -j %d\n",
                tomelet::cores(), static_cast<long long>(profile.pageConcurrency),
                static_cast<long long>(profile.doclingThreads), tomelet::cores());
    std::printf("pages per minute of the whole page work with the conversion beside it (medians of the "
                "repetitions; the ratio is of the medians)\n");
    std::printf("%-28s %10s %10s %12s %10s %8s\n", "file", "tomelet", "pages (s)", "convert (s)", "ocrmypdf",
                "ratio");
    using tomelet::median;
    for (const auto& [name, m] : tomelet::measurements) {
        const double ours = median(m.tomelet), theirs = median(m.ocrmypdf);
        std::printf("%-28s %10.1f %10.1f", name.c_str(), ours, median(m.pageWork));
        if (m.conversionError.empty()) {
            std::printf(" %12.1f", median(m.conversion));
        } else {
            std::printf(" %12s", "failed");
        }
        if (theirs > 0) {
            std::printf(" %10.1f %7.2fx\n", theirs, ours / theirs);
        } else {
            std::printf(" %10s %8s\n", "-", "-");
        }
    }
    return 0;
}
