// The searchable PDF of the scanned fixture book with its pages' real text
// recognition, checked with the installed PDF tools.
#include "offline/searchable_pdf.h"

#include "platform/core/files.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/pdf/pdf_document.h"
#include "platform/core/text.h"
#include "searchable_pdf_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace tomelet {
namespace {

using testing::runTool;

// Takes unsigned char because isspace is undefined for the negative values that UTF-8 bytes can
// have as plain char. In the C locale it removes ASCII white space only, so an ideographic space
// stays.
std::string withoutSpaces(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }), text.end());
    return text;
}

// The recognised lines of every page, in fractions of the page (origin
// bottom-left), as the page-processing stage stores them.
std::vector<ReaderPage> recognisedPages(const std::string& pdfBytes) {
    auto document = pdf::Document::openBytes(pdfBytes);
    ocr::TextRecognizer recognizer;
    std::vector<ReaderPage> pages;
    for (int index = 0; index < document->pageCount(); ++index) {
        // PDF units are 1/72 inch, so this scale renders at 300 pixels per inch.
        auto bitmap = document->renderPage(index, 300.0 / 72.0, pdf::BitmapFormat::gray8, 40'000'000);
        EXPECT_TRUE(bitmap);
        // A page that fails to render is reported and left out, which leaves the list shorter than
        // the document.
        if (!bitmap) continue;
        const double w = bitmap->width, h = bitmap->height;
        // Pixel rows count down from the top, while stored boxes count up from the bottom, so y is
        // measured from the box's lower edge. In a bitmap 1000 pixels high, a box with top 100 and
        // height 50 gets y = 1 - 150/1000 = 0.85 and height 0.05. Since w and h are doubles, the
        // divisions keep their fractions.
        auto fraction = [&](const ocr::PixelBox& box, auto& target) {
            target.x = box.left / w;
            target.y = 1 - (box.top + box.height) / h;
            target.width = box.width / w;
            target.height = box.height / h;
        };
        ReaderPage page;
        page.bookId = "scanned";
        page.pageNumber = index + 1;
        // The row length in bytes is passed along with the width, as rows may be padded.
        for (const auto& recognised : recognizer.recognize(
                 {bitmap->pixels.data(), bitmap->width, bitmap->height, static_cast<int>(bitmap->bytesPerRow)})) {
            if (text::isBlank(recognised.text)) continue;
            OCRLine line;
            line.text = recognised.text;
            fraction(recognised.box, line);
            line.writingMode = OCRWritingMode::horizontal;
            for (const auto& c : recognised.characters) {
                OCRCharacter character;
                character.text = c.text;
                fraction(c.box, character);
                line.characters.push_back(character);
            }
            page.ocr.lines.push_back(line);
        }
        pages.push_back(page);
    }
    return pages;
}

class SearchablePDFOfAScannedBook : public ::testing::Test {
protected:
    // Rendering and recognition run once for the whole suite, and the tests share the result, so
    // they must not modify it.
    static void SetUpTestSuite() {
        source_ = new std::string(files::readFile(testing::testDataPath("fixtures/scanned-horizontal-ja.pdf")));
        pages_ = new std::vector<ReaderPage>(recognisedPages(*source_));
    }
    static void TearDownTestSuite() {
        delete source_;
        delete pages_;
    }
    static std::string* source_;
    static std::vector<ReaderPage>* pages_;
};

std::string* SearchablePDFOfAScannedBook::source_ = nullptr;
std::vector<ReaderPage>* SearchablePDFOfAScannedBook::pages_ = nullptr;

TEST_F(SearchablePDFOfAScannedBook, EveryPageLooksTheSameAndItsWordsAreFoundInTheirLines) {
    // Stops here if a page was skipped, before the loops below rely on three pages.
    ASSERT_EQ(pages_->size(), 3u);
    for (const auto& page : *pages_) ASSERT_GE(page.ocr.lines.size(), 3u) << "page " << page.pageNumber;
    const std::string output = makeSearchablePDF(*source_, *pages_);
    testing::PDFFile result(output);
    testing::PDFFile original(*source_);

    EXPECT_NE(runTool({"pdfinfo", result.path()}).find("Pages:           3"), std::string::npos);
    EXPECT_NE(runTool({"qpdf", "--check", result.path()}).find("No syntax or stream encoding errors"), std::string::npos);
    // The last three columns of pdffonts say that the font is embedded, is not a subset and has a
    // Unicode map, which text extraction needs.
    EXPECT_TRUE(std::regex_search(runTool({"pdffonts", result.path()}),
                                  std::regex(R"(GlyphLessFont\s+CID TrueType\s+Identity-H\s+yes\s+no\s+yes)")));

    // Rendered, the pages are the source's pixel for pixel.
    testing::TemporaryDirectory renders;
    runTool({"pdftoppm", "-r", "100", "-gray", original.path(), (renders / "source").string()});
    runTool({"pdftoppm", "-r", "100", "-gray", result.path(), (renders / "result").string()});
    for (int n = 1; n <= 3; ++n) {
        // pdftoppm appends the page number to the given prefix, with a single digit for a document
        // this short, as in "source-1.pgm".
        const std::string suffix = "-" + std::to_string(n) + ".pgm";
        EXPECT_EQ(files::readFile(renders / ("result" + suffix)), files::readFile(renders / ("source" + suffix)))
            << "page " << n;
    }

    // The text of every line is there, and every word lies in its line's box.
    auto words = testing::pdfWords(output);
    // The first page's size is used for every word, so the fixture's pages have to share one size.
    const auto size = pdf::Document::openBytes(*source_)->pageInfo(0)->mediaBox;
    for (const auto& page : *pages_) {
        // White space is dropped on both sides because pdftotext chooses its own spacing and line
        // breaks.
        std::string found = withoutSpaces(runTool({"pdftotext", "-f", std::to_string(page.pageNumber), "-l",
                                                   std::to_string(page.pageNumber), result.path(), "-"}));
        for (const auto& line : page.ocr.lines)
            EXPECT_NE(found.find(withoutSpaces(line.text)), std::string::npos) << line.text;
    }
    // Without any words the loop below would pass without checking a thing.
    ASSERT_FALSE(words.empty());
    for (const auto& word : words) {
        const auto& lines = (*pages_)[static_cast<std::size_t>(word.page - 1)].ocr.lines;
        // One and the same line must both contain the word's text and enclose its box, within a
        // tolerance of 0.5. A word that occurs in several lines passes if any of them fits.
        const bool placed = std::any_of(lines.begin(), lines.end(), [&](const OCRLine& line) {
            return line.text.find(word.text) != std::string::npos &&
                   testing::inside(word, line, size.width, size.height, 0.5);
        });
        EXPECT_TRUE(placed) << word.describe();
    }
}

TEST_F(SearchablePDFOfAScannedBook, APageMissingFromTheListKeepsItsImageOnly) {
    // Page 2 is left out, so the second entry is page 3. Its text must land on page 3, which shows
    // that entries are matched by page number and not by their place in the list.
    const std::vector<ReaderPage> listed{(*pages_)[0], (*pages_)[2]};
    auto words = testing::pdfWords(makeSearchablePDF(*source_, listed));
    std::set<int> pagesWithText;
    for (const auto& word : words) pagesWithText.insert(word.page);
    EXPECT_EQ(pagesWithText, (std::set<int>{1, 3}));
}

} // namespace
} // namespace tomelet
