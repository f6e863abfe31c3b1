// Character error rate of the page analysis on the scan corpus
// (tests/data/scans: corpus.json, made by make-corpus.py, and the vertical
// novel's scan) beside the Tesseract program alone on the same page images:
// `-l jpn --psm 3`, and `-l jpn_vert --psm 5` for vertical documents. One
// row per document × scan style; a table, not a timed benchmark. The
// reference is the born-digital page's text, white space left out on both
// sides. Like the application, the program holds its OpenMP runtime to one
// thread (restarting itself once). After the corpus, a row for each printed
// page of the two-page spread scans of tests/data/unusual-pages (split by the
// document script as an import splits them, each half read on its own) and
// one for its page of text drawn as outlines.
//   local_scan_floor [--lines] [CORPUS_DIR]
// --lines prints every stored line (V/H, box in page fractions, confidence).
#include "local/local_docling_processor.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/configuration.h"
#include "platform/core/files.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "character_errors.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_SCANS
#define TOMELET_BENCH_SCANS "tests/data/scans"
#endif
#ifndef TOMELET_BENCH_UNUSUAL_PAGES
#define TOMELET_BENCH_UNUSUAL_PAGES "tests/data/unusual-pages"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;

struct Document {
    std::string file;
    std::string name;
    std::string style;
    bool vertical = false;
    std::vector<std::string> pages;
    // A row for each page rather than one for the document.
    bool rowPerPage = false;
};

std::vector<Document> corpus(const fs::path& folder) {
    std::vector<Document> documents;
    for (const auto& entry : json::parse(files::readFile(folder / "corpus.json"))) {
        Document d{(folder / entry["file"].get<std::string>()).string(), entry["document"].get<std::string>(),
                   entry["style"].get<std::string>(), entry["direction"].get<std::string>() == "vertical", {}};
        for (const auto& page : entry["pages"]) d.pages.push_back(page.get<std::string>());
        documents.push_back(std::move(d));
    }
    const auto novel = json::parse(files::readFile(folder / "vertical-novel/expected.json"));
    Document d{(folder / "vertical-novel/vertical-novel-scan.pdf").string(), "vertical-novel", "grey300-σ6", true, {}};
    for (const auto& born : novel["scan_pages_born"]) d.pages.push_back(novel["pages"][std::to_string(born.get<int>())]);
    documents.push_back(std::move(d));
    return documents;
}

// The spread scans as single pages, written by the document script into
// `split` (which the caller keeps until the rows are read), and the page of
// outlined text.
std::vector<Document> unusualPages(const fs::path& folder, const fs::path& split) {
    std::vector<Document> documents;
    const auto spreads = json::parse(files::readFile(folder / "spreads.json"));
    LocalDoclingProcessor processor(LocalProcessingProfile::current());
    for (const auto& [file, spread] : spreads.items()) {
        const auto out = split / fs::path(file).stem();
        fs::create_directories(out);
        const auto pages = processor.splitSpreads(folder / file, out);
        if (!pages) {
            std::fprintf(stderr, "%s was not split\n", file.c_str());
            continue;
        }
        const bool rightBound = spread["right_bound"].get<bool>();
        Document d{pages->string(), rightBound ? "spread-vert" : "spread-horiz", "spread", rightBound, {}, true};
        for (const auto& page : spread["pages"]) d.pages.push_back(page.get<std::string>());
        documents.push_back(std::move(d));
    }
    documents.push_back(Document{(folder / "outlined-man-page.pdf").string(), "outlined-text", "paths", false,
                                 {files::readFile(folder / "chsh-ja.txt")}, false});
    return documents;
}

std::string engineAlone(const pdf::Bitmap& gray, const std::string& language, int mode, int dpi) {
    files::WorkFolder folder("ScanFloor", "Tomelet");
    const auto image = folder.path() / "page.pgm";
    std::string pgm = "P5\n" + std::to_string(gray.width) + " " + std::to_string(gray.height) + "\n255\n";
    for (int y = 0; y < gray.height; ++y) pgm.append(reinterpret_cast<const char*>(gray.row(y)), gray.width);
    files::writeFileAtomically(image, pgm);
    process::Options options;
    options.arguments = {"tesseract", image.string(), "-", "-l", language, "--psm", std::to_string(mode),
                         "--dpi", std::to_string(dpi)};
    options.standardInput = process::Redirect::discard;
    auto environment = Environment::process().all();
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    const auto result = process::run(options);
    return result.status.success() ? result.standardOutput : std::string();
}

struct Count {
    std::size_t errors = 0;
    std::size_t length = 0;
    void add(const std::string& read, const std::string& printed) {
        const auto want = testing::visibleCharacters(printed);
        errors += testing::editDistance(testing::visibleCharacters(read), want);
        length += want.size();
    }
    double rate() const { return length ? static_cast<double>(errors) / static_cast<double>(length) : 0; }
};

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using namespace tomelet;
    ocr::ensureSingleThreadedOpenMP(argv);
    bool lines = false;
    fs::path folder = TOMELET_BENCH_SCANS;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--lines") lines = true;
        else folder = argv[i];
    }
    std::printf("%-16s %-12s %5s %8s %8s %8s\n", "document", "style", "chars", "Tomelet", "psm 3", "vert 5");
    Count all[3];
    files::WorkFolder images("ScanFloorImages", "Tomelet");
    files::WorkFolder split("ScanFloorSpreads", "Tomelet");
    auto documents = corpus(folder);
    // The corpus's total comes before these rows and leaves them out.
    const std::size_t corpusDocuments = documents.size();
    for (auto& unusual : unusualPages(TOMELET_BENCH_UNUSUAL_PAGES, split.path())) documents.push_back(std::move(unusual));
    const auto row = [](const std::string& name, const Document& document, const Count* count) {
        std::printf("%-16s %-12s %5zu %8.3f %8.3f %8s\n", name.c_str(), document.style.c_str(), count[0].length,
                    count[0].rate(), count[1].rate(),
                    document.vertical ? std::to_string(count[2].rate()).substr(0, 5).c_str() : "-");
        std::fflush(stdout);
    };
    const auto total = [&] {
        std::printf("%-16s %-12s %5zu %8.3f %8.3f\n", "all", "", all[0].length, all[0].rate(), all[1].rate());
    };
    for (std::size_t k = 0; k < documents.size(); ++k) {
        const Document& document = documents[k];
        if (k == corpusDocuments) total();
        const bool inTotal = k < corpusDocuments;
        LocalPDFPageImageSource source(document.file);
        const auto pdf = pdf::Document::open(document.file);
        LocalPageAnalysisWorker worker;
        Count count[3];
        std::size_t index = 0;
        for (auto outcome = source.nextPage(); outcome && index < document.pages.size(); outcome = source.nextPage()) {
            auto* page = std::get_if<LocalRenderedPage>(&*outcome);
            if (!page) continue;
            const std::string& printed = document.pages[index++];
            const pdf::Bitmap* read = page->recognitionImage ? &*page->recognitionImage : &page->image;
            const auto result = worker.analyze(page->pageNumber, page->image, false, images.path(),
                                               page->recognitionImage ? &*page->recognitionImage : nullptr);
            count[0].add(result.analysis.text, printed);
            if (lines)
                for (const OCRLine& line : result.analysis.lines)
                    std::printf("  %s p%lld %c %.3f,%.3f %.3fx%.3f c%.2f %s\n", document.style.c_str(),
                                static_cast<long long>(page->pageNumber), line.isVertical() ? 'V' : 'H', line.x, line.y,
                                line.width, line.height, line.confidence, line.text.c_str());
            const pdf::Bitmap gray = read->toGray();
            // The image's resolution on the page, as a scan's image file carries it.
            const auto info = pdf->pageInfo(static_cast<int>(page->pageNumber - 1));
            const int dpi = info ? static_cast<int>(std::lround(72.0 * gray.width / info->cropBox.width)) : 300;
            count[1].add(engineAlone(gray, "jpn", 3, dpi), printed);
            if (document.vertical) count[2].add(engineAlone(gray, "jpn_vert", 5, dpi), printed);
            if (document.rowPerPage) {
                row(document.name + " p" + std::to_string(index), document, count);
                for (int i = 0; i < 3; ++i) count[i] = {};
            }
        }
        if (document.rowPerPage) continue;
        for (int i = 0; inTotal && i < 3; ++i) {
            all[i].errors += count[i].errors;
            all[i].length += count[i].length;
        }
        row(document.name, document, count);
    }
    if (corpusDocuments == documents.size()) total();
    return 0;
}
