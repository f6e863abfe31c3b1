// The searchable PDF of a 300-page scanned book (the fixture's three pages
// repeated, each with its real recognised lines): seconds, peak memory and
// output size of makeSearchablePDF, side by side with qpdf laying a
// ready-made text-only layer of the same runs over the same source
// (`qpdf source.pdf --overlay layer.pdf -- out.pdf`).
#include "offline/searchable_pdf.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "tiny_pdf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

constexpr int kPages = 300;

std::string fixture() { return std::string(TOMELET_BENCH_FIXTURES) + "/scanned-horizontal-ja.pdf"; }

process::RunResult runTool(std::vector<std::string> arguments) {
    process::Options options;
    options.arguments = std::move(arguments);
    options.standardInput = process::Redirect::discard;
    auto result = process::run(options);
    if (!result.status.success()) std::fprintf(stderr, "%s failed: %s\n", options.arguments[0].c_str(), result.standardError.c_str());
    return result;
}

// Kilobytes of a field of /proc/self/status ("VmHWM", "VmRSS").
long statusKilobytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// A PDF of `count` empty pages of the given size, for the text-only layer.
std::string blankPDF(int count, double width, double height) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int n = 0; n < count; ++n) {
        kids += std::to_string(3 + n) + " 0 R ";
        char page[160];
        std::snprintf(page, sizeof page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] /Resources << >> >>", width, height);
        objects.push_back(page);
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return testing::pdfFromObjects(objects);
}

struct Book {
    files::WorkFolder folder{"bench-searchable-pdf"};
    std::string source;
    std::vector<ReaderPage> pages;
    double width = 0, height = 0;

    Book() {
        // 300 pages: the fixture's three, a hundred times, through qpdf.
        std::vector<std::string> arguments{"qpdf", "--empty", "--pages"};
        for (int n = 0; n < kPages / 3; ++n) arguments.push_back(fixture());
        arguments.push_back("--");
        arguments.push_back((folder.path() / "source.pdf").string());
        runTool(arguments);
        source = files::readFile(folder.path() / "source.pdf");

        auto document = pdf::Document::open(fixture());
        width = document->pageInfo(0)->mediaBox.width;
        height = document->pageInfo(0)->mediaBox.height;
        ocr::TextRecognizer recognizer;
        std::vector<std::vector<OCRLine>> recognised;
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
            recognised.push_back(lines);
        }
        for (int n = 1; n <= kPages; ++n) {
            ReaderPage page;
            page.bookId = "bench";
            page.pageNumber = n;
            page.ocr.lines = recognised[static_cast<std::size_t>((n - 1) % 3)];
            pages.push_back(page);
        }
    }
};

Book& book() {
    static Book instance;
    return instance;
}

void MakeSearchablePDF(benchmark::State& state) {
    auto& b = book();
    std::size_t size = 0;
    long peak = 0;
    for (auto _ : state) {
        // Hands freed heap back first, so the run can't hide in memory the
        // setup left resident, then resets the peak resident size, so VmHWM
        // tells this run's peak.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKilobytes("VmRSS");
        auto output = makeSearchablePDF(b.source, b.pages);
        peak = statusKilobytes("VmHWM") - before;
        size = output.size();
        benchmark::DoNotOptimize(output);
    }
    state.counters["output_bytes"] = static_cast<double>(size);
    state.counters["peak_extra_kB"] = static_cast<double>(peak);
    state.counters["source_bytes"] = static_cast<double>(b.source.size());
}
BENCHMARK(MakeSearchablePDF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void QpdfOverlayOfATextOnlyLayer(benchmark::State& state) {
    auto& b = book();
    const auto layer = b.folder.path() / "layer.pdf";
    files::writeFileAtomically(layer, makeSearchablePDF(blankPDF(kPages, b.width, b.height), b.pages));
    const auto source = (b.folder.path() / "source.pdf").string();
    const auto out = (b.folder.path() / "overlaid.pdf").string();
    long peak = 0;
    for (auto _ : state) {
        auto result = runTool({"/usr/bin/time", "-f", "%M", "qpdf", source, "--overlay", layer.string(), "--", out});
        peak = std::stol(text::trimmed(result.standardError.substr(result.standardError.find_last_of('\n', result.standardError.size() - 2) + 1)));
    }
    state.counters["output_bytes"] = static_cast<double>(std::filesystem::file_size(out));
    state.counters["peak_kB"] = static_cast<double>(peak);
}
BENCHMARK(QpdfOverlayOfATextOnlyLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
} // namespace tomelet
