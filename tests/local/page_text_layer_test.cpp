// A page that carries its exact text is read from its text layer, not
// recognised; a layer of unmapped glyphs or one laid invisibly under a scan is
// not used.
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "local/page_text_layer.h"
#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/pdf/invisible_text_layer.h"
#include "platform/pdf/text_visibility.h"

#include "character_errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

std::filesystem::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

std::string withoutBlanks(const std::string& s) {
    std::string out;
    for (const auto& c : testing::visibleCharacters(s)) out += c;
    return out;
}

std::vector<LocalRenderedPage> renderedPages(const std::string& name) {
    LocalPDFPageImageSource source(fixture(name));
    std::vector<LocalRenderedPage> pages;
    while (auto outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page) {
            ADD_FAILURE() << "page failed to render";
            continue;
        }
        pages.push_back(std::move(*page));
    }
    return pages;
}

// A worker whose engines fail the page: whatever it returns was not recognised.
LocalPageAnalysisWorker workerThatCannotRecognise() {
    return LocalPageAnalysisWorker([](const pdf::Bitmap&) -> std::vector<OCRLine> { throw TomeletError::invalidResponse(); },
                                   std::nullopt);
}

std::vector<pdf::TextWord> words(const std::vector<std::string>& texts) {
    std::vector<pdf::TextWord> out;
    for (const auto& t : texts) out.push_back(pdf::TextWord{t, {10, 10, 50, 10}, {}, true, false});
    return out;
}

TEST(PageTextLayer, ALayerIsReadableWhenLittleOfItIsUnmappedGlyphs) {
    const std::string pua = "\xEE\x80\x80";     // U+E000
    const std::string fffd = "\xEF\xBF\xBD";    // U+FFFD
    const std::string control = "\x03";
    struct Case {
        std::vector<std::string> words;
        bool readable;
    };
    std::string mostlyKana;
    for (int i = 0; i < 39; ++i) mostlyKana += "あ";
    for (const auto& c : std::vector<Case>{
             {{"青木みどり"}, true},
             {{"Reading", "files"}, true},
             {{mostlyKana + pua}, true},             // one gaiji among forty characters
             {{pua + pua + pua, pua}, false},        // every glyph unmapped
             {{"ab" + fffd + "cdefghij" + fffd}, false},
             {{"abc" + control + control}, false},
             {{" ", "\t"}, false},                   // nothing visible
             {{}, false},
         }) {
        EXPECT_EQ(isReadableTextLayer(words(c.words)), c.readable) << (c.words.empty() ? "" : c.words[0]);
    }
}

TEST(PageTextLayer, InvisibleTextIsMeasuredPerPage) {
    struct Case {
        std::string file;
        int page;
        double invisible;
    };
    for (const auto& c : std::vector<Case>{{"scan-under-layers.pdf", 0, 0.0},
                                           {"scan-under-layers.pdf", 1, 1.0},
                                           {"text-book-ja.pdf", 0, 0.0},
                                           {"scanned-horizontal-ja.pdf", 0, 0.0}}) {
        auto visibility = pdf::TextVisibility::open(fixture(c.file));
        ASSERT_TRUE(visibility) << c.file;
        const auto share = visibility->invisibleShare(c.page);
        ASSERT_TRUE(share) << c.file;
        EXPECT_DOUBLE_EQ(*share, c.invisible) << c.file << " " << c.page;
        EXPECT_FALSE(visibility->invisibleShare(999));
    }
    EXPECT_FALSE(pdf::TextVisibility::open(fixture("not-a.pdf")));
}

// A searchable PDF as this application writes it (the page wrapped
// unchanged, the text in a layer of render mode 3) is a scan under an
// invisible layer: its pages are recognised again, not read from the layer.
TEST(PageTextLayer, OurOwnSearchablePdfIsAScanUnderAnInvisibleLayer) {
    pdf::InvisibleTextDocument searchable(files::readFile(fixture("scanned-horizontal-ja.pdf")));
    for (int page = 0; page < searchable.pageCount(); ++page)
        searchable.addLayer(page, {pdf::InvisibleTextRun{"見えない文字の層", 40, 300, 12, 1}});
    testing::TemporaryDirectory dir;
    const auto file = dir.path() / "searchable.pdf";
    files::writeFileAtomically(file, searchable.write());
    auto visibility = pdf::TextVisibility::open(file);
    ASSERT_TRUE(visibility);
    EXPECT_DOUBLE_EQ(visibility->invisibleShare(0).value_or(-1), 1.0);
    LocalPDFPageImageSource source(file);
    while (auto outcome = source.nextPage()) EXPECT_FALSE(std::get<LocalRenderedPage>(*outcome).textLayerLines);
}

TEST(PageTextLayer, ABornDigitalJapaneseBookIsReadFromItsTextLayerExactly) {
    auto document = pdf::Document::open(fixture("text-book-ja.pdf"));
    const auto pages = renderedPages("text-book-ja.pdf");
    ASSERT_EQ(static_cast<int>(pages.size()), document->pageCount());
    auto worker = workerThatCannotRecognise();
    testing::TemporaryDirectory dir;
    std::string book;
    for (const auto& page : pages) {
        ASSERT_TRUE(page.textLayerLines) << page.pageNumber;
        EXPECT_FALSE(page.recognitionImage) << "a page read from its layer needs no finer render";
        const auto result = worker.analyze(page.pageNumber, page.image, true, dir.path(), nullptr, &*page.textLayerLines);
        EXPECT_EQ(result.analysis.ocrEngine, "PDF text layer");
        std::string layer;
        for (const auto& word : document->pageText(static_cast<int>(page.pageNumber - 1))) layer += word.text;
        EXPECT_EQ(withoutBlanks(result.analysis.text), withoutBlanks(layer)) << page.pageNumber;
        for (const OCRLine& line : result.analysis.lines) {
            EXPECT_EQ(line.geometrySource, OCRGeometrySource::pdfTextLayer);
            EXPECT_EQ(line.characters.size(), text::graphemes(line.text).size()) << line.text;
            EXPECT_TRUE(line.x >= 0 && line.y >= 0 && line.x + line.width <= 1 && line.y + line.height <= 1)
                << line.text;
        }
        book += result.analysis.text + "\n";
    }
    // A contents entry keeps its page number apart.
    for (const char* exact : {"青木 みどり", "第1章 川の成り立ち", "第1章 川の成り立ち 1\n"})
        EXPECT_NE(book.find(exact), std::string::npos) << exact;
    for (const char* misreading : {"育木", "第1草", "第]章"}) EXPECT_EQ(book.find(misreading), std::string::npos) << misreading;
}

TEST(PageTextLayer, ABornDigitalEnglishBookGivesItsLinesWordForWordWhereTheyStand) {
    const auto expected = json::parse(files::readFile(fixture("text-layers.json")))["born_digital_en_pages"];
    const auto pages = renderedPages("born-digital-en.pdf");
    ASSERT_EQ(pages.size(), expected.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        ASSERT_TRUE(pages[p].textLayerLines) << p + 1;
        std::vector<std::string> lines;
        for (const OCRLine& line : *pages[p].textLayerLines) lines.push_back(line.text);
        EXPECT_EQ(json::Json(lines), expected[p]) << "page " << p + 1;
    }
    // The heading of chapter 1 stands at 60 pt from the left, its baseline 100
    // pt below the top of the 420 × 595 pt page, in 18 pt type.
    const OCRLine& heading = pages[2].textLayerLines->front();
    EXPECT_NEAR(heading.x, 60.0 / 420, 0.005);
    EXPECT_NEAR(heading.y, 1 - 100.0 / 595, 0.01);
    EXPECT_NEAR(heading.height, 18.0 / 595, 0.01);
    EXPECT_EQ(heading.writingMode, OCRWritingMode::horizontal);
    EXPECT_EQ(heading.role, OCRRegionRole::body);
    // Words keep their spaces, each with a box of its own.
    ASSERT_EQ(heading.characters.size(), text::graphemes(heading.text).size());
    EXPECT_EQ(heading.characters[7].text, " ");
    EXPECT_LT(heading.characters[0].x, heading.characters[1].x);
}

TEST(PageTextLayer, ABornDigitalVerticalPageGivesItsColumnsRightToLeft) {
    const auto expected =
        json::parse(files::readFile(fixture("text-layers.json")))["born_digital_vertical_columns_right_to_left"];
    const auto pages = renderedPages("born-digital-vertical-ja.pdf");
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_TRUE(pages[0].textLayerLines);
    const auto& lines = *pages[0].textLayerLines;
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].get<std::string>());
        EXPECT_TRUE(lines[i].isVertical()) << lines[i].text;
        EXPECT_GT(lines[i].height, 4 * lines[i].width) << lines[i].text;
        if (i > 0) {
            EXPECT_LT(lines[i].x, lines[i - 1].x);
        }
        // Characters run down the column.
        ASSERT_EQ(lines[i].characters.size(), text::graphemes(lines[i].text).size());
        EXPECT_GT(lines[i].characters.front().y, lines[i].characters.back().y) << lines[i].text;
    }
}

TEST(PageTextLayer, VerticalTextPrintedOneGlyphAWordGivesItsColumnsRightToLeft) {
    // A browser and an office suite write each glyph of a column as a word of its own and
    // declare no direction: the glyphs' places make the columns.
    for (const std::string name : {"chromium-tate", "chromium-tate-type3", "writer-tate"}) {
        SCOPED_TRACE(name);
        const auto folder = testing::testDataPath("printed/" + name);
        const auto expected = json::parse(files::readFile(folder / "expected.json"));
        LocalPDFPageImageSource source(folder / (name + ".pdf"));
        const auto outcome = source.nextPage();
        ASSERT_TRUE(outcome);
        const auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        ASSERT_TRUE(page && page->textLayerLines);
        const auto& lines = *page->textLayerLines;
        std::size_t vertical = 0;
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].isVertical()) ++vertical;
            text += lines[i].text;
        }
        EXPECT_GE(vertical * 10, lines.size() * 9) << "glyphs left as lines of their own";
        EXPECT_LT(lines.size(), 40u);
        // A whole paragraph of the first chapter in reading order (its Kangxi radicals and
        // vertical punctuation compared as the characters they stand for).
        const auto paragraph = expected["sections"][0]["paragraphs"][1].get<std::string>();
        EXPECT_NE(withoutBlanks(text::nfkc(text)).find(withoutBlanks(text::nfkc(paragraph))), std::string::npos) << text;
    }
}

TEST(PageTextLayer, ADigitSetSidewaysInAVerticalHeadingStaysInItsColumnAndTheColumnWhereItStands) {
    // The browser's Type 3 box of the digit in 「第4章」 is two and a half em wide and reaches
    // over the body's first column: the column read 「返却」 alone and 「第 4は、開館…」, and the
    // heading 「章縦書きの案内」 after it.
    const auto folder = testing::testDataPath("printed/chromium-tate-digits");
    const auto expected = json::parse(files::readFile(folder / "expected.json"));
    LocalPDFPageImageSource source(folder / "chromium-tate-digits.pdf");
    ASSERT_TRUE(source.nextPage());
    const auto outcome = source.nextPage();
    ASSERT_TRUE(outcome);
    const auto* page = std::get_if<LocalRenderedPage>(&*outcome);
    ASSERT_TRUE(page && page->textLayerLines);
    std::vector<std::string> columns;
    for (const auto& line : *page->textLayerLines) {
        EXPECT_TRUE(line.isVertical()) << line.text;
        columns.push_back(withoutBlanks(line.text));
    }
    const auto heading = withoutBlanks(expected["sections"][1]["title"].get<std::string>());
    const auto body = withoutBlanks(expected["sections"][1]["paragraphs"][0].get<std::string>());
    ASSERT_FALSE(columns.empty());
    EXPECT_EQ(columns.front(), heading);
    std::string rest;
    for (std::size_t i = 1; i < columns.size(); ++i) rest += columns[i];
    EXPECT_EQ(text::nfkc(rest), text::nfkc(body));
}

// The lines of a page as they are stored, spaces and order included: a
// space set in a vertical heading (0.27 em in the browser's print, 0.34 in
// the office suite's) was lost, a browser's header cells ran together, and
// the cells of a table's column the layer gives after the rest of the table
// were lines of their own after it.
TEST(PageTextLayer, ALinesSpacesAndATablesRowsAreReadAsPrinted) {
    struct Case {
        std::string pdf;
        int page;  // 1-based
        std::vector<std::string> consecutiveLines;
    };
    const std::vector<Case> cases = {
        {"printed-layers/writer-tate-heading.pdf", 1, {"第三章 冬の支度"}},
        {"printed/chromium-tate-digits/chromium-tate-digits.pdf", 2, {"第4章 縦書きの案内"}},
        // Ruby over a base spreads the base's glyphs: no space there.
        {"printed/writer-tate/writer-tate.pdf", 1, {"吾輩は猫である。名前はまだ無い。"}},
        {"printed-layers/weasy-table.pdf", 1, {"月 ツバメ サギ", "四月 12 3", "五月 20 4", "六月 18 6", "夏には数が減りました。"}},
        // The browser's bold header cells come in Type 3 boxes 2.6 em tall.
        {"printed-layers/chromium-table-head.pdf", 1, {"資料 冊数 期間", "図書 10冊 2週間", "雑誌 5冊 1週間"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pdf);
        LocalPDFPageImageSource source(testing::testDataPath(c.pdf));
        std::optional<LocalPageRenderOutcome> outcome;
        for (int k = 0; k < c.page; ++k) outcome = source.nextPage();
        const auto* page = outcome ? std::get_if<LocalRenderedPage>(&*outcome) : nullptr;
        if (!page || !page->textLayerLines) {
            ADD_FAILURE() << "no text layer lines";
            continue;
        }
        std::vector<std::string> texts;
        std::string all;
        for (const auto& line : *page->textLayerLines) {
            texts.push_back(line.text);
            all += line.text + "\n";
        }
        // The lines from the first one wanted on, as many as are wanted.
        const auto first = std::find(texts.begin(), texts.end(), c.consecutiveLines.front());
        const auto count = std::min(c.consecutiveLines.size(), static_cast<std::size_t>(texts.end() - first));
        EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(count)), c.consecutiveLines)
            << all;
    }
}

TEST(PageTextLayer, TextTurnedOnAHorizontalPageIsOneLineThatRunsUpThePage) {
    // A chart's axis labels, set a quarter turned: whole lines, known as turned,
    // and no other line of the page is.
    LocalPDFPageImageSource source(testing::testDataPath("realworld/chart-tables/chart-tables.pdf"));
    const std::vector<std::string> labels = {"長さ（km）", "Rainfall (mm)"};
    for (const auto& label : labels) {
        auto outcome = source.nextPage();
        ASSERT_TRUE(outcome);
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        ASSERT_TRUE(page && page->textLayerLines);
        std::vector<std::string> turned;
        for (const OCRLine& line : *page->textLayerLines) {
            if (line.isTurned()) turned.push_back(line.text);
            EXPECT_FALSE(line.isVertical()) << line.text;
        }
        EXPECT_EQ(turned, std::vector<std::string>{label});
    }
}

TEST(PageTextLayer, AScanUnderAnUnmappedOrInvisibleLayerIsRecognised) {
    for (const auto& page : renderedPages("scan-under-layers.pdf")) {
        EXPECT_FALSE(page.textLayerLines) << page.pageNumber;
    }
    for (const auto& page : renderedPages("scanned-horizontal-ja.pdf")) EXPECT_FALSE(page.textLayerLines);
}

} // namespace
} // namespace tomelet
