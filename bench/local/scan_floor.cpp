// Character error rate of the page analysis on the scan corpus
// (tests/data/scans: corpus.json, made by make-corpus.py, and the vertical
// novel's and the vertical title page's scans) beside the Tesseract program alone on the same page images:
// `-l jpn --psm 3`, and `-l jpn_vert --psm 5` for vertical documents. One
// row per document × scan style; a table, not a timed benchmark. The
// reference is the born-digital page's text, white space left out on both
// sides. Like the application, the program holds its OpenMP runtime to one
// thread (restarting itself once). After the corpus, a row for each printed
// page of the two-page spread scans of tests/data/unusual-pages (split by the
// document script as an import splits them, each half read on its own) and
// one for its page of text drawn as outlines.
//
// The "scan" column is the same program on the scan's own image as the
// scanner wrote it into the PDF (its JPEG, as pdfimages gives it back), told
// the image's resolution: what a reader would run on the scanner's file, the
// same whatever the page analysis draws the page at.
//
// Beside the text, the structure the document script makes of the scan from
// the lines the page analysis recognised (as the import hands them over),
// against what it makes of the born-digital pages: the headings (section
// headers and the title) a heading of the born page recalled on the same page
// within a fifth of its characters, and the scan's headings that are one of
// the born page's (precision); and the pictures of the born pages found on the
// scan's (a picture of the scan on the same page covering half of the smaller
// of the two boxes), with the scan's pictures the born pages don't have.
//   local_scan_floor [--lines] [--headings] [--script LOCAL_PY] [--keep-lines DIR] [--images SCANS_DIR]
//                    [CORPUS_DIR]
// --lines prints every stored line (V/H, box in page fractions, confidence);
// --headings prints the headings of both sides; --script runs another copy
// of the document script (an older one, to compare); --keep-lines writes the
// recognised lines handed to the script into DIR, one file a row
// (DOCUMENT-STYLE.json), to run the script again on them alone; --images
// reads the corpus's scans from another folder than the one the build made
// them in.
#include "local/local_docling_processor.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "local/recognised_lines.h"
#include "model/json_codec.h"
#include "platform/core/configuration.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/scan_resolution.h"
#include "platform/process/subprocess.h"
#include "character_errors.h"
#include "engine_alone_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef TOMELET_BENCH_SCANS
#define TOMELET_BENCH_SCANS "tests/data/scans"
#endif
// Where the build made the corpus's scans (corpus/*.pdf, see make-corpus.py).
#ifndef TOMELET_BENCH_SCAN_IMAGES
#define TOMELET_BENCH_SCAN_IMAGES "build/tests/data/scans"
#endif
#ifndef TOMELET_BENCH_UNUSUAL_PAGES
#define TOMELET_BENCH_UNUSUAL_PAGES "tests/data/unusual-pages"
#endif
#ifndef TOMELET_BENCH_LOCAL_PY
#define TOMELET_BENCH_LOCAL_PY "build/share/tomelet/local.py"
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
    std::string born;            // the born-digital PDF
    std::vector<int> bornPages;  // the born page of each scanned page
    // A row for each page rather than one for the document.
    bool rowPerPage = false;
};

std::vector<Document> corpus(const fs::path& folder, const fs::path& images) {
    std::vector<Document> documents;
    for (const auto& entry : json::parse(files::readFile(folder / "corpus.json"))) {
        Document d{(images / entry["file"].get<std::string>()).string(), entry["document"].get<std::string>(),
                   entry["style"].get<std::string>(), entry["direction"].get<std::string>() == "vertical", {},
                   (folder.parent_path() / entry["born"].get<std::string>()).string(),
                   entry["born_pages"].get<std::vector<int>>()};
        for (const auto& page : entry["pages"]) d.pages.push_back(page.get<std::string>());
        documents.push_back(std::move(d));
    }
    const auto novel = json::parse(files::readFile(folder / "vertical-novel/expected.json"));
    Document d{(folder / "vertical-novel/vertical-novel-scan.pdf").string(), "vertical-novel", "grey300-σ6", true, {},
               (folder / "vertical-novel/vertical-novel.pdf").string(), {}};
    for (const auto& born : novel["scan_pages_born"]) {
        d.pages.push_back(novel["pages"][std::to_string(born.get<int>())]);
        d.bornPages.push_back(born.get<int>());
    }
    documents.push_back(std::move(d));
    // The vertical title page in large type, its text in compatibility form
    // (the browser draws the vertical brackets and some kanji as their
    // vertical and radical forms). Its text only: the conversion of its born
    // copy, a browser's vertical print, tells no title to compare with.
    const auto title = json::parse(files::readFile(folder / "vertical-title/expected.json"));
    documents.push_back(Document{(folder / "vertical-title/title-scan.pdf").string(), "vertical-title", "grey300-σ6.5",
                                 true, {text::nfkc(title["text"].get<std::string>())}, {}, {}});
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
        Document d{pages->string(), rightBound ? "spread-vert" : "spread-horiz", "spread", rightBound, {}, {}, {}, true};
        for (const auto& page : spread["pages"]) d.pages.push_back(page.get<std::string>());
        documents.push_back(std::move(d));
    }
    documents.push_back(Document{(folder / "outlined-man-page.pdf").string(), "outlined-text", "paths", false,
                                 {files::readFile(folder / "chsh-ja.txt")}, {}, {}, false});
    return documents;
}

std::string engineAlone(const pdf::Bitmap& gray, const std::string& language, int mode, int dpi) {
    files::WorkFolder folder("ScanFloor", "Tomelet");
    const auto result = testing::runEngineAlone(gray, language, mode, dpi, folder.path());
    return result.status.success() ? result.standardOutput : std::string();
}

// The engine alone on the image of page `page` (from 1) of a scan as the
// file holds it; nothing when the page has no image of its own.
std::optional<std::string> scanImageAlone(const fs::path& pdf, int page, const std::string& language, int mode) {
    const auto resolution = pdf::ScanResolution::open(pdf);
    const auto dpi = resolution ? resolution->pixelsPerInch(page - 1) : std::nullopt;
    if (!dpi) return std::nullopt;
    files::WorkFolder folder("ScanFloorImage", "Tomelet");
    process::Options options;
    options.arguments = {"pdfimages", "-j", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(),
                         (folder.path() / "image").string()};
    options.standardInput = process::Redirect::discard;
    if (!process::run(options).status.success()) return std::nullopt;
    std::optional<fs::path> largest;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (!largest || fs::file_size(entry.path()) > fs::file_size(*largest)) largest = entry.path();
    if (!largest) return std::nullopt;
    process::Options engine;
    engine.arguments = {"tesseract", largest->string(), "-", "-l", language, "--psm", std::to_string(mode),
                        "--dpi", std::to_string(std::lround(*dpi))};
    engine.standardInput = process::Redirect::discard;
    auto environment = Environment::process().all();
    environment["OMP_THREAD_LIMIT"] = "1";
    engine.environment = std::move(environment);
    const auto result = process::run(engine);
    return result.status.success() ? result.standardOutput : std::string();
}

// What the document script makes of a PDF: its DoclingDocument, or an empty
// object when the script failed (its message on stderr).
json::Json converted(const std::string& script, const fs::path& pdf, const fs::path& folder,
                     const std::optional<fs::path>& recognisedLines) {
    process::Options options;
    options.arguments = {"/usr/bin/python3", script, "convert", "--input", pdf.string(),
                         "--output", (folder / "document.json").string(), "--metadata",
                         (folder / "conversion.json").string(), "--title=scan"};
    if (recognisedLines) options.arguments.push_back("--recognised-lines=" + recognisedLines->string());
    options.standardInput = process::Redirect::discard;
    options.standardError = process::Redirect::inherit;
    auto environment = Environment::process().all();
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    if (!process::run(options).status.success()) return json::Json::object();
    return json::parse(files::readFile(folder / "document.json"));
}

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    double area() const { return std::max(0.0, right - left) * std::max(0.0, bottom - top); }
};

// The headings and pictures of one page of a DoclingDocument (boxes as
// fractions of the page).
struct PageStructure {
    std::vector<std::string> headings;
    std::vector<Box> pictures;
};

std::map<int, PageStructure> structureOf(const json::Json& document) {
    std::map<int, PageStructure> pages;
    auto box = [&](const json::Json& prov) {
        const auto page = std::to_string(prov.value("page_no", 0));
        const auto& size = document["pages"][page]["size"];
        const double width = size.value("width", 1.0), height = size.value("height", 1.0);
        const auto& b = prov["bbox"];
        return Box{b.value("l", 0.0) / width, 1.0 - b.value("t", 0.0) / height, b.value("r", 0.0) / width,
                   1.0 - b.value("b", 0.0) / height};
    };
    for (const auto& item : document.value("texts", json::Json::array())) {
        const auto label = item.value("label", "");
        if ((label != "section_header" && label != "title") || item["prov"].empty()) continue;
        pages[item["prov"][0].value("page_no", 0)].headings.push_back(item.value("text", ""));
    }
    for (const auto& item : document.value("pictures", json::Json::array())) {
        if (item["prov"].empty()) continue;
        pages[item["prov"][0].value("page_no", 0)].pictures.push_back(box(item["prov"][0]));
    }
    return pages;
}

// Compatibility forms compared as what they stand for: a scan reads 「（」
// where the born page has "(" and the other way round.
double titleErrors(const std::string& read, const std::string& printed) {
    const auto want = testing::visibleCharacters(text::nfkc(printed));
    if (want.empty()) return 1;
    return static_cast<double>(testing::editDistance(testing::visibleCharacters(text::nfkc(read)), want)) /
           static_cast<double>(want.size());
}

bool sameTitle(const std::string& read, const std::string& printed) { return titleErrors(read, printed) <= 0.2; }

bool samePicture(const Box& a, const Box& b) {
    const Box overlap{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom)};
    const double smaller = std::min(a.area(), b.area());
    return smaller > 0 && overlap.area() >= 0.5 * smaller;
}

struct Matches {
    std::size_t born = 0, read = 0, recalled = 0, precise = 0;
    std::size_t bornPictures = 0, foundPictures = 0, extraPictures = 0;
    void add(const PageStructure& born, const PageStructure& scan) {
        this->born += born.headings.size();
        read += scan.headings.size();
        for (const auto& title : born.headings)
            recalled += std::any_of(scan.headings.begin(), scan.headings.end(),
                                    [&](const std::string& r) { return sameTitle(r, title); });
        for (const auto& title : scan.headings)
            precise += std::any_of(born.headings.begin(), born.headings.end(),
                                   [&](const std::string& b) { return sameTitle(title, b); });
        bornPictures += born.pictures.size();
        for (const auto& picture : born.pictures)
            foundPictures += std::any_of(scan.pictures.begin(), scan.pictures.end(),
                                         [&](const Box& s) { return samePicture(s, picture); });
        for (const auto& picture : scan.pictures)
            extraPictures += std::none_of(born.pictures.begin(), born.pictures.end(),
                                          [&](const Box& b) { return samePicture(picture, b); });
    }
    void add(const Matches& other) {
        born += other.born;
        read += other.read;
        recalled += other.recalled;
        precise += other.precise;
        bornPictures += other.bornPictures;
        foundPictures += other.foundPictures;
        extraPictures += other.extraPictures;
    }
    static std::string ratio(std::size_t part, std::size_t whole) {
        if (whole == 0) return "-";
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(part) / static_cast<double>(whole));
        return text;
    }
    std::string recall() const { return ratio(recalled, born); }
    std::string precision() const { return ratio(precise, read); }
    std::string pictures() const {
        return std::to_string(foundPictures) + "/" + std::to_string(bornPictures) + " +" + std::to_string(extraPictures);
    }
};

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

// The vertical engine's rate, rounded as the other columns are; "-" for a
// horizontal document.
std::string vertical(const Document& document, const Count& count) {
    if (!document.vertical) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", count.rate());
    return text;
}

// The rate on the scans' own images; "-" where no page had one.
std::string scanRate(const Count& count) {
    if (count.length == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", count.rate());
    return text;
}

} // namespace
} // namespace tomelet

int main(int argc, char** argv) {
    using namespace tomelet;
    ocr::ensureSingleThreadedOpenMP(argv);
    bool lines = false, headings = false;
    fs::path folder = TOMELET_BENCH_SCANS;
    fs::path scanImages = TOMELET_BENCH_SCAN_IMAGES;
    std::string script = TOMELET_BENCH_LOCAL_PY;
    std::optional<fs::path> keptLines;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--lines") lines = true;
        else if (std::string(argv[i]) == "--headings") headings = true;
        else if (std::string(argv[i]) == "--script" && i + 1 < argc) script = argv[++i];
        else if (std::string(argv[i]) == "--keep-lines" && i + 1 < argc) keptLines = argv[++i];
        else if (std::string(argv[i]) == "--images" && i + 1 < argc) scanImages = argv[++i];
        else folder = argv[i];
    }
    std::printf("%-16s %-12s %5s %8s %8s %8s %6s %5s %6s %6s %9s\n", "document", "style", "chars", "Tomelet", "psm 3",
                "vert 5", "scan", "heads", "recall", "precis", "pictures");
    Count all[4];
    Matches allMatches;
    std::map<std::string, std::map<int, PageStructure>> bornStructures;
    files::WorkFolder images("ScanFloorImages", "Tomelet");
    files::WorkFolder split("ScanFloorSpreads", "Tomelet");
    auto documents = corpus(folder, scanImages);
    // The corpus's total comes before these rows and leaves them out.
    const std::size_t corpusDocuments = documents.size();
    for (auto& unusual : unusualPages(TOMELET_BENCH_UNUSUAL_PAGES, split.path())) documents.push_back(std::move(unusual));
    const auto row = [](const std::string& name, const Document& document, const Count* count) {
        std::printf("%-16s %-12s %5zu %8.3f %8.3f %8s %6s\n", name.c_str(), document.style.c_str(), count[0].length,
                    count[0].rate(), count[1].rate(), vertical(document, count[2]).c_str(), scanRate(count[3]).c_str());
        std::fflush(stdout);
    };
    const auto total = [&] {
        std::printf("%-16s %-12s %5zu %8.3f %8.3f %8s %6s %5zu %6s %6s %9s\n", "all", "", all[0].length, all[0].rate(),
                    all[1].rate(), "", scanRate(all[3]).c_str(), allMatches.born, allMatches.recall().c_str(),
                    allMatches.precision().c_str(), allMatches.pictures().c_str());
    };
    for (std::size_t k = 0; k < documents.size(); ++k) {
        const Document& document = documents[k];
        if (k == corpusDocuments) total();
        const bool inTotal = k < corpusDocuments;
        LocalPDFPageImageSource source(document.file);
        const auto pdf = pdf::Document::open(document.file);
        LocalPageAnalysisWorker worker;
        Count count[4];
        std::vector<LocalPageAnalysisResult> analysed;
        std::size_t index = 0;
        for (auto outcome = source.nextPage(); outcome && index < document.pages.size(); outcome = source.nextPage()) {
            auto* page = std::get_if<LocalRenderedPage>(&*outcome);
            if (!page) continue;
            const std::string& printed = document.pages[index++];
            const pdf::Bitmap* read = page->recognitionImage ? &*page->recognitionImage : &page->image;
            const auto result = worker.analyze(page->pageNumber, page->image, false, images.path(),
                                               page->recognitionImage ? &*page->recognitionImage : nullptr);
            count[0].add(result.analysis.text, printed);
            analysed.push_back(result);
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
            // A split spread's page draws part of its spread's image.
            if (!document.rowPerPage) {
                if (const auto alone = scanImageAlone(document.file, static_cast<int>(page->pageNumber),
                                                      document.vertical ? "jpn_vert" : "jpn", document.vertical ? 5 : 3))
                    count[3].add(*alone, printed);
            }
            if (document.rowPerPage) {
                row(document.name + " p" + std::to_string(index), document, count);
                for (int i = 0; i < 4; ++i) count[i] = {};
            }
        }
        if (document.rowPerPage) continue;
        for (int i = 0; inTotal && i < 4; ++i) {
            all[i].errors += count[i].errors;
            all[i].length += count[i].length;
        }
        // A page with no born-digital copy of its own has no structure to
        // compare.
        if (document.born.empty()) {
            row(document.name, document, count);
            continue;
        }
        // The structure of the scan made from the recognised lines, against
        // the born pages' (the born PDF converted once for all its styles).
        files::WorkFolder work("ScanFloorStructure", "Tomelet");
        writeRecognisedLines(work.path() / "lines.json", analysed);
        if (keptLines) {
            fs::create_directories(*keptLines);
            fs::copy_file(work.path() / "lines.json", *keptLines / (document.name + "-" + document.style + ".json"),
                          fs::copy_options::overwrite_existing);
        }
        const auto scan = structureOf(converted(script, document.file, work.path(), work.path() / "lines.json"));
        if (!bornStructures.contains(document.born)) {
            files::WorkFolder bornWork("ScanFloorBorn", "Tomelet");
            bornStructures[document.born] = structureOf(converted(script, document.born, bornWork.path(), std::nullopt));
        }
        const auto& born = bornStructures[document.born];
        Matches matches;
        for (std::size_t i = 0; i < document.bornPages.size() && i < analysed.size(); ++i) {
            const auto b = born.find(document.bornPages[i]);
            const auto s = scan.find(static_cast<int>(i + 1));
            const PageStructure none;
            const auto& bornPage = b == born.end() ? none : b->second;
            const auto& scanPage = s == scan.end() ? none : s->second;
            matches.add(bornPage, scanPage);
            if (headings) {
                for (const auto& title : bornPage.headings) std::printf("  born p%d: %s\n", document.bornPages[i], title.c_str());
                for (const auto& title : scanPage.headings) std::printf("  scan p%zu: %s\n", i + 1, title.c_str());
                for (const auto& box : bornPage.pictures)
                    std::printf("  born p%d: picture %.2f,%.2f-%.2f,%.2f\n", document.bornPages[i], box.left, box.top,
                                box.right, box.bottom);
                for (const auto& box : scanPage.pictures)
                    std::printf("  scan p%zu: picture %.2f,%.2f-%.2f,%.2f\n", i + 1, box.left, box.top, box.right,
                                box.bottom);
            }
        }
        allMatches.add(matches);
        std::printf("%-16s %-12s %5zu %8.3f %8.3f %8s %6s %5zu %6s %6s %9s\n", document.name.c_str(),
                    document.style.c_str(), count[0].length, count[0].rate(), count[1].rate(),
                    vertical(document, count[2]).c_str(), scanRate(count[3]).c_str(), matches.born,
                    matches.recall().c_str(), matches.precision().c_str(), matches.pictures().c_str());
        std::fflush(stdout);
    }
    if (corpusDocuments == documents.size()) total();
    return 0;
}
