// The searchable PDF: where each invisible run goes (read straight from the
// drawing context), and what PDF tools find in real output.
#include "offline/searchable_pdf.h"

#include "local/page_text_layer.h"
#include "model/tomelet_error.h"
#include "ocr_line_builder.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"
#include "searchable_pdf_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>

namespace tomelet {
namespace {

using pdf::InvisibleTextContext;
using pdf::InvisibleTextRun;
using pdf::TextLayerBox;
using testing::ocrLine;

const TextLayerBox kPage{0, 0, 400, 1000};

std::vector<InvisibleTextRun> runsOf(const std::vector<OCRLine>& lines, TextLayerBox page = kPage) {
    InvisibleTextContext context;
    drawInvisibleOCRText(lines, context, page);
    return context.runs();
}

TEST(SearchablePDFText, SizeAndStretchFollowTheBoxWithinLimits) {
    struct Case {
        const char* what;
        OCRLine line;
        double fontSize;
        double stretch;
    };
    // A 10-point box height gives an 8.2-point font; two code units are then
    // 16.4 points wide.
    const std::vector<Case> cases{
        {"fits: stretched to the box", ocrLine("あい", 0.1, 0.5, 20.0 / 400, 0.01), 8.2, 20 / 16.4},
        {"box four times as wide: at most 1.5", ocrLine("あい", 0.1, 0.5, 4 * 16.4 / 400, 0.01), 8.2, 1.5},
        {"text twenty times too wide: at least 0.15", ocrLine("あい", 0.1, 0.5, 16.4 / 20 / 400, 0.01), 8.2, 0.15},
        {"a 3-point line gets a 4-point font", ocrLine("a", 0.1, 0.5, 4.0 / 400, 0.003), 4, 1},
        {"outside the BMP: two code units", ocrLine("𠀋", 0.1, 0.5, 16.4 / 400, 0.01), 8.2, 1},
    };
    for (const auto& c : cases) {
        auto runs = runsOf({c.line});
        ASSERT_EQ(runs.size(), 1u) << c.what;
        EXPECT_NEAR(runs[0].fontSize, c.fontSize, 1e-9) << c.what;
        EXPECT_NEAR(runs[0].horizontalScale, c.stretch, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(runs[0].x, c.line.x * 400) << c.what;
    }
    // The line is centred in its box, its baseline at least one descent up.
    auto centred = runsOf({ocrLine("あ", 0, 0.5, 0.1, 0.01)})[0];
    EXPECT_NEAR(centred.baseline, 500 + 0.12 * 8.2 + (10 - 8.2) / 2, 1e-9);
    auto small = runsOf({ocrLine("あ", 0, 0.5, 0.1, 0.003)})[0];
    EXPECT_NEAR(small.baseline, 500 + 0.12 * 4, 1e-9);
}

TEST(SearchablePDFText, LinesWithoutTextOrSizeDrawNothing) {
    EXPECT_TRUE(runsOf({ocrLine("", 0.1, 0.1, 0.5, 0.1), ocrLine("あ", 0.1, 0.1, 0, 0.1), ocrLine("あ", 0.1, 0.1, 0.5, 0),
                        ocrLine("あ", 0.1, 0.1, -0.5, 0.1)})
                    .empty());
    EXPECT_TRUE(runsOf({ocrLine("あ", 0.1, 0.1, 0.5, 0.1)}, TextLayerBox{0, 0, 0, 0}).empty());
}

TEST(SearchablePDFText, VerticalLinesAreSetAsOneRunDownTheirColumn) {
    // Character boxes or none: the column is one run of the line's text
    // from the top of its box down, the glyphs' tops to the right.
    auto withBoxes = ocrLine("縦書き", 0.8, 0.2, 0.05, 0.6, OCRWritingMode::vertical);
    withBoxes.characters = {{"縦", 0.8, 0.6, 0.05, 0.2}, {"書", 0.8, 0.4, 0.05, 0.2}, {"き", 0.8, 0.2, 0.05, 0.2}};
    const auto bare = ocrLine("が\u3099あいうえお", 0.8, 0.2, 0.05, 0.3, OCRWritingMode::vertical);
    for (const auto& line : {withBoxes, bare}) {
        SCOPED_TRACE(line.text);
        const auto runs = runsOf({line});
        ASSERT_EQ(runs.size(), 1u);
        const auto& run = runs[0];
        EXPECT_TRUE(run.vertical);
        EXPECT_EQ(run.text, line.text);
        // 20 points across give a 16.4-point font; the run fills the
        // column's height where that stays within the stretch limits.
        EXPECT_NEAR(run.fontSize, 16.4, 1e-9);
        const double length = InvisibleTextContext::textWidth(run.text, run.fontSize) * run.horizontalScale;
        EXPECT_NEAR(length, std::min(line.height * 1000, 1.5 * InvisibleTextContext::textWidth(run.text, 16.4)), 1e-9);
        EXPECT_NEAR(run.baseline, (line.y + line.height) * 1000, 1e-9);
        EXPECT_NEAR(run.x, 320 + 0.12 * 16.4 + (20 - 16.4) / 2, 1e-9);
        EXPECT_GE(run.x - 0.12 * run.fontSize, 320 - 1e-9);
        EXPECT_LE(run.x + 0.88 * run.fontSize, 340 + 1e-9);
    }
    // Horizontal lines stay upright.
    EXPECT_FALSE(runsOf({ocrLine("横", 0.1, 0.5, 0.1, 0.01)})[0].vertical);
}

// The searchable copy of a recognised vertical scan, read by pdftotext as it
// is and in its layout: every recognised line is one line of the output, the
// columns right to left, the running head and the folio as well.
TEST(SearchablePDF, AVerticalScanReadsColumnByColumnInText) {
    const auto pages = json::Reader(json::parse(files::readFile(testing::testDataPath("reader/scanned-vertical-ja-recognized.json"))),
                                    "pages")
                           .read<std::vector<ReaderPage>>();
    ASSERT_EQ(pages.size(), 1u);
    const auto& lines = pages[0].ocr.lines;
    ASSERT_GE(lines.size(), 8u);
    testing::PDFFile copy(makeSearchablePDF(files::readFile(testing::testDataPath("fixtures/scanned-vertical-ja.pdf")), pages));
    const std::string number = std::to_string(pages[0].pageNumber);
    for (const bool layout : {false, true}) {
        SCOPED_TRACE(layout ? "-layout" : "reading order");
        std::vector<std::string> arguments{"pdftotext", "-f", number, "-l", number};
        if (layout) arguments.push_back("-layout");
        arguments.insert(arguments.end(), {copy.path(), "-"});
        std::vector<std::string> printed;
        std::istringstream output(testing::runTool(arguments));
        for (std::string line; std::getline(output, line);) {
            const auto first = line.find_first_not_of(" \f"), last = line.find_last_not_of(" \f");
            if (first != std::string::npos) printed.push_back(line.substr(first, last - first + 1));
        }
        std::size_t previous = 0;
        bool firstColumn = true;
        for (const auto& line : lines) {
            const auto found = std::find(printed.begin(), printed.end(), line.text);
            ASSERT_NE(found, printed.end()) << "no line " << line.text << " in " << ::testing::PrintToString(printed);
            if (!line.isVertical()) continue;
            const auto at = static_cast<std::size_t>(found - printed.begin());
            EXPECT_TRUE(firstColumn || at > previous) << line.text << " after the column on its right";
            previous = at;
            firstColumn = false;
        }
    }
}

TEST(SearchablePDFText, TheVersionChangesWithAnyCharacterAndOnlyThen) {
    ReaderPage page;
    page.bookId = "b";
    page.pageNumber = 1;
    page.ocr.lines = {ocrLine("川のある風景", 0.1, 0.8, 0.5, 0.05)};
    const auto version = searchablePDFVersion({page});
    EXPECT_EQ(version.size(), 64u);
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(searchablePDFVersion({page}), version);
    auto changed = page;
    changed.ocr.lines[0].text = "川のある風最";
    EXPECT_NE(searchablePDFVersion({changed}), version);
}

// Written in parts at once for a large book, the version stays the digest of
// the whole list's text, by which searchable copies already stored are named;
// a page that can't be written fails the whole, in any part.
TEST(SearchablePDFText, TheVersionOfALargeBookIsTheDigestOfItsWholeList) {
    auto pagesOf = [](std::size_t count) {
        std::vector<ReaderPage> pages(count);
        for (std::size_t i = 0; i < count; ++i) {
            pages[i].bookId = "b";
            pages[i].pageNumber = static_cast<std::int64_t>(i + 1);
            pages[i].text = "頁" + std::to_string(i);
            pages[i].ocr.lines = {ocrLine("川のある風景 " + std::to_string(i), 0.1, 0.8 - 1e-3 * static_cast<double>(i % 7), 0.5, 0.05)};
        }
        return pages;
    };
    for (const std::size_t count : {0u, 1u, 127u, 128u, 300u, 1001u}) {
        const auto pages = pagesOf(count);
        EXPECT_EQ(searchablePDFVersion(pages), crypto::sha256Hex(json::write(json::encode(pages)))) << count;
    }
    auto broken = pagesOf(1001);
    broken[900].ocr.lines[0].x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(searchablePDFVersion(broken), json::EncodingError);
}

// The page's text is written straight from the page, not through a tree:
// every member, escape and number form comes out as the writer writes the
// page's tree, so the version names the same stored copies.
TEST(SearchablePDFText, TheVersionIsTheDigestOfThePagesTreesWhateverThePagesHold) {
    std::vector<ReaderPage> pages(3);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto& page = pages[i];
        page.id = -static_cast<std::int64_t>(i);
        page.bookId = "b/\"本\"";
        page.pageNumber = static_cast<std::int64_t>(i) + 1;
        page.width = 1240;
        page.height = std::numeric_limits<std::int64_t>::max();
        page.imageObject = "books/b/pages/1.webp";
        page.text = std::string("改行\n\t\b\f\r\x01 \\ ") + (i == 2 ? "\xff\xfe" : "");
        auto line = ocrLine("川のある風景", 0.1, 0.8, 0.5, 0.05);
        line.confidence = i == 0 ? -0.0 : 1e21;
        line.x = 1e-7;
        line.y = 3.0;
        line.width = 0.1 + 0.2;
        line.height = -2.5e-300;
        if (i == 1) {
            line.role = OCRRegionRole::margin;
            line.writingMode = OCRWritingMode::vertical;
            line.geometrySource = OCRGeometrySource::pdfTextLayer;
            page.ocr.engine = "tesseract";
            line.characters.clear();
        }
        page.ocr.lines = {line, OCRLine{}};
    }
    EXPECT_EQ(searchablePDFVersion(pages), crypto::sha256Hex(json::write(json::encode(pages))));
    pages[1].ocr.lines[0].characters = {{"川", std::numeric_limits<double>::infinity(), 0, 0, 0}};
    EXPECT_THROW(searchablePDFVersion(pages), json::EncodingError);
}

TEST(SearchablePDF, BytesThatAreNoPDFFail) {
    for (const std::string& bytes : std::vector<std::string>{"", "not a pdf at all", "%PDF-1.4\n%%EOF",
                                                             files::readFile(testing::testDataPath("fixtures/corrupt.pdf"))}) {
        try {
            makeSearchablePDF(bytes, {});
            ADD_FAILURE() << bytes.substr(0, 20);
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::searchablePDFGenerationFailed);
        }
    }
}

// Pages turned by /Rotate or with a media box away from the origin keep
// their words where the boxes (fractions of the page as shown) say.
TEST(SearchablePDF, RotatedAndOffsetPagesKeepTheirWordsInPlace) {
    struct Case {
        const char* what;
        testing::PageSpec page;
    };
    const std::vector<Case> cases{
        {"plain", {0, 0, 300, 400, 0}},
        {"offset media box", {100, 200, 300, 400, 0}},
        {"turned 90", {0, 0, 300, 400, 90}},
        {"turned 180 and offset", {50, -30, 300, 400, 180}},
        {"turned 270 and offset", {-20, 40, 300, 400, 270}},
    };
    for (const auto& c : cases) {
        ReaderPage page;
        page.pageNumber = 1;
        page.ocr.lines = {ocrLine("ABCD", 0.1, 0.7, 0.4, 0.05), ocrLine("wxyz", 0.5, 0.1, 0.3, 0.04)};
        const std::string output = makeSearchablePDF(testing::onePagePDF(c.page), {page});
        auto words = testing::pdfWords(output);
        ASSERT_EQ(words.size(), 2u) << c.what;
        const bool turned = c.page.rotation == 90 || c.page.rotation == 270;
        const double width = turned ? c.page.height : c.page.width;
        const double height = turned ? c.page.width : c.page.height;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& line = page.ocr.lines[i];
            EXPECT_EQ(words[i].text, line.text) << c.what;
            EXPECT_TRUE(testing::inside(words[i], line, width, height, 0.5)) << c.what << ": " << words[i].describe();
        }
    }
}

// Pages sharing one resource dictionary: only the page that gets text gains
// the font, and a page without text is left exactly as it was.
TEST(SearchablePDF, OnlyThePagesWithTextChange) {
    const std::string source = testing::pagesPDF({{0, 0, 300, 400, 0}, {0, 0, 300, 400, 0}});
    ReaderPage page;
    page.pageNumber = 1;
    page.ocr.lines = {ocrLine("ABCD", 0.1, 0.7, 0.4, 0.05)};
    ReaderPage empty;
    empty.pageNumber = 2;
    testing::PDFFile result(makeSearchablePDF(source, {page, empty}));
    EXPECT_NE(testing::runTool({"pdffonts", "-f", "1", "-l", "1", result.path()}).find("GlyphLessFont"),
              std::string::npos);
    EXPECT_EQ(testing::runTool({"pdffonts", "-f", "2", "-l", "2", result.path()}).find("GlyphLessFont"),
              std::string::npos);
    testing::runTool({"qpdf", "--check", result.path()});
}

// A born-digital page carries its own text: the import's pages hold the lines
// it read from that text layer, and the copy lays nothing over them, so text
// tools read each line once, as in the source. A page of recognised lines
// beside it still gets its layer.
TEST(SearchablePDF, ABornDigitalPageKeepsItsOwnTextAlone) {
    for (const std::string fixture : {"fixtures/born-digital-en.pdf", "fixtures/text-book-ja.pdf"}) {
        SCOPED_TRACE(fixture);
        const std::string source = files::readFile(testing::testDataPath(fixture));
        const auto document = pdf::Document::openBytes(source);
        std::vector<ReaderPage> pages;
        for (int index = 0; index < document->pageCount(); ++index) {
            ReaderPage page;
            page.pageNumber = index + 1;
            if (auto lines = usableTextLayerLines(*document, index, std::nullopt)) page.ocr.lines = *lines;
            ASSERT_FALSE(page.ocr.lines.empty()) << "page " << page.pageNumber;
            pages.push_back(std::move(page));
        }
        testing::PDFFile original(source);
        testing::PDFFile copy(makeSearchablePDF(source, pages));
        EXPECT_EQ(testing::runTool({"pdftotext", "-layout", copy.path(), "-"}),
                  testing::runTool({"pdftotext", "-layout", original.path(), "-"}));
        EXPECT_EQ(testing::runTool({"pdffonts", copy.path()}).find("GlyphLessFont"), std::string::npos);

        // The same page read by recognition instead is laid over.
        for (auto& line : pages[0].ocr.lines) line.geometrySource = OCRGeometrySource::tesseractWord;
        testing::PDFFile recognised(makeSearchablePDF(source, pages));
        EXPECT_NE(testing::runTool({"pdffonts", "-f", "1", "-l", "1", recognised.path()}).find("GlyphLessFont"),
                  std::string::npos);
    }
}

} // namespace
} // namespace tomelet
