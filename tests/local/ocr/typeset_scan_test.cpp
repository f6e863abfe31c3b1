// The page analysis on scans of pages typeset by upLaTeX (their sources in
// tests/data/realworld/ocr-pages, the scans made by
// tests/data/fixtures/make-ocr-page-scans.sh): a vertical novel page with its
// running head and page number, turned 0.45° and set straight; a contents
// page without leader dots; ten chapter openings in large type. Each page is
// measured against what its source prints, and against the Tesseract program
// alone on the same image (the peer a user would try).
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/pdf/pdf_document.h"

#include "engine_alone.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tomelet::typeset_scans {
namespace {

json::Json expected(const std::string& document) {
    return json::parse(files::readFile(testing::testDataPath("realworld/ocr-pages/expected.json")))[document];
}

struct ReadPage {
    PageAnalysis analysis;
    pdf::Bitmap gray; // the image the recognizers read
    int dpi = 0;      // its resolution on the page
};

std::vector<ReadPage> readPages(const std::string& file) {
    std::vector<ReadPage> pages;
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/" + file));
    const auto document = pdf::Document::open(testing::testDataPath("fixtures/" + file));
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page) {
            ADD_FAILURE() << file << ": a page failed to render";
            continue;
        }
        const pdf::Bitmap& read = page->recognitionImage ? *page->recognitionImage : page->image;
        const auto info = document->pageInfo(static_cast<int>(page->pageNumber - 1));
        const int dpi = info ? static_cast<int>(std::lround(72.0 * read.width / info->cropBox.width)) : 0;
        pages.push_back({worker.analyze(page->pageNumber, page->image, false, dir.path(),
                                        page->recognitionImage ? &*page->recognitionImage : nullptr)
                             .analysis,
                         read.toGray(), dpi});
    }
    return pages;
}

// The character error rate against a page's printed lines.
double cerOfLines(const std::string& recognised, const json::Json& printedLines) {
    std::string printed;
    for (const auto& line : printedLines) printed += line.get<std::string>() + "\n";
    return testing::cer(recognised, printed);
}

std::string withoutBlanks(const std::string& s) {
    std::string out;
    for (const auto& c : testing::visibleCharacters(s)) out += c;
    return out;
}

double overlap(double a, double aLength, double b, double bLength) {
    return std::max(0.0, std::min(a + aLength, b + bLength) - std::max(a, b));
}

// The vertical page as the engine alone reads it (tesseract -l jpn_vert
// --psm 5 on the same 300 dpi image): 4.3 % of the characters wrong turned,
// 4.5 % straight; ours 4.1 % and 3.9 %. Before, ours was 4.9 % and 4.5 %:
// the columns took the running head's first character and the page
// number's first digit, and the page number read where it stands was then
// dropped as covered by the column.
TEST(TypesetScans, AVerticalNovelPageKeepsNoLineAcrossItsColumnsAndReadsAsWellAsTheEngineAlone) {
    const auto printed = expected("novel-vertical")["pages"][0];
    const auto pages = readPages("scanned-novel-vertical-ja.pdf");
    ASSERT_EQ(pages.size(), 2u);
    for (const ReadPage& page : pages) {
        SCOPED_TRACE(&page == &pages.front() ? "turned 0.45°" : "straight");
        std::vector<const OCRLine*> columns;
        for (const OCRLine& line : page.analysis.lines)
            if (line.isVertical()) columns.push_back(&line);
        EXPECT_GE(columns.size(), 14u) << testing::describe(page.analysis);
        for (const OCRLine& line : page.analysis.lines) {
            if (line.isVertical()) continue;
            const auto crossed = std::count_if(columns.begin(), columns.end(), [&](const OCRLine* column) {
                return overlap(column->x, column->width, line.x, line.width) > 0.5 * column->width &&
                       overlap(column->y, column->height, line.y, line.height) > 0.5 * line.height;
            });
            EXPECT_LT(crossed, 2) << line.text << "\n" << testing::describe(page.analysis);
        }
        const double ours = cerOfLines(page.analysis.text, printed);
        const double alone = cerOfLines(testing::engineAlone(page.gray, "jpn_vert", 5, page.dpi), printed);
        std::cout << "vertical page: CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page.analysis);
    }
}

// The contents page: every entry with its page number on its line. Before,
// the automatic layout's reading was stored, the page numbers of the first
// seven chapters and the foreword and afterword lost (18 % of the characters
// wrong; tesseract -l jpn --psm 6 alone 3.5 %, --psm 3 26 %); now 0.9 %.
TEST(TypesetScans, AContentsPageWithoutLeaderDotsKeepsEveryEntryWithItsPageNumber) {
    const auto contents = expected("contents");
    const auto pages = readPages("scanned-contents-ja.pdf");
    ASSERT_EQ(pages.size(), 1u);
    const PageAnalysis& page = pages.front().analysis;
    for (const auto& entry : contents["entries"]) {
        // The title within a character (干 and 千 are one stroke apart), then its page number.
        const std::string want = withoutBlanks(entry["title"].get<std::string>()) + std::to_string(entry["page"].get<int>());
        const auto line = std::find_if(page.lines.begin(), page.lines.end(), [&](const OCRLine& l) {
            return testing::characterErrors(l.text, want) <= 1;
        });
        ASSERT_NE(line, page.lines.end()) << want << "\n" << testing::describe(page);
        EXPECT_TRUE(withoutBlanks(line->text).ends_with(std::to_string(entry["page"].get<int>()))) << line->text;
    }
    EXPECT_LE(cerOfLines(page.text, contents["pages"][0]), 0.05) << testing::describe(page);
}

// Ten headings "第N章" in large type above body lines that hold a correct
// 草 each. The engine alone (tesseract -l jpn --psm 3) reads four of the
// marks as "草" (one of them "第導草") and loses the third heading; before,
// ours read six headings wrong (five marks as "草", one numeral as "八", the
// tenth heading as garbage). No 草 of the bodies turns into 章.
TEST(TypesetScans, TenChapterHeadingsReadAsPrintedAndNoCorrectGrassChanges) {
    const auto chapters = expected("chapters");
    const auto pages = readPages("scanned-chapters-ja.pdf");
    ASSERT_EQ(pages.size(), 10u);
    int right = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageAnalysis& page = pages[i].analysis;
        const std::string heading = withoutBlanks(chapters["headings"][i].get<std::string>());
        const std::string mark = heading.substr(0, heading.find("章") + std::string("章").size());
        // The mark as printed, the title within a character.
        const bool found = std::any_of(page.lines.begin(), page.lines.end(), [&](const OCRLine& l) {
            const std::string read = withoutBlanks(l.text);
            return read.starts_with(mark) && testing::characterErrors(read, heading) <= 1;
        });
        right += found;
        EXPECT_TRUE(found) << heading << "\n" << testing::describe(page);
        std::string printed;
        for (const auto& line : chapters["pages"][i]) printed += line.get<std::string>();
        auto marks = [](const std::string& text) {
            std::size_t count = 0;
            for (const auto& c : testing::visibleCharacters(text)) count += c == "章";
            return count;
        };
        EXPECT_EQ(marks(page.text), marks(printed)) << testing::describe(page);
    }
    EXPECT_EQ(right, 10);
}

// Every horizontal page reads at least as well as tesseract -l jpn --psm 3
// alone on the same image. Before, four chapter pages read worse (11 %
// against 6 %, 14 % against 9 %, 22 % against 6 %, 19 % against 11 %): the
// A6 pages were read blown up to 377 dpi.
TEST(TypesetScans, EveryHorizontalPageReadsAsWellAsTheEngineAlone) {
    for (const std::string document : {"contents", "chapters"}) {
        const auto printed = expected(document)["pages"];
        const auto pages = readPages("scanned-" + document + "-ja.pdf");
        ASSERT_EQ(pages.size(), printed.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const double ours = cerOfLines(pages[i].analysis.text, printed[i]);
            const double alone = cerOfLines(testing::engineAlone(pages[i].gray, "jpn", 3, pages[i].dpi), printed[i]);
            std::cout << document << " page " << i + 1 << ": CER " << ours << ", tesseract --psm 3 " << alone << "\n";
            EXPECT_LE(ours, alone) << document << " page " << i + 1 << "\n" << testing::describe(pages[i].analysis);
        }
    }
}

// The lines of each page's own text layer, as the application stores the
// born-digital pages a scan was made from: the labels inside a drawing are
// lines of the page there too.
std::vector<std::string> bornText(const std::string& file) {
    std::vector<std::string> pages;
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/" + file));
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        std::string text;
        if (page && page->textLayerLines)
            for (const OCRLine& line : *page->textLayerLines) text += line.text + "\n";
        EXPECT_FALSE(text.empty()) << file << ": a page without its text layer";
        pages.push_back(std::move(text));
    }
    return pages;
}

// Pages with a bar chart and ruled tables, an English chart, framed
// listings, a screenshot and a box diagram, against the text layer of the
// pages they were scanned from, and tesseract -l jpn --psm 3 alone on the
// same image. Ours / the engine's, before: .177/.177, .122/.125,
// .043/.056, .156/.156: strokes of the drawings read as letters around the
// charts' labels, the box diagram's labels read with the boxes' strokes
// ("ヤヤッシュ"), a bold section heading read as garbage. Now .171, .119,
// .020, .145. (Given the image without its resolution the engine guesses
// one and reads the first page at .168, the third at .041.)
TEST(TypesetScans, PagesWithDrawingsReadAsWellAsTheEngineAlone) {
    const auto born = bornText("scanned-figures-ja-born.pdf");
    const auto pages = readPages("scanned-figures-ja.pdf");
    ASSERT_EQ(pages.size(), born.size());
    ASSERT_EQ(pages.size(), 4u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const double ours = testing::cer(pages[i].analysis.text, born[i]);
        const double alone = testing::cer(testing::engineAlone(pages[i].gray, "jpn", 3, pages[i].dpi), born[i]);
        std::cout << "figures page " << i + 1 << ": CER " << ours << ", tesseract --psm 3 " << alone << "\n";
        EXPECT_LE(ours, alone) << "page " << i + 1 << "\n" << testing::describe(pages[i].analysis);
    }
}

// The screenshot and the box diagram stand each over its caption, the
// short last line of a paragraph just over the screenshot. Each figure's
// crop holds its drawing (the labels read inside it) and no line of the
// running text (a line holding a 。, or a third of the page wide): before,
// the screenshot's crop kept "を押して進める。" above it.
TEST(TypesetScans, AFigureCropHoldsItsDrawingAndNoLineOfTheRunningText) {
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/scanned-figures-ja.pdf"));
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page || page->pageNumber != 4) continue;
        const auto result = worker.analyze(page->pageNumber, page->image, true, dir.path(),
                                           page->recognitionImage ? &*page->recognitionImage : nullptr);
        const auto& lines = result.analysis.lines;
        ASSERT_EQ(result.figureCandidates.size(), 2u) << testing::describe(result.analysis);
        for (const auto& candidate : result.figureCandidates) {
            const NormalizedRect& crop = candidate.figure.crop;
            SCOPED_TRACE(candidate.figure.caption);
            std::size_t labels = 0;
            for (const OCRLine& line : lines) {
                const double across = overlap(crop.x, crop.width, line.x, line.width);
                const double down = overlap(crop.y, crop.height, line.y, line.height);
                const bool running = line.text.find("。") != std::string::npos || line.width >= 0.33;
                if (running)
                    EXPECT_FALSE(across > 0 && down > 0.2 * line.height) << line.text << "\n" << testing::describe(result.analysis);
                else if (across >= 0.9 * line.width && down >= 0.9 * line.height)
                    ++labels;
            }
            EXPECT_GE(labels, 1u) << "no label of the drawing in the crop\n" << testing::describe(result.analysis);
        }
        return;
    }
    FAIL() << "no page 4";
}

} // namespace
} // namespace tomelet::typeset_scans
