// Character error rate of text recognition on the scanned fixtures at two
// render sizes: the page image size (2200 pixels on the longer side) and
// 300 dpi, which the recognition models are trained around. Horizontal
// pages go through the text recognizer, vertical ones through the vertical
// OCR program; the rate counts body lines only (running heads and page
// numbers left out), whitespace ignored. Also prints the seconds per page of
// render plus recognition. Like the application, the program holds its
// OpenMP runtime to one thread (restarting itself once).
// `local_ocr_resolution FILE.pdf EXPECTED.json` measures a horizontal scan of
// your own instead: EXPECTED.json is a list of each page's body text.
#include "local/local_pdf_page_image_source.h"
#include "local/local_text_recognition.h"
#include "local/vertical_ocr_processor.h"
#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "character_errors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif

namespace tomelet {
namespace {

std::string fixture(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return std::string(TOMELET_BENCH_FIXTURES) + "/" + name;
}

using testing::editDistance;
using testing::visibleCharacters;

struct Page {
    std::string file;
    int index = 0;
    bool vertical = false;
    std::string expected;
};

std::vector<Page> pages() {
    std::vector<Page> out;
    const auto shared = json::parse(files::readFile(fixture("expected-text.json")));
    for (const char* file : {"scanned-horizontal-ja.pdf", "scanned-vertical-ja.pdf"}) {
        int index = 0;
        for (const auto& page : shared[file]) {
            Page p{file, index++, page.contains("columns_right_to_left"), {}};
            for (const auto& line : page[p.vertical ? "columns_right_to_left" : "lines"])
                p.expected += line.get<std::string>();
            out.push_back(std::move(p));
        }
    }
    const auto twoColumn = json::parse(files::readFile(fixture("two-column-expected.json")));
    Page p{"scanned-two-column-ja.pdf", 0, false, twoColumn["title"].get<std::string>()};
    for (const char* side : {"left", "right"})
        for (const auto& line : twoColumn[side]) p.expected += line.get<std::string>();
    out.push_back(std::move(p));
    return out;
}

struct Result {
    std::size_t errors = 0;
    std::size_t length = 0;
    double seconds = 0;
    int width = 0;
    int height = 0;
};

Result read(const Page& page, bool at300dpi, LocalTextRecognition& recognition, const VerticalOCRProcessor& vertical) {
    const auto start = std::chrono::steady_clock::now();
    auto document = pdf::Document::open(fixture(page.file));
    std::optional<pdf::Bitmap> image;
    if (at300dpi) {
        image = document->renderPage(page.index, 300.0 / 72.0, pdf::BitmapFormat::rgba8, kMaximumPagePixels);
    } else {
        image = renderPageImage(*document, page.index);
    }
    if (!image) return {};
    const auto lines = page.vertical ? vertical.recognize(*image) : recognition.recognizeLines(*image);
    std::string body;
    for (const auto& line : lines)
        if (line.role == OCRRegionRole::body) body += line.text;
    Result result;
    const auto expected = visibleCharacters(page.expected);
    result.errors = editDistance(visibleCharacters(body), expected);
    result.length = expected.size();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.width = image->width;
    result.height = image->height;
    return result;
}

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using namespace tomelet;
    ocr::ensureSingleThreadedOpenMP(argv);
    std::vector<Page> measured;
    if (argc == 3) {
        int index = 0;
        for (const auto& text : json::parse(files::readFile(argv[2])))
            measured.push_back(Page{std::filesystem::absolute(argv[1]).string(), index++, false, text.get<std::string>()});
    } else {
        measured = pages();
    }
    AppleVisionModelCacheRecovery recovery([] {});
    LocalTextRecognition recognition(recovery);
    VerticalOCRProcessor vertical;
    if (!vertical.isAvailable()) std::puts("no tesseract: vertical pages are skipped");
    std::printf("%-28s %4s  %-11s %7s %6s  %-11s %7s %6s\n", "file", "page", "page size", "CER", "s", "300 dpi",
                "CER", "s");
    Result totals[2];
    for (const auto& page : measured) {
        if (page.vertical && !vertical.isAvailable()) continue;
        Result r[2];
        for (int mode = 0; mode < 2; ++mode) {
            r[mode] = read(page, mode == 1, recognition, vertical);
            totals[mode].errors += r[mode].errors;
            totals[mode].length += r[mode].length;
            totals[mode].seconds += r[mode].seconds;
        }
        auto size = [](const Result& x) { return std::to_string(x.width) + "x" + std::to_string(x.height); };
        std::printf("%-28s %4d  %-11s %6.1f%% %6.2f  %-11s %6.1f%% %6.2f\n", std::filesystem::path(page.file).filename().c_str(), page.index + 1,
                    size(r[0]).c_str(), 100.0 * r[0].errors / std::max<std::size_t>(r[0].length, 1), r[0].seconds,
                    size(r[1]).c_str(), 100.0 * r[1].errors / std::max<std::size_t>(r[1].length, 1), r[1].seconds);
    }
    std::printf("%-28s %4s  %-11s %6.1f%% %6.2f  %-11s %6.1f%% %6.2f\n", "all", "", "",
                100.0 * totals[0].errors / std::max<std::size_t>(totals[0].length, 1), totals[0].seconds, "",
                100.0 * totals[1].errors / std::max<std::size_t>(totals[1].length, 1), totals[1].seconds);
    return 0;
}
