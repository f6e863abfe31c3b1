// The page analysis on a scan made as a reader's scanner makes it: an
// upLaTeX vertical novel (tests/data/scans/vertical-novel, its source and
// scan recipe there) printed with its page number in the head margin, read
// at 300 dpi gray with σ 6 noise, turned 0.25–0.6°, JPEG 80. Each page is
// measured against what its source prints and against the Tesseract
// program alone on the same image (tesseract -l jpn_vert --psm 5).
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/configuration.h"
#include "platform/core/files.h"
#include "platform/process/subprocess.h"

#include "character_errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace tomelet::vertical_scans {
namespace {

const char* kScan = "scans/vertical-novel/vertical-novel-scan.pdf";

json::Json expected() {
    return json::parse(files::readFile(testing::testDataPath("scans/vertical-novel/expected.json")));
}

// The printed text of scan page `page` (from 1).
std::string printed(int page) {
    const auto all = expected();
    const int born = all["scan_pages_born"][static_cast<std::size_t>(page - 1)].get<int>();
    return all["pages"][std::to_string(born)].get<std::string>();
}

struct ReadPage {
    PageAnalysis analysis;
    pdf::Bitmap gray;
};

// Pages `wanted` (from 1) of the scan as the worker reads them.
std::vector<ReadPage> readPages(const std::vector<std::int64_t>& wanted) {
    std::vector<ReadPage> pages;
    LocalPDFPageImageSource source(testing::testDataPath(kScan));
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page) {
            ADD_FAILURE() << "a page failed to render";
            continue;
        }
        if (std::find(wanted.begin(), wanted.end(), page->pageNumber) == wanted.end()) continue;
        const pdf::Bitmap& read = page->recognitionImage ? *page->recognitionImage : page->image;
        pages.push_back({worker.analyze(page->pageNumber, page->image, false, dir.path(),
                                        page->recognitionImage ? &*page->recognitionImage : nullptr)
                             .analysis,
                         read.toGray()});
    }
    return pages;
}

// `tesseract IMAGE - -l LANGUAGE --psm MODE --dpi 300` on the page image.
std::string engineAlone(const ReadPage& page, const std::string& language, int mode) {
    const pdf::Bitmap& gray = page.gray;
    testing::TemporaryDirectory dir;
    const auto image = dir.path() / "page.pgm";
    std::string pgm = "P5\n" + std::to_string(gray.width) + " " + std::to_string(gray.height) + "\n255\n";
    for (int y = 0; y < gray.height; ++y) pgm.append(reinterpret_cast<const char*>(gray.row(y)), gray.width);
    files::writeFileAtomically(image, pgm);
    process::Options options;
    options.arguments = {"tesseract", image.string(), "-", "-l", language, "--psm", std::to_string(mode), "--dpi", "300"};
    options.standardInput = process::Redirect::discard;
    auto environment = Environment::process().all();
    environment["OMP_THREAD_LIMIT"] = "1";
    options.environment = std::move(environment);
    const auto result = process::run(options);
    EXPECT_TRUE(result.status.success()) << result.standardError;
    return result.standardOutput;
}

double cer(const std::string& recognised, const std::string& printed) {
    const auto want = testing::visibleCharacters(printed);
    return static_cast<double>(testing::editDistance(testing::visibleCharacters(recognised), want)) /
           static_cast<double>(std::max<std::size_t>(want.size(), 1));
}

std::string describe(const PageAnalysis& analysis) {
    std::ostringstream out;
    for (const OCRLine& line : analysis.lines)
        out << (line.isVertical() ? "V " : "H ") << line.x << "," << line.y << " " << line.width << "x" << line.height
            << " c" << line.confidence << " " << line.text << "\n";
    return out.str();
}

// A run of three Latin letters: what the horizontal engine makes of noise
// and of the heads of columns; the novel prints none.
bool holdsLatinRun(const std::string& text) {
    int run = 0;
    for (const char c : text) {
        run = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

// The opening of the first chapter and a body page. Before, each stored
// lines read across the strip between the page number in the head margin
// and the column heads ("5 2りらITSTCSLOSい2D2ごこも…", "EG ISRO EY NIE STOOL
// MUSED OIE …"), and read 34.6 % and 16.6 % of the characters wrong where the
// engine alone reads 5.4 % and 2.6 % (as this test runs it, told 300 dpi);
// now 5.1 % and 2.2 %.
TEST(VerticalScans, NoLineReadAcrossTheHeadMarginAndEveryPageReadsAsWellAsTheEngineAlone) {
    const auto pages = readPages({2, 3});
    ASSERT_EQ(pages.size(), 2u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int number = static_cast<int>(i) + 2;
        SCOPED_TRACE("scan page " + std::to_string(number));
        const PageAnalysis& page = pages[i].analysis;
        for (const OCRLine& line : page.lines) EXPECT_FALSE(holdsLatinRun(line.text)) << line.text << "\n" << describe(page);
        const std::string want = printed(number);
        const double ours = cer(page.text, want);
        const double alone = cer(engineAlone(pages[i], "jpn_vert", 5), want);
        std::cout << "scan page " << number << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << describe(page);
    }
}

// The text of `line` without the leader dots between a title and its page
// number, nor blanks.
std::string withoutLeaders(const std::string& text) {
    std::string out;
    for (const auto& c : testing::visibleCharacters(text))
        if (c != "・" && c != "." && c != "．" && c != "…" && c != "·" && c != "‥" && c != "･") out += c;
    return out;
}

// The vertical contents page: seven entries, each its title, leader dots
// and page number down one column in a link's frame, the page numbers set
// sideways. Before, the horizontal engine's readings of the columns
// character by character were stored with the vertical engine's two
// columns, twice as many characters of garbage as the entries hold
// ("概日角提記 (工福) |YeIS8C…", "基 1 手中織多本ROOT …"): 207 % of the
// characters wrong without the leader dots, where the engine alone reads
// 96 % wrong; now 90 %.
TEST(VerticalScans, AVerticalContentsPageStoresNoColumnReadAcrossAndNoMoreErrorsThanTheEngineAlone) {
    const auto pages = readPages({1});
    ASSERT_EQ(pages.size(), 1u);
    const PageAnalysis& page = pages.front().analysis;
    for (const OCRLine& line : page.lines) EXPECT_FALSE(holdsLatinRun(line.text)) << line.text << "\n" << describe(page);
    const std::string want = printed(1);
    const double ours = cer(withoutLeaders(page.text), withoutLeaders(want));
    const double alone = cer(withoutLeaders(engineAlone(pages.front(), "jpn_vert", 5)), withoutLeaders(want));
    std::cout << "contents page without leaders: CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
    EXPECT_LE(ours, alone) << describe(page);
}

} // namespace
} // namespace tomelet::vertical_scans
