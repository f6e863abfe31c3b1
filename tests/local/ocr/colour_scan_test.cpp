// The page analysis on scans of born-digital pages as a reader's scanner
// makes them (the scan corpus, made by tests/data/scans/make-corpus.py at
// build time: gray 300 dpi
// with σ 6.5 noise, or colour with yellowed paper, a gutter shadow,
// show-through of the next page, uneven exposure, a turn of up to 0.8° and
// JPEG 72–84). Each page is measured against the born page's text and against
// the Tesseract program alone on the same image (tesseract -l jpn --psm 3,
// told the scan's resolution).
#include "local/local_docling_processor.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "local/recognised_lines.h"
#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

#include "engine_alone.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>

namespace tomelet::colour_scans {
namespace {

// The born page's text of the corpus scan `file` (its first page).
std::string printed(const std::string& file) {
    for (const auto& entry : json::parse(files::readFile(testing::testDataPath("scans/corpus.json"))))
        if (entry["file"].get<std::string>() == file) return entry["pages"][0].get<std::string>();
    ADD_FAILURE() << file << " is not in corpus.json";
    return {};
}

struct ReadPage {
    PageAnalysis analysis;
    pdf::Bitmap gray;
    int dpi = 300;
};

ReadPage readFirstPage(const std::string& file) {
    const std::string path = (std::filesystem::path(TOMELET_SCAN_CORPUS) / file).string();
    LocalPDFPageImageSource source(path);
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    auto outcome = source.nextPage();
    EXPECT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    if (!outcome || !std::holds_alternative<LocalRenderedPage>(*outcome)) return {};
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    const pdf::Bitmap& read = page.recognitionImage ? *page.recognitionImage : page.image;
    ReadPage out{worker.analyze(page.pageNumber, page.image, false, dir.path(),
                                page.recognitionImage ? &*page.recognitionImage : nullptr)
                     .analysis,
                 read.toGray()};
    const auto info = pdf::Document::open(path)->pageInfo(0);
    if (info) out.dpi = static_cast<int>(std::lround(72.0 * out.gray.width / info->cropBox.width));
    return out;
}

// Two pages where the stored text read worse than the engine alone:
// - a browser-printed manual page with two screenshots of a terminal (light
//   type on a dark panel): the dark panels counted as ink the automatic
//   layout left unread, so the page was read again as one block, which reads
//   the screenshots' text into the page's; 54.3 % of the characters wrong
//   where the engine alone reads 2.2 % wrong; now 1.3 %;
// - a page of a bar chart and two ruled tables: its lines put in the order
//   of their boxes moved the chart's axis label among the scale's numbers;
//   19.3 % wrong where the engine alone reads 17.7 %; now 17.7 %.
TEST(ColourScans, APageReadsAsWellAsTheEngineAloneWithoutTheTextOfItsScreenshots) {
    struct Case {
        const char* file;
        const char* screenshotText; // read only inside a screenshot, or nothing
    };
    for (const Case& c : {Case{"corpus/chromium-shots-colour200.pdf", "password"},
                          Case{"corpus/chart-tables-grey300.pdf", nullptr}}) {
        SCOPED_TRACE(c.file);
        const ReadPage page = readFirstPage(c.file);
        const std::string want = printed(c.file);
        const double ours = testing::cer(page.analysis.text, want);
        const double alone = testing::cer(testing::engineAlone(page.gray, "jpn", 3, page.dpi), want);
        std::cout << c.file << ": CER " << ours << ", tesseract jpn --psm 3 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page.analysis);
        if (c.screenshotText) {
            EXPECT_EQ(page.analysis.text.find(c.screenshotText), std::string::npos) << testing::describe(page.analysis);
        }
    }
}

// An office suite's vertical page (a chapter's end, then the next chapter's
// bold heading 「2. 草枕」 between the columns) scanned gray and in colour at
// 200 dpi. The heading, read by the block reading at 0.14–0.27, was left out
// as too unsure to be a column; the ink it left unread had the page read
// again horizontally, which read 「彼か」 at 0.94 through two columns' third
// characters. 5.9 % and 5.1 % of the characters wrong where
// tesseract -l jpn_vert --psm 5 alone reads 4.0 % and 3.2 % wrong; now 4.0 %
// and 2.8 %.
TEST(ColourScans, AVerticalPageKeepsItsUnsureHeadingAndReadsAsWellAsTheEngineAlone) {
    for (const char* file : {"corpus/writer-tate-grey300.pdf", "corpus/writer-tate-colour200.pdf"}) {
        SCOPED_TRACE(file);
        const ReadPage page = readFirstPage(file);
        const std::string want = printed(file);
        const double ours = testing::cer(page.analysis.text, want);
        const double alone = testing::cer(testing::engineAlone(page.gray, "jpn_vert", 5, page.dpi), want);
        std::cout << file << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page.analysis);
        EXPECT_NE(page.analysis.text.find("草枕"), std::string::npos) << testing::describe(page.analysis);
        for (const OCRLine& line : page.analysis.lines)
            EXPECT_TRUE(line.isVertical()) << line.text << "\n" << testing::describe(page.analysis);
    }
}

// On each scan, a vertical line within a fifth of `heading`'s characters is
// stored, and the page reads no worse than the engine alone's block reading.
void expectVerticalHeadingStored(const std::string& heading, std::initializer_list<const char*> scans) {
    const auto want = testing::visibleCharacters(heading);
    for (const char* file : scans) {
        SCOPED_TRACE(file);
        const ReadPage page = readFirstPage(file);
        const bool stored = std::any_of(page.analysis.lines.begin(), page.analysis.lines.end(), [&](const OCRLine& line) {
            return line.isVertical() &&
                   5 * testing::editDistance(testing::visibleCharacters(text::nfkc(line.text)), want) <= want.size();
        });
        EXPECT_TRUE(stored) << testing::describe(page.analysis);
        const std::string born = printed(file);
        const double ours = testing::cer(page.analysis.text, born);
        const double alone = testing::cer(testing::engineAlone(page.gray, "jpn_vert", 5, page.dpi), born);
        std::cout << file << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page.analysis);
    }
}

// The same office-suite page's heading 2. 草枕, its number set sideways at
// the column's head, in all three styles. Before, the vertical engine's box
// took in the turned "2." and its text left it out: the heading was stored
// as 草枕, more than a fifth of its characters short. Now the number is read
// turned upright and stands in front of it.
TEST(ColourScans, AVerticalHeadingKeepsItsSidewaysNumber) {
    expectVerticalHeadingStored("2. 草枕", {"corpus/writer-tate-grey300.pdf", "corpus/writer-tate-colour200.pdf",
                                           "corpus/writer-tate-colour300.pdf"});
}

// A browser's vertical page whose heading is numbered 一, one flat stroke
// with a full space under it (tests/data/printed/chromium-tate-type3), in
// all three styles. Before, the colour 300 dpi scan's heading was stored as
// ]和吾輩は猫である, the stroke read as a bracket; now 一 吾輩は猫である
// (see the next test for the 和).
TEST(ColourScans, AVerticalHeadingNumberedWithOneStrokeKeepsItsNumeral) {
    expectVerticalHeadingStored("一 吾輩は猫である",
                                {"corpus/chromium-tate-type3-grey300.pdf", "corpus/chromium-tate-type3-colour200.pdf",
                                 "corpus/chromium-tate-type3-colour300.pdf"});
}

// The same heading on the colour 300 dpi scan: under the stroke and its
// space the engine read the top half of 吾 as a character of its own (和,
// its box half of 吾's ink, the next character's box past it) and the rest a
// character further on, so the heading was stored as 一 和吾輩は猫である, a
// character too many; the grey scan's reads right and must stay so.
TEST(ColourScans, AVerticalHeadingKeepsNoCharacterReadFromHalfTheCharacterUnderItsStroke) {
    const auto want = testing::visibleCharacters("一 吾輩は猫である");
    for (const char* file : {"corpus/chromium-tate-type3-colour300.pdf", "corpus/chromium-tate-type3-grey300.pdf"}) {
        SCOPED_TRACE(file);
        const ReadPage page = readFirstPage(file);
        const bool stored = std::any_of(page.analysis.lines.begin(), page.analysis.lines.end(), [&](const OCRLine& line) {
            return line.isVertical() && testing::visibleCharacters(text::nfkc(line.text)) == want;
        });
        EXPECT_TRUE(stored) << testing::describe(page.analysis);
    }
}

// An office suite's page (tests/data/scans/office-colour200: two chapters'
// headings and a section's, a footnote, an unruled table; its source and
// recipe there) scanned in colour at 200 dpi. Before, it was drawn for
// recognition at 300 dpi and the engine told so: it found boxes a column
// tall over the body and read them as junk (「DO」, 「。必 O」, 「ト」), the
// document script took the body for one picture, and none of the headings
// was found: 85.9 % of the characters wrong where the engine alone on the
// scan's own pixels reads 8.7 % wrong. Now the page is read at its own
// 200 dpi: 2.7 % wrong, no picture, and the first chapter's heading found
// (the section's 「1.1 水はけを確かめる」 and the second chapter's, read
// right, the document script still takes for text).
TEST(ColourScans, AnOfficePageScannedAt200DpiIsReadAtItsOwnResolutionWithItsHeadingsAndNoPicture) {
    const auto pdf = testing::testDataPath("scans/office-colour200/office-scan-p1.pdf");
    const auto expected =
        json::parse(files::readFile(testing::testDataPath("scans/office-colour200/expected.json")));
    const std::string want = expected["text"].get<std::string>();
    LocalPDFPageImageSource source(pdf);
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    const auto result = worker.analyze(page.pageNumber, page.image, false, dir.path(),
                                       page.recognitionImage ? &*page.recognitionImage : nullptr);

    // The engine alone on the scan's own pixels, as a reader would run it on
    // the scanner's image: the page drawn at 200 dpi.
    const auto document = pdf::Document::open(pdf);
    const auto own = document->renderPage(0, 200.0 / 72.0, pdf::BitmapFormat::gray8, kMaximumPagePixels);
    ASSERT_TRUE(own);
    const double ours = testing::cer(result.analysis.text, want);
    const double alone = testing::cer(testing::engineAlone(*own, "jpn", 3, 200), want);
    std::cout << "the office page scanned at 200 dpi: CER " << ours << ", tesseract jpn --psm 3 " << alone << "\n";
    EXPECT_LE(ours, alone) << testing::describe(result.analysis);

    // The document script's structure of the page from the recognised lines,
    // as an import hands them over.
    writeRecognisedLines(dir.path() / "lines.json", {result});
    LocalDoclingProcessor processor(LocalProcessingProfile::current());
    const auto conversion = processor.convertUsingRecognisedLines(pdf, "scan", dir.path() / "lines.json", {});
    const auto converted = json::parse(files::readFile(conversion.baseDocumentURL));
    conversion.removeTemporaryDirectory();
    EXPECT_TRUE(converted.value("pictures", json::Json::array()).empty()) << converted["pictures"].dump();
    std::vector<std::string> headings;
    for (const auto& item : converted.value("texts", json::Json::array())) {
        const auto label = item.value("label", "");
        if (label == "section_header" || label == "title") headings.push_back(item.value("text", ""));
    }
    std::string shown;
    for (const auto& heading : headings) shown += "  " + heading + "\n";
    const std::string chapter = expected["headings"][0].get<std::string>();
    const auto printed = testing::visibleCharacters(text::nfkc(chapter));
    EXPECT_TRUE(std::any_of(headings.begin(), headings.end(), [&](const std::string& read) {
        return 5 * testing::editDistance(testing::visibleCharacters(text::nfkc(read)), printed) <= printed.size();
    })) << chapter << "\n" << shown;
}

} // namespace
} // namespace tomelet::colour_scans
