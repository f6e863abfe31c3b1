/*
 * Checks how evidence about a book's structure is gathered from recognised page lines, layout
 * records, Docling elements and PDF bookmarks, and how it is written as JSON for the model. Small
 * builders make synthetic pages whose layout blocks point at OCR lines by position, so a test can
 * state exactly which line becomes a heading, a printed page number or part of a contents page.
 * The collector turns these into one evidence object, which the prompt code serialises. Length is
 * measured on that serialised JSON, so the trimming tests first collect with a generous limit,
 * measure the result, and collect again with a limit derived from it.
 */
#include "analysis/book_structure_evidence.h"

#include "analysis/book_structure_prompt.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

#include "analysis_test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace tomelet::analysis {
namespace {

using test::block;
using test::ocrPage;
using test::record;

// Fixes the title and passes null for the input builder, so headings here come from the given
// layouts alone. Tests of trimming pass their own limit, and tests that need Docling elements or
// an outline call the class directly.
BookStructureEvidence collect(std::int64_t pageCount, const std::vector<AppleOCRPage>& pages,
                              const std::vector<DoclingPageLayoutRecord>& layouts = {},
                              std::int64_t limit = 160000) {
    return BookStructureEvidence::collect("本", pageCount, pages, layouts, limit, nullptr);
}

// Keeps the evidence's own order, so comparisons with an expected list check the order of the
// pages as well as their choice.
std::vector<std::int64_t> contentsPages(const BookStructureEvidence& evidence) {
    std::vector<std::int64_t> out;
    for (const auto& page : evidence.tableOfContents) out.push_back(page.page);
    return out;
}

// A book of `count` pages of body text but for the `special` ones.
std::vector<AppleOCRPage> book(std::int64_t count, const std::map<std::int64_t, std::vector<std::string>>& special) {
    std::vector<AppleOCRPage> pages;
    for (std::int64_t n = 1; n <= count; ++n) {
        auto found = special.find(n);
        // Each ordinary page gets a single line without a digit, so it cannot look like a list of
        // numbered entries. Keys of `special` outside 1 to `count` are ignored.
        pages.push_back(ocrPage(n, found == special.end() ? std::vector<std::string>{"本文"} : found->second));
    }
    return pages;
}

// Both ends are included: 5 and 8 give 5, 6, 7, 8. A `from` above `to` gives an empty list.
std::vector<std::int64_t> pageNumbers(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (auto n = from; n <= to; ++n) out.push_back(n);
    return out;
}

TEST(BookStructureEvidenceTest, HeadingsComeFromLayoutBlocksWithTheirPlaceOnThePage) {
    const std::string longHeading(200, 'a');
    std::vector<AppleOCRPage> pages{
        ocrPage(1, {"12", "第1章", "序論", "本文", "節", "13"}),
        ocrPage(2, {"Chapter", "One", longHeading, "本文", "1."}),
        ocrPage(3, {"柱", "12"}),
    };
    // "L0" is the first OCR line of the same page. On page 1 the title block joins L1 and L2; on
    // page 2 "L9" points past the five lines, which makes a heading block with no text.
    std::vector<DoclingPageLayoutRecord> layouts{
        record(1, {block("page_header", {"L0"}), block("title", {"L1", "L2"}, 2), block("text", {"L3"}),
                   block("section_header", {"L4"}, 3), block("page_footer", {"L5"})}),
        record(2, {block("section_header", {"L9"}), block("section_header", {"L0", "L1"}),
                   block("section_header", {"L2"}), block("text", {"L3"})}),
        // Only running heads: no heading, and Docling is not asked.
        record(3, {block("page_header", {"L0"}), block("page_footer", {"L1"})}),
    };
    auto evidence = collect(3, pages, layouts);
    ASSERT_EQ(evidence.headings.size(), 4u);
    const auto& title = evidence.headings[0];
    EXPECT_EQ(title.id, "h1");
    // Japanese lines are joined without a space, while the Latin lines "Chapter" and "One" further
    // down get one between them.
    EXPECT_EQ(title.text, "第1章序論");
    EXPECT_EQ(title.label, "title");
    EXPECT_EQ(title.level, std::nullopt);  // titles keep no level
    EXPECT_TRUE(title.top);                 // only a running head precedes it
    // The order is the block's position on the page, counted from 0 with running heads included:
    // the page header is 0, so the title is 1.
    EXPECT_EQ(title.order, 1);
    EXPECT_EQ(evidence.headings[1].level, 3);
    EXPECT_FALSE(evidence.headings[1].top);  // after a paragraph
    // An empty heading block still ends the top of the page.
    EXPECT_EQ(evidence.headings[2].text, "Chapter One");
    EXPECT_FALSE(evidence.headings[2].top);
    // The textless block before it yields no candidate but still uses up position 0. Ids count
    // only the kept headings, which is why the last one is "h4" although five heading blocks were
    // given.
    EXPECT_EQ(evidence.headings[2].order, 1);
    EXPECT_EQ(evidence.headings[2].level, std::nullopt);
    // The 200-letter heading is cut to 160 graphemes.
    EXPECT_EQ(text::graphemeCount(evidence.headings[3].text), 160u);
    EXPECT_EQ(evidence.headings[3].id, "h4");
    // Head "12" and footer "13" on one page: the later block wins.
    EXPECT_EQ(evidence.printedPageNumbers, (std::map<std::int64_t, std::string>{{1, "13"}, {3, "12"}}));
    // Printed 13 on page 1 and 12 on page 3 differ from their pages by -12 and -9, so the two
    // numbers agree on no offset.
    EXPECT_EQ(evidence.printedPageOffset, std::nullopt);

    // The heading's JSON has no "level" key without a level.
    EXPECT_FALSE(title.toJSON().contains("level"));
    EXPECT_EQ(evidence.headings[1].toJSON()["level"], 3);
}

TEST(BookStructureEvidenceTest, DoclingHeadingsStandInForPagesWithoutALayout) {
    // Only label, text and layer vary. The layer defaults to "body", and a "furniture" element
    // must not become a heading even when it is labelled as a title.
    auto element = [](std::string label, std::optional<std::string> text, std::string layer = "body") {
        DoclingPageLayoutElement e;
        e.ref = "#/texts/0";
        e.label = std::move(label);
        e.contentLayer = std::move(layer);
        e.text = std::move(text);
        return e;
    };
    std::map<std::int64_t, std::vector<DoclingPageLayoutElement>> elements{
        {1, {element("text", "本文"), element("section_header", " 第2章\n 水と\u3000田んぼ "),
             element("section_header", "  "), element("title", "furniture", "furniture"), element("title", "結び")}},
        // Page 2 has a layout and an OCR page: its Docling elements are not read.
        {2, {element("title", "使われない")}},
    };
    std::vector<AppleOCRPage> pages{ocrPage(2, {"本文"})};
    std::vector<DoclingPageLayoutRecord> layouts{record(2, {block("text", {"L0"})})};
    auto evidence = BookStructureEvidence::collectFromInputBuilder("本", 2, pages, layouts, 160000, elements);
    ASSERT_EQ(evidence.headings.size(), 2u);
    // Line breaks, runs of spaces and the ideographic space each become one plain space, and the
    // ends are trimmed.
    EXPECT_EQ(evidence.headings[0].text, "第2章 水と 田んぼ");
    EXPECT_EQ(evidence.headings[0].source, "docling");
    // For Docling headings the order counts the kept headings, not the elements: the text before
    // the first one, and the blank and furniture elements between the two, take no number. The
    // first heading is also marked as top although a text element precedes it, unlike a heading
    // from a layout.
    EXPECT_EQ(evidence.headings[0].order, 0);
    EXPECT_TRUE(evidence.headings[0].top);
    EXPECT_EQ(evidence.headings[1].text, "結び");
    EXPECT_EQ(evidence.headings[1].order, 1);
    EXPECT_FALSE(evidence.headings[1].top);
    // Without an input builder the same page gives nothing.
    EXPECT_TRUE(collect(2, pages, layouts).headings.empty());
}

// Page 1 of a browser-printed manual scanned grey at 300 dpi: the page's
// recognised line of its third heading reads "のオプシンョン", the document
// script read the line again alone and stored "2 オプション". The heading is
// named as stored, found by its box (the boxes as measured, page fractions
// from the foot); a heading block no stored heading holds keeps its lines'
// text, and so does a page without stored elements.
TEST(BookStructureEvidenceTest, AHeadingBlockTakesTheTextOfTheStoredHeadingThatHoldsIt) {
    AppleOCRPage page = ocrPage(1, {"1.1 パスワードの変更", "パスワードが既にある場合は、まず古いパス", "のオプシンョン", "表 2.1"});
    // One box per OCR line, in the same order, each given as x, y, width and height. The loop
    // below indexes this array by line, so the two lists must keep the same length.
    const NormalizedRect boxes[] = {{0.0971, 0.4671, 0.252, 0.0169},
                                    {0.0966, 0.4369, 0.7743, 0.0165},
                                    {0.0977, 0.2783, 0.1766, 0.0198},
                                    {0.0977, 0.2500, 0.1000, 0.0150}};
    for (std::size_t i = 0; i < page.lines.size(); ++i) {
        page.lines[i].x = boxes[i].x;
        page.lines[i].y = boxes[i].y;
        page.lines[i].width = boxes[i].width;
        page.lines[i].height = boxes[i].height;
    }
    auto heading = [](std::string text, NormalizedRect rect) {
        DoclingPageLayoutElement e;
        e.ref = "#/texts/0";
        e.label = "section_header";
        e.contentLayer = "body";
        e.rect = rect;
        e.text = std::move(text);
        return e;
    };
    // The second stored heading has exactly the box of line L2, so its text replaces the misread
    // line. No stored box covers L3, whose box ends at 0.265, below the 0.2783 where the nearest
    // stored one starts.
    const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>> elements{
        {1, {heading("1.1 パスワードの変更", {0.0971, 0.4671, 0.2520, 0.0169}),
             heading("2 オプション", {0.0977, 0.2783, 0.1766, 0.0198})}}};
    const std::vector<DoclingPageLayoutRecord> layouts{
        record(1, {block("section_header", {"L0"}, 2), block("text", {"L1"}), block("section_header", {"L2"}, 1),
                   block("section_header", {"L3"}, 1)})};
    auto texts = [](const BookStructureEvidence& evidence) {
        std::vector<std::string> out;
        for (const auto& h : evidence.headings) out.push_back(h.text);
        return out;
    };
    EXPECT_EQ(texts(BookStructureEvidence::collectFromInputBuilder("本", 1, {page}, layouts, 160000, elements)),
              (std::vector<std::string>{"1.1 パスワードの変更", "2 オプション", "表 2.1"}));
    // The same page and layout with no stored elements: the misread text comes back, which shows
    // that the replacement above came from the elements alone.
    EXPECT_EQ(texts(BookStructureEvidence::collectFromInputBuilder("本", 1, {page}, layouts, 160000, {})),
              (std::vector<std::string>{"1.1 パスワードの変更", "のオプシンョン", "表 2.1"}));
}

TEST(BookStructureEvidenceTest, TableOfContentsPagesAreFoundByMarkersOrNumberedLines) {
    // The entries vary on purpose: dot leaders, full-width digits, a plain space before the
    // number, and dots after it must all count as ending in a page number.
    std::vector<std::string> numbered20;  // 7 of 20 end in a page number
    for (int i = 0; i < 13; ++i) numbered20.push_back("説明の行");
    for (int i = 0; i < 4; ++i) numbered20.push_back("第" + std::to_string(i + 1) + "章 …… " + std::to_string(10 * i + 3));
    numbered20.push_back("付録・・・・９９");
    numbered20.push_back("索引 120");
    numbered20.push_back("  あとがき 130 ...");
    // Four of ten is a larger share than seven of twenty (40% against 35%), yet this page is
    // refused below. A share alone is therefore not enough; the number of such lines matters too.
    std::vector<std::string> numbered10{"a 1", "b 2", "c 3", "d 4", "e", "f", "g", "h", "i", "j"};
    struct Case {
        const char* name;
        std::int64_t pageCount;
        std::map<std::int64_t, std::vector<std::string>> special;
        std::vector<std::int64_t> expected;
    };
    // A marked page brings the three pages after it, so 5 gives 5 to 8, and markers on 5 and 6
    // give 5 to 9. Markers far apart span the pages between them but stop at 24 pages, hence 5 to
    // 28. The search reaches page 40 of a 100-page book and page 75, a quarter, of a 300-page one.
    // The range ends with the book, and a page found by its numbered lines brings no followers.
    const std::vector<Case> cases{
        {"markers 5 and 6", 100, {{5, {"目次"}}, {6, {"もくじ"}}}, pageNumbers(5, 9)},
        {"marker 5", 100, {{5, {"ＣＯＮＴＥＮＴＳ"}}}, pageNumbers(5, 8)},
        {"markers 5 and 40", 100, {{5, {"目次"}}, {40, {"Contents"}}}, pageNumbers(5, 28)},
        {"marker past page 40 of 100", 100, {{41, {"目次"}}}, {}},
        {"marker on page 75 of 300", 300, {{75, {"目次"}}}, pageNumbers(75, 78)},
        {"marker on page 76 of 300", 300, {{76, {"目次"}}}, {}},
        {"marker on the last page", 6, {{6, {"目次"}}}, {6}},
        {"7 of 20 numbered lines", 100, {{3, numbered20}}, {3}},
        {"4 of 10 numbered lines", 100, {{3, numbered10}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contentsPages(collect(c.pageCount, book(c.pageCount, c.special))), c.expected) << c.name;
    }

    // A candidate page without an OCR page gives no entry, even with a layout;
    // a layout page's text leaves out its running heads.
    std::vector<AppleOCRPage> pages{ocrPage(2, {"目次", "  ", "第1章 1"}), ocrPage(3, {"柱", "第2章", "5"})};
    std::vector<DoclingPageLayoutRecord> layouts{
        record(3, {block("page_header", {"L0"}), block("text", {"L1"}), block("text", {"L2"}), block("text", {"L7"})}),
        record(4, {block("text", {"L0"})})};
    // The marker on page 2 makes pages 2 to 5 candidates. Page 4 has a layout but no OCR lines and
    // page 5 has neither, so two entries remain. Blank lines are dropped, and so is the block
    // pointing at the absent line L7.
    auto evidence = collect(10, pages, layouts);
    ASSERT_EQ(evidence.tableOfContents.size(), 2u);
    EXPECT_EQ(evidence.tableOfContents[0], (BookTableOfContentsPage{2, "目次\n第1章 1"}));
    EXPECT_EQ(evidence.tableOfContents[1], (BookTableOfContentsPage{3, "第2章\n5"}));
}

TEST(BookStructureEvidenceTest, PrintedPageNumbersGiveTheOffsetAndLabels) {
    std::vector<AppleOCRPage> pages;
    std::vector<DoclingPageLayoutRecord> layouts;
    for (std::int64_t n = 11; n <= 20; ++n) {
        // Pages 11 to 20 carry the printed numbers 1 to 10. The first is full-width with spaces
        // around it and must be stored as a plain "1".
        pages.push_back(ocrPage(n, {n == 11 ? " １ " : std::to_string(n - 10)}));
        layouts.push_back(record(n, {block("page_footer", {"L0"})}));
    }
    auto evidence = collect(30, pages, layouts);
    EXPECT_EQ(evidence.printedPageNumbers.at(11), "1");
    // The offset is the PDF page less the printed number: 11 - 1 = 10. Page 25 has no OCR page, so
    // its label is worked out as 25 - 10 = 15; pages 10 and 9 would give 0 and -1, which are no
    // labels.
    EXPECT_EQ(evidence.printedPageOffset, 10);
    EXPECT_EQ(evidence.printedPageLabel(25), "15");
    EXPECT_EQ(evidence.printedPageLabel(12), "2");
    EXPECT_EQ(evidence.printedPageLabel(9), std::nullopt);
    EXPECT_EQ(evidence.printedPageLabel(10), std::nullopt);
}

TEST(BookStructureEvidenceTest, TooLongAnInputLosesContentsPagesFromTheTopAndKeepsEveryHeading) {
    std::vector<AppleOCRPage> pages;
    std::vector<DoclingPageLayoutRecord> layouts;
    // Every page has forty lines ending in a number, but only page 1 has the marker, so just it
    // and the three pages after it are taken as contents.
    for (std::int64_t n = 1; n <= 30; ++n) {
        std::vector<std::string> lines{n == 1 ? "目次" : "見出し" + std::to_string(n)};
        for (int i = 0; i < 40; ++i) lines.push_back("第" + std::to_string(i) + "節のとても長い項目の名前 " + std::to_string(i));
        pages.push_back(ocrPage(n, lines));
        layouts.push_back(record(n, {block("section_header", {"L0"}, 1)}));
    }
    // A limit far above the input's length gives the uncut evidence that the later limits and
    // comparisons are based on.
    const auto full = collect(30, pages, layouts, 1000000);
    ASSERT_EQ(contentsPages(full), pageNumbers(1, 4));
    const auto fullLength = text::graphemeCount(BookStructurePrompt::inputJSON(full));
    // Counts the text alone. Its entry in the JSON is longer, with keys, quotes and escaped line
    // breaks, so removing that one entry brings the input under the limit with a little to spare.
    const auto lastPageLength = text::toUTF32(full.tableOfContents.back().text).size();
    // Room for everything but the last contents page.
    const auto limit = static_cast<std::int64_t>(fullLength - lastPageLength);
    // The last contents page goes first: pages 1 to 3 stay, and the headings are untouched.
    auto cut = collect(30, pages, layouts, limit);
    EXPECT_EQ(contentsPages(cut), pageNumbers(1, 3));
    EXPECT_LE(static_cast<std::int64_t>(text::graphemeCount(BookStructurePrompt::inputJSON(cut))), limit);
    EXPECT_EQ(cut.headings, full.headings);
    // Nothing fits: every contents page goes, every heading stays.
    auto none = collect(30, pages, layouts, 10);
    EXPECT_TRUE(none.tableOfContents.empty());
    EXPECT_EQ(none.headings.size(), 30u);
}

TEST(BookStructureEvidenceTest, InputJSONIsCompactSortedAndUnescaped) {
    BookStructureEvidence evidence;
    evidence.title = "川/山";
    evidence.pageCount = 3;
    evidence.headings = {test::heading("h1", 1, 0, "第1章", "page_layout", true)};
    // Set by hand so that the "level" key appears. An absent level leaves its key out, while an
    // absent page offset is written as null.
    evidence.headings[0].level = 1;
    EXPECT_EQ(BookStructurePrompt::inputJSON(evidence),
              R"({"headings":[{"id":"h1","label":"section_header","level":1,"order":0,"page":1,"source":"page_layout",)"
              R"("text":"第1章","top":true}],"page_count":3,"printed_page_offset":null,"table_of_contents":[],)"
              R"("title":"川/山"})");
    // No OCR and no layouts at all: a valid, empty evidence.
    auto empty = collect(0, {});
    EXPECT_TRUE(empty.headings.empty());
    EXPECT_TRUE(empty.tableOfContents.empty());
}

TEST(BookStructureEvidenceTest, ChangeLogsBibliographiesAndIndexesAreNoContentsPages) {
    // Eight entries of each kind, most of them ending in digits as contents lines do. Only the
    // shape of the entries tells them apart: dates and version numbers, a year closing a
    // reference, or comma-separated page numbers.
    std::vector<std::string> changeLog, datedList, bibliography, index, contents, indexNamingContents;
    for (int i = 1; i <= 8; ++i) {
        const auto n = std::to_string(i);
        changeLog.push_back("・ 2019-0" + n + "-01 第" + n + "章を改訂、版 1." + n);
        datedList.push_back("2020/" + n + "/1 版 2." + n);
        bibliography.push_back("[" + n + "] 森川 透『小さな図書館" + n + "』，水辺書房，201" + n + ".");
        index.push_back("項目" + n + ", " + std::to_string(i * 3) + ", " + std::to_string(i * 3 + 4));
        contents.push_back("第" + n + "章 川の話 " + n + " …… " + std::to_string(i * 10));
        indexNamingContents.push_back("語" + n + ", " + n);
    }
    changeLog.insert(changeLog.begin(), "改訂履歴");
    bibliography.insert(bibliography.begin(), "参考文献");
    // The title of this index is its second line, below a page number, so the page must be
    // recognised without relying on the first line.
    indexNamingContents.insert(indexNamingContents.begin(), {"12", "索引"});
    indexNamingContents.push_back("目次, 2");
    struct Case {
        const char* name;
        std::map<std::int64_t, std::vector<std::string>> special;
        std::vector<std::int64_t> expected;
    };
    // In the first case the marker on page 2 offers pages 2 to 5; the change log and the dated
    // list drop out, and page 5, plain body text, stays. In the last case "目次, 2" is an index
    // entry and must not act as a marker.
    const Case cases[] = {
        {"a change log and a dated list after the marked contents page",
         {{2, {"目次", "第1章 1"}}, {3, changeLog}, {4, datedList}}, {2, 5}},
        {"unmarked pages: a bibliography, an index, a dated list, then contents",
         {{10, bibliography}, {11, index}, {12, datedList}, {13, contents}}, {13}},
        {"an index that names the contents among its entries", {{14, indexNamingContents}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contentsPages(collect(30, book(30, c.special))), c.expected) << c.name;
    }
}

TEST(BookStructureEvidenceTest, HeadingBlocksThatNameNothingAreNoCandidates) {
    std::vector<AppleOCRPage> pages{
        ocrPage(1, {"1", "はじめに", "本文の行", "↓", "※", "2.1", "本文の行", "12"}),
        ocrPage(2, {"↓", "おわりに", "本文"}),
        ocrPage(3, {"iv", "本文"}),
    };
    // The block that follows decides about a bare number: "1" comes before the heading "はじめに" and
    // is kept, "2.1" comes before body text and is dropped, and "12" has nothing after it.
    std::vector<DoclingPageLayoutRecord> layouts{
        record(1, {block("section_header", {"L0"}), block("section_header", {"L1"}), block("text", {"L2"}),
                   block("section_header", {"L3"}), block("title", {"L4"}), block("section_header", {"L5"}),
                   block("text", {"L6"}), block("section_header", {"L7"})}),
        record(2, {block("section_header", {"L0"}), block("section_header", {"L1"}), block("text", {"L2"})}),
        record(3, {block("section_header", {"L0"}), block("text", {"L1"})}),
    };
    const auto evidence = collect(3, pages, layouts);
    std::vector<std::string> texts;
    for (const auto& heading : evidence.headings) texts.push_back(heading.text);
    // An arrow, a mark, a number before body text and a page number at the
    // foot go; a chapter number set above its title stays with it; a roman
    // folio is a word to this rule and stays for the model to judge.
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "はじめに", "おわりに", "iv"}));
    // The arrow before it took nothing from the top of the page.
    EXPECT_TRUE(evidence.headings[2].top);
    // The dropped arrow still holds position 0, as orders are block positions, while ids number
    // only what is kept: two from page 1, one from page 2, then "h4".
    EXPECT_EQ(evidence.headings[2].order, 1);
    EXPECT_EQ(evidence.headings[3].id, "h4");
}

// `pageIndex` counts from 0, whereas outline entries count pages from 1; -1 stands for a bookmark
// without a page.
pdf::OutlineItem bookmark(std::string title, int pageIndex, std::vector<pdf::OutlineItem> children = {}) {
    pdf::OutlineItem item;
    item.title = std::move(title);
    item.pageIndex = pageIndex;
    item.children = std::move(children);
    return item;
}

TEST(BookStructureEvidenceTest, ThePDFOutlineComesWithItsLevelsAndPagesAndOnlyWhatNamesAPart) {
    const std::vector<pdf::OutlineItem> outline{
        bookmark(" はじめに\n", 0, {bookmark("用語\u000f", 0)}),
        bookmark("Page 3", 2),
        bookmark("12", 3),
        bookmark("付録", -1, {bookmark("付録A　表", 5)}),
        bookmark("本の外", 99),
    };
    // Entries hold title, level and page. Titles lose outer spaces and control characters, and
    // titles that are only a page label or a number are dropped, as are bookmarks without a page
    // or past page 10. Dropping a parent does not lift its children: "付録A 表" stays at level 2, and
    // its index 5 becomes page 6.
    EXPECT_EQ(BookOutlineEntry::fromPDFOutline(outline, 10),
              (std::vector<BookOutlineEntry>{{"はじめに", 1, 1}, {"用語", 2, 1}, {"付録A 表", 2, 6}}));
    // One bookmark (the title's, say) is no table of contents.
    EXPECT_TRUE(BookOutlineEntry::fromPDFOutline({bookmark("書名", 0), bookmark("2", 1)}, 10).empty());
    EXPECT_TRUE(BookOutlineEntry::fromPDFOutline({}, 10).empty());

    // The outline goes into the input only when there is one.
    BookStructureEvidence evidence;
    evidence.title = "本";
    evidence.pageCount = 6;
    evidence.outline = {{"はじめに", 1, 1}, {"用語", 2, 1}};
    // The "outline" key takes its sorted place between "headings" and "page_count".
    EXPECT_EQ(BookStructurePrompt::inputJSON(evidence),
              R"({"headings":[],"outline":[{"level":1,"page":1,"title":"はじめに"},{"level":2,"page":1,"title":"用語"}],)"
              R"("page_count":6,"printed_page_offset":null,"table_of_contents":[],"title":"本"})");
    // The prompt tells the model what the outline is only when there is one.
    EXPECT_NE(BookStructurePrompt::prompt(evidence).find("- `outline` はPDFに埋め込まれたしおり"), std::string::npos);
    evidence.outline.clear();
    EXPECT_EQ(BookStructurePrompt::prompt(evidence).find("`outline`"), std::string::npos);
}

TEST(BookStructureEvidenceTest, TooLongAnInputLosesContentsPagesThenTheOutlinesFinestLevels) {
    std::vector<AppleOCRPage> pages;
    for (std::int64_t n = 1; n <= 30; ++n) {
        std::vector<std::string> lines{n == 1 ? "目次" : "見出し"};
        for (int i = 0; i < 40; ++i) lines.push_back("第" + std::to_string(i) + "節のとても長い項目の名前 " + std::to_string(i));
        pages.push_back(ocrPage(n, lines));
    }
    std::vector<BookOutlineEntry> outline;
    // Ten chapters with five sections each and five items per section: 10 entries at level 1, 50
    // at level 2 and 250 at level 3. The counts checked below follow from these.
    for (std::int64_t chapter = 1; chapter <= 10; ++chapter) {
        outline.push_back({"第" + std::to_string(chapter) + "章", 1, chapter * 3});
        for (int section = 1; section <= 5; ++section) {
            outline.push_back({"節の名前 " + std::to_string(section), 2, chapter * 3});
            for (int item = 1; item <= 5; ++item) outline.push_back({"項の名前", 3, chapter * 3});
        }
    }
    auto levels = [](const BookStructureEvidence& evidence) {
        std::set<std::int64_t> out;
        for (const auto& entry : evidence.outline) out.insert(entry.level);
        return out;
    };
    // Measures graphemes of the serialised input, the same measure the limit is compared with, so
    // a result can serve directly as the next limit.
    auto length = [](const BookStructureEvidence& evidence) {
        return static_cast<std::int64_t>(text::graphemeCount(BookStructurePrompt::inputJSON(evidence)));
    };
    const auto full = BookStructureEvidence::collect("本", 30, pages, {}, 1000000, nullptr, outline);
    ASSERT_EQ(full.tableOfContents.size(), 4u);
    ASSERT_EQ(full.outline, outline);

    // Its length is exactly what the outline needs once the contents pages are gone. Used as the
    // limit, it also shows that an input just as long as the limit still fits.
    BookStructureEvidence withoutContents = full;
    withoutContents.tableOfContents.clear();
    // Room for the whole outline but no contents page.
    auto cut = BookStructureEvidence::collect("本", 30, pages, {}, length(withoutContents), nullptr, outline);
    EXPECT_TRUE(cut.tableOfContents.empty());
    EXPECT_EQ(cut.outline, outline);
    // A little less: the items go, chapters and sections stay.
    cut = BookStructureEvidence::collect("本", 30, pages, {}, length(withoutContents) - 10, nullptr, outline);
    EXPECT_EQ(levels(cut), (std::set<std::int64_t>{1, 2}));
    // A level goes as a whole: being ten graphemes short removes all 250 items, not just enough of
    // them, and leaves 10 + 50 = 60.
    EXPECT_EQ(cut.outline.size(), 60u);
    // Nothing fits: the chapters stay as the headings do.
    cut = BookStructureEvidence::collect("本", 30, pages, {}, 10, nullptr, outline);
    EXPECT_EQ(levels(cut), (std::set<std::int64_t>{1}));
    EXPECT_EQ(cut.outline.size(), 10u);
}

} // namespace
} // namespace tomelet::analysis
