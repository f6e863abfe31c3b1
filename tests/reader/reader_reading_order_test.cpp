/*
 * Checks how stored Docling JSON, OCR lines and a PDF's text layer become paragraphs in reading
 * order, each with lines that carry a text range and a box in page fractions. The small builders
 * below produce the JSON and OCR input, and textsOf reduces a result to one page's texts.
 * fromDocling takes the document together with OCR lines keyed by page number; where it gets none,
 * a paragraph's line comes from its own box. joinLines and fromPDFText cover books without such a
 * document and yield at most one paragraph per page here.
 */
#include "reader/reader_reading_order.h"

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "reader/reader_pdf_document.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace tomelet {
namespace {

using nlohmann::json;

// The origin is the bottom left, so t is larger than b. The span is half-open, {0, 10} covering
// the first ten characters, and the charspan key is left out altogether when none is given.
json prov(std::int64_t page, double l, double t, double r, double b, std::optional<std::pair<int, int>> span = {}) {
    json p{{"page_no", page}, {"bbox", {{"l", l}, {"t", t}, {"r", r}, {"b", b}, {"coord_origin", "BOTTOMLEFT"}}}};
    if (span) p["charspan"] = {span->first, span->second};
    return p;
}

json item(const std::string& text, json provs, const char* label = "text") {
    return {{"text", text}, {"label", label}, {"prov", std::move(provs)}};
}

// Pages of 100 × 100 points, so box coordinates read as hundredths.
json document(json texts, json bodyRefs) {
    // Docling keys pages by the number as a string. Six pages exist whatever the texts use, so a
    // test can place an item on pages 1 to 6 and have a size to divide its box by.
    json pages = json::object();
    for (int p = 1; p <= 6; ++p) pages[std::to_string(p)] = {{"size", {{"width", 100}, {"height", 100}}}};
    json children = json::array();
    for (const auto& r : bodyRefs) children.push_back({{"$ref", r}});
    return {{"texts", std::move(texts)}, {"groups", json::array()}, {"body", {{"children", children}}}, {"pages", pages}};
}

// A page missing from the map reads as an empty list, so expecting {} also covers an item that
// never reached that page.
std::vector<std::string> textsOf(const ReaderReadingOrder& order, std::int64_t page) {
    std::vector<std::string> out;
    if (auto it = order.paragraphsByPage.find(page); it != order.paragraphsByPage.end())
        for (const auto& p : it->second) out.push_back(p.text);
    return out;
}

// Coordinates are page fractions with y as the lower edge measured upwards, the same direction as
// the boxes from prov: a line at y 0.80 stands above one at 0.70.
OCRLine ocr(const std::string& text, double x, double y, double w, double h,
            std::optional<OCRWritingMode> mode = std::nullopt) {
    OCRLine line;
    line.text = text;
    line.x = x;
    line.y = y;
    line.width = w;
    line.height = h;
    line.writingMode = mode;
    return line;
}

TEST(ReaderReadingOrderTest, BodyOrderFiltersAndFootnotes) {
    json texts = json::array({
        item("本文一", json::array({prov(1, 10, 90, 90, 80)})),
        item("ヘッダ", json::array({prov(1, 10, 99, 90, 95)}), "page_header"),
        item("注", json::array({prov(1, 10, 10, 90, 5)}), "FootNote"),
        item("本文二", json::array({prov(1, 10, 70, 90, 60)})),
        item("キャプション", json::array({prov(1, 10, 50, 90, 45)}), "caption"),
        item("家具", json::array({prov(1, 10, 40, 90, 35)})),
        item("  ", json::array({prov(1, 10, 40, 90, 35)})),
    });
    texts[5]["content_layer"] = "furniture";
    // Makes text 0 a child of text 3, so the walk reaches it there before the body's own reference
    // to it.
    texts[3]["children"] = json::array({{{"$ref", "#/texts/0"}}});
    // Footnote first in the body, text 0 referenced twice (also under text 3).
    auto doc = document(texts, {"#/texts/2", "#/texts/3", "#/texts/0", "#/texts/1", "#/texts/4", "#/texts/5",
                                "#/texts/6", "#/pictures/0", "#/texts/99"});
    // The walk goes 2, 3, then 3's child 0; the later reference to 0 adds nothing. Header,
    // caption, furniture and blank text drop out, and the references to a picture and to text 99
    // resolve to no text. The footnote comes first in the body yet ends up last on the page, and
    // its label matches despite the mixed case.
    auto order = ReaderReadingOrder::fromDocling(doc, {});
    EXPECT_EQ(order.source, ReaderReadingOrder::Source::docling);
    EXPECT_EQ(textsOf(order, 1), (std::vector<std::string>{"本文二", "本文一", "注"}));

    // A body without any usable reference: every text in array order except
    // those under pictures and tables.
    texts[1]["parent"] = {{"$ref", "#/pictures/0"}};
    texts[3]["parent"] = {{"$ref", "#/tables/2"}};
    // The label, layer and blank filters still apply here. 本文二 goes because its parent is a table,
    // while its child 本文一 stays, since each text is judged by its own parent.
    auto fallback = ReaderReadingOrder::fromDocling(document(texts, {"#/pictures/0"}), {});
    EXPECT_EQ(textsOf(fallback, 1), (std::vector<std::string>{"本文一", "注"}));

    // Nothing usable: no paragraphs at all.
    EXPECT_FALSE(ReaderReadingOrder::fromDocling(json::object(), {}).hasParagraphs());
    EXPECT_FALSE(ReaderReadingOrder::fromDocling(json::array({1, 2}), {}).hasParagraphs());
}

// An item with several entries is cut by their spans only if every span is present and fits the
// text; one bad span makes the whole item fall back to its full text on each page. With 25
// characters, [0, 10) and [10, 25) fit, but an end of 26 does not.
TEST(ReaderReadingOrderTest, ItemsSpreadOverPagesBySpans) {
    const std::string text = "0123456789abcdefghijklmno";  // 25 code points
    struct Case {
        json provs;
        std::vector<std::string> page4;
        std::vector<std::string> page5;
    };
    const Case cases[] = {
        {json::array({prov(4, 0, 10, 10, 0, {{0, 10}}), prov(5, 0, 10, 10, 0, {{10, 25}})}),
         {"0123456789"}, {"abcdefghijklmno"}},
        // Without spans on every entry the whole text stands on both pages.
        {json::array({prov(4, 0, 10, 10, 0), prov(5, 0, 10, 10, 0, {{10, 25}})}), {text}, {text}},
        // A span beyond the text is unusable too.
        {json::array({prov(4, 0, 10, 10, 0, {{0, 10}}), prov(5, 0, 10, 10, 0, {{10, 26}})}), {text}, {text}},
        // A single entry keeps its whole text.
        {json::array({prov(4, 0, 10, 10, 0, {{0, 10}})}), {text}, {}},
    };
    for (const auto& c : cases) {
        auto order = ReaderReadingOrder::fromDocling(document(json::array({item(text, c.provs)}), {"#/texts/0"}), {});
        EXPECT_EQ(textsOf(order, 4), c.page4) << c.provs.dump();
        EXPECT_EQ(textsOf(order, 5), c.page5) << c.provs.dump();
    }
}

// An OCR line goes to the first item whose box holds it and is then used up, so item order
// matters. The item's text is shared out over its lines in proportion to their OCR text lengths,
// and an OCR line with empty text takes no part: the one at y 0.75 lies inside the first box but
// yields no line.
TEST(ReaderReadingOrderTest, OCRLinesLayOutParagraphs) {
    // Page 1: two items covering the same OCR lines; the first item claims them.
    const std::map<std::int64_t, std::vector<OCRLine>> ocrLines{
        {1,
         {ocr("abc", 0.1, 0.70, 0.8, 0.05), ocr("a", 0.1, 0.80, 0.8, 0.05), ocr("", 0.1, 0.75, 0.8, 0.05),
          ocr("x", 0.1, 0.2, 0.8, 0.05)}},
        {2, {ocr("縦", 0.8, 0.1, 0.05, 0.8), ocr("縦", 0.7, 0.1, 0.05, 0.8), ocr("横", 0.6, 0.1, 0.05, 0.8, OCRWritingMode::vertical),
             ocr("横", 0.5, 0.1, 0.05, 0.8, OCRWritingMode::vertical)}},
    };
    json texts = json::array({
        item("ABCDEFGH", json::array({prov(1, 5, 90, 95, 65)})),
        item("duplicate", json::array({prov(1, 5, 90, 95, 65)})),
        item("12345", json::array({prov(1, 5, 30, 95, 10)})),
        item("あいうえ", json::array({prov(2, 40, 95, 90, 5)})),
        item("tategaki", json::array({prov(3, 40, 95, 90, 5)})),
        item("nobox", json::array({{{"page_no", 6}}})),
    });
    // Page 3 has no OCR lines, so the direction must come from this stored value and the single
    // line from the item's box.
    texts[4]["meta"] = {{"tomelet__source", {{"writing_mode", "vertical"}}}};
    auto order = ReaderReadingOrder::fromDocling(
        document(texts, {"#/texts/0", "#/texts/1", "#/texts/2", "#/texts/3", "#/texts/4", "#/texts/5"}), ocrLines);

    const auto& page1 = order.paragraphsByPage.at(1);
    ASSERT_EQ(page1.size(), 3u);
    // Weights 1 and 3 over 8 units, the higher line first: [0, 2) and [2, 8).
    ASSERT_EQ(page1[0].lines.size(), 2u);
    EXPECT_EQ(page1[0].lines[0].range, (ReaderTextRange{0, 2}));
    EXPECT_DOUBLE_EQ(page1[0].lines[0].rect.y, 0.80);
    EXPECT_EQ(page1[0].lines[1].range, (ReaderTextRange{2, 8}));
    EXPECT_FALSE(page1[0].lines[0].isVertical);
    // The duplicate found every line taken: one line, its own box.
    ASSERT_EQ(page1[1].lines.size(), 1u);
    EXPECT_EQ(page1[1].lines[0].range, (ReaderTextRange{0, 9}));
    // This y is computed from the box, b = 65 over a page height of 100, hence the tolerance.
    EXPECT_NEAR(page1[1].lines[0].rect.y, 0.65, 1e-9);
    // One line only: it takes the whole text.
    ASSERT_EQ(page1[2].lines.size(), 1u);
    EXPECT_EQ(page1[2].lines[0].range, (ReaderTextRange{0, 5}));

    // 2 of 4 lines vertical is a tie: horizontal, lines top edge first then left to right.
    const auto& page2 = order.paragraphsByPage.at(2).at(0);
    ASSERT_EQ(page2.lines.size(), 4u);
    // The two lines without a writing mode are tall and narrow but do not count as vertical; only
    // the two marked ones do. joinLines, by contrast, goes by the box shape.
    EXPECT_FALSE(page2.lines[0].isVertical);
    // All four top edges are level at 0.9, so x decides, although the input lists the lines from
    // right to left.
    EXPECT_DOUBLE_EQ(page2.lines[0].rect.x, 0.5);
    // Equal weights over 4 units: one each.
    EXPECT_EQ(page2.lines[3].range, (ReaderTextRange{3, 4}));
    // The stored writing mode wins.
    EXPECT_TRUE(order.paragraphsByPage.at(3).at(0).lines.at(0).isVertical);
    // An entry without a box: the paragraph is there without lines.
    EXPECT_TRUE(order.paragraphsByPage.at(6).at(0).lines.empty());
}

// Two lines of equal weight share five characters: 5 × 2 / 4 = 2.5 rounds up to 3, giving [0, 3),
// and the last line takes the remaining two, [3, 5).
TEST(ReaderReadingOrderTest, HalfWeightRoundsUp) {
    const std::map<std::int64_t, std::vector<OCRLine>> ocrLines{
        {1, {ocr("ab", 0.1, 0.8, 0.8, 0.05), ocr("cd", 0.1, 0.7, 0.8, 0.05)}}};
    auto order = ReaderReadingOrder::fromDocling(
        document(json::array({item("abcde", json::array({prov(1, 0, 100, 100, 0)}))}), {"#/texts/0"}), ocrLines);
    const auto& lines = order.paragraphsByPage.at(1).at(0).lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].range, (ReaderTextRange{0, 3}));
    EXPECT_EQ(lines[1].range, (ReaderTextRange{3, 5}));
}

TEST(ReaderReadingOrderTest, RealDoclingDocumentInBodyOrderOnItsPages) {
    std::ifstream in(testing::testDataPath("docling/multi_page.json"));
    const auto doc = json::parse(in);
    const auto order = ReaderReadingOrder::fromDocling(doc, {});
    // Has to stop the test here: the next check dereferences begin(), which an empty map does not
    // allow.
    ASSERT_TRUE(order.hasParagraphs());
    EXPECT_EQ(order.paragraphsByPage.begin()->second.front().text, "The Evolution of the Word Processor");
    std::size_t count = 0;
    for (const auto& [page, paragraphs] : order.paragraphsByPage) {
        for (const auto& p : paragraphs) {
            ++count;
            EXPECT_EQ(p.pageNumber, page);
            for (const auto& line : p.lines) {
                EXPECT_EQ(line.pageNumber, page);
                EXPECT_GE(line.rect.x, 0);
                // The sum of two rounded fractions can pass 1 by a hair, so the upper bounds get a
                // tolerance.
                EXPECT_LE(line.rect.x + line.rect.width, 1 + 1e-9);
                EXPECT_GE(line.rect.y, 0);
                EXPECT_LE(line.rect.y + line.rect.height, 1 + 1e-9);
            }
        }
    }
    // The checks in the loop hold trivially when there is little to loop over; this makes sure
    // they saw a real number of paragraphs.
    EXPECT_GT(count, 10u);
}

// Lines are trimmed and blank ones dropped before joining. A space goes between Latin words, but
// not between Japanese lines or before 。. Ranges count UTF-16 units of the joined text: "Hello
// world" gives [0, 5) and [6, 11).
TEST(ReaderReadingOrderTest, TextLayerLinesJoinIntoOneParagraph) {
    using Line = ReaderReadingOrder::TextLayerLine;
    struct Case {
        std::vector<std::string> lines;
        std::string joined;
    };
    const Case cases[] = {
        {{"Hello", "world"}, "Hello world"},
        {{"日本語の", "文章です"}, "日本語の文章です"},
        {{"end a", "。"}, "end a。"},
        {{"  ", "1st", " 2nd "}, "1st 2nd"},
    };
    for (const auto& c : cases) {
        std::vector<Line> lines;
        for (const auto& t : c.lines) lines.push_back({t, {0.1, 0.5, 0.8, 0.05}});
        auto paragraphs = ReaderReadingOrder::joinLines(lines, 2);
        ASSERT_EQ(paragraphs.size(), 1u);
        EXPECT_EQ(paragraphs[0].text, c.joined);
        // The joining space belongs to no line.
        EXPECT_EQ(paragraphs[0].lines.back().range.upperBound, static_cast<std::int64_t>(text::utf16Length(c.joined)));
    }
    // Latin followed by Japanese joins without a space, so the second range starts right at 5.
    // Direction is decided line by line: 0.05 wide and 0.9 high is vertical.
    auto two = ReaderReadingOrder::joinLines({{"Hello", {0, 0, 0.5, 0.1}}, {"縦書き", {0.5, 0, 0.05, 0.9}}}, 2);
    EXPECT_EQ(two[0].lines[0].range, (ReaderTextRange{0, 5}));
    EXPECT_EQ(two[0].lines[1].range, (ReaderTextRange{5, 8}));
    EXPECT_FALSE(two[0].lines[0].isVertical);
    EXPECT_TRUE(two[0].lines[1].isVertical);
    // Nothing but blank lines gives no paragraph, rather than one with empty text.
    EXPECT_TRUE(ReaderReadingOrder::joinLines({{" ", {}}}, 1).empty());
}

TEST(ReaderReadingOrderTest, TextLayerOfARealPageAndOfAScannedOne) {
    auto book = ReaderPDFDocument::open(testing::testDataPath("fixtures/text-book-ja.pdf"));
    ASSERT_TRUE(book);
    auto page = book->page(0);
    ASSERT_TRUE(page);
    // The page index passed to page() starts at 0, the page number stored in the result at 1.
    auto paragraphs = ReaderReadingOrder::fromPDFText(*page, 1);
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_FALSE(paragraphs[0].lines.empty());
    for (const auto& line : paragraphs[0].lines) {
        EXPECT_EQ(line.pageNumber, 1);
        EXPECT_GT(line.rect.width, 0);
        EXPECT_LE(line.rect.y + line.rect.height, 1 + 1e-9);
    }
    auto scanned = ReaderPDFDocument::open(testing::testDataPath("fixtures/scanned-horizontal-ja.pdf"));
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(ReaderReadingOrder::fromPDFText(*scanned->page(0), 1).empty());
    EXPECT_TRUE(ReaderReadingOrder::fromPDFText(*ReaderPDFPage::makeBlank(), 1).empty());
}

} // namespace
} // namespace tomelet
