/*
 * Joins a Docling document with Apple OCR pages and checks what the builder hands out for each
 * page. The constructor takes the document as JSON text, orders its elements by page and scales
 * their boxes to the page; input() then combines one page's elements with its OCR lines and a
 * short summary of the page before. The helpers assemble that JSON piece by piece, so a test can
 * slip in wrong types, cycles or missing fields. Most tests feed one side with real content and
 * keep the other minimal.
 */
#include "pagelayout/docling_page_layout_input_builder.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"

#include "ocr_line_builder.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

using json::Json;
using testing::ocrLine;

AppleOCRPage ocrPage(std::int64_t number, std::vector<OCRLine> lines) {
    AppleOCRPage page;
    page.pageNumber = number;
    page.lines = std::move(lines);
    return page;
}

OCRLine withRole(OCRLine line, std::optional<OCRRegionRole> role) {
    line.role = role;
    return line;
}

// Under the default origin y grows upward, so t is normally the larger value; under TOPLEFT it is
// the smaller. On the 1000 x 1000 pages used here a coordinate of 100 becomes 0.1.
Json box(double l, double t, double r, double b, const char* origin = "BOTTOMLEFT") {
    return {{"l", l}, {"t", t}, {"r", r}, {"b", b}, {"coord_origin", origin}};
}

// The extra fields are merged last, so one with the name of a basic field replaces it.
Json item(const std::string& ref, const std::string& label, Json prov, Json extra = Json::object()) {
    Json out{{"self_ref", ref}, {"label", label}, {"prov", std::move(prov)}};
    out.update(extra);
    return out;
}

// Provenance is a list because an item may lie on several pages; this builds the common case of a
// single entry.
Json prov(int page, Json bbox) { return Json::array({{{"page_no", page}, {"bbox", std::move(bbox)}}}); }

// A document of 1000 x 1000 pages 1 to 4 with the given collections and body.
std::string document(Json collections, std::vector<std::string> body) {
    // The collections become top-level fields beside the pages and the body. Items whose refs
    // aren't in the body list stay in the document, which is how tests create elements the tree
    // doesn't reach.
    Json doc = std::move(collections);
    doc["schema_name"] = "DoclingDocument";
    Json pages = Json::object();
    for (int p = 1; p <= 4; ++p) pages[std::to_string(p)] = {{"size", {{"width", 1000}, {"height", 1000}}}, {"page_no", p}};
    doc["pages"] = pages;
    Json children = Json::array();
    for (const auto& ref : body) children.push_back({{"$ref", ref}});
    doc["body"] = {{"self_ref", "#/body"}, {"children", children}};
    return doc.dump();
}

std::vector<std::string> refs(const std::vector<DoclingPageLayoutElement>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e.ref);
    return out;
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// For tests that are about the Docling side: one page with a single line, enough for input(1) to
// return a value.
const std::vector<AppleOCRPage> kOnePage{ocrPage(1, {ocrLine("本文", 0.1, 0.5, 0.8, 0.02)})};

TEST(PageLayoutInputBuilderTest, RejectsWhatIsNotADocumentObject) {
    // Text that doesn't parse gives the JSON layer's own error, while valid JSON of the wrong
    // shape gives a TomeletError. Callers have to expect both types.
    EXPECT_THROW(DoclingPageLayoutInputBuilder("not json", kOnePage), json::DecodingError);
    try {
        DoclingPageLayoutInputBuilder("[1, 2]", kOnePage);
        FAIL();
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidDoclingDocument);
    }
    // Everything else is tolerated: an empty object still yields line inputs.
    DoclingPageLayoutInputBuilder empty(R"({"texts": [], "pages": 3, "body": []})", kOnePage);
    // Here "pages" is a number and "body" an array, so neither has the expected type; both are
    // treated as if they held nothing.
    auto input = empty.input(1);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->lines.size(), 1u);
    EXPECT_TRUE(input->doclingElements.empty());
}

TEST(PageLayoutInputBuilderTest, ReadingOrderFollowsTheBodyTreeThenTheRest) {
    Json texts = Json::array({
        item("#/texts/0", "PAGE_HEADER", prov(1, box(0, 990, 100, 980)), {{"content_layer", "FURNITURE"}}),
        item("#/texts/1", "text", prov(1, box(0, 500, 100, 480)), {{"text", "  本文の段落  "}}),
        item("#/texts/2", "list_item", prov(1, box(0, 400, 100, 380))),
        item("#/texts/3", "text", prov(1, box(0, 300, 100, 280))),
        // No self_ref: indexed by position.
        {{"label", "footnote"}, {"prov", prov(1, box(0, 100, 100, 80))}},
    });
    // The group lists itself between two texts. Walking the body takes texts/1 first, then from
    // the group only texts/2, because the self-reference is skipped and texts/1 is already out.
    // The second mention of texts/1 at the end of the body adds nothing either. The group itself
    // yields no element.
    Json groups = Json::array({{{"self_ref", "#/groups/0"},
                                {"children", Json::array({{{"$ref", "#/texts/2"}}, {{"$ref", "#/groups/0"}}, {{"$ref", "#/texts/1"}}})}}});
    Json tables = Json::array({item("#/tables/0", "table", prov(1, box(0, 200, 100, 150)), {{"children", Json::array({{{"$ref", "#/texts/3"}}})}})});
    DoclingPageLayoutInputBuilder builder(
        document({{"texts", texts}, {"tables", tables}, {"groups", groups}},
                 {"#/texts/1", "#/groups/0", "#/tables/0", "#/missing/1", "#/texts/1"}),
        kOnePage);
    const auto& elements = builder.elementsByPage().at(1);
    // Group items at the group's place, a table's child after it, then the
    // items the tree never reaches in collection order; a dangling ref adds
    // nothing.
    EXPECT_EQ(refs(elements), (std::vector<std::string>{"#/texts/1", "#/texts/2", "#/tables/0", "#/texts/3", "#/texts/0",
                                                        "#/texts/4"}));
    // Text is trimmed, while label and layer are lowercased. An item without a layer counts as
    // body, and one without text keeps the field absent instead of getting an empty string.
    EXPECT_EQ(elements[0].text, "本文の段落");
    EXPECT_EQ(elements[4].label, "page_header");
    EXPECT_EQ(elements[4].contentLayer, "furniture");
    EXPECT_EQ(elements[1].contentLayer, "body");
    EXPECT_FALSE(elements[1].text);
    // The last element of the body layer in reading order.
    EXPECT_EQ(builder.lastBodyLabelByPage().at(1), "footnote");
}

TEST(PageLayoutInputBuilderTest, HostileTreesAreWalkedWithoutRecursion) {
    // 100000 groups each holding the next: the walk must not use the call
    // stack per level. The text at the bottom comes out once.
    constexpr int depth = 100000;
    Json groups = Json::array();
    for (int i = 0; i < depth; ++i) {
        const std::string child = i + 1 < depth ? "#/groups/" + std::to_string(i + 1) : "#/texts/0";
        // Every group also points back at the first one. A walk that forgot which groups it had
        // visited would never end, so this covers cycles as well as depth.
        groups.push_back({{"self_ref", "#/groups/" + std::to_string(i)},
                          {"children", Json::array({{{"$ref", child}}, {{"$ref", "#/groups/0"}}})}});
    }
    Json texts = Json::array({item("#/texts/0", "text", prov(1, box(0, 10, 10, 0)))});
    DoclingPageLayoutInputBuilder builder(document({{"texts", texts}, {"groups", groups}}, {"#/groups/0"}), kOnePage);
    EXPECT_EQ(refs(builder.elementsByPage().at(1)), std::vector<std::string>{"#/texts/0"});
}

TEST(PageLayoutInputBuilderTest, BoxesPagesAndHeadings) {
    // The first two boxes have the same numbers and differ only in origin. Without a body tree all
    // items come out in collection order, so positions in the page lists follow the order here.
    Json texts = Json::array({
        item("#/texts/0", "title", prov(1, box(100, 100, 300, 300, "topleft")), {{"text", "題名"}}),
        item("#/texts/1", "section_header", prov(1, box(100, 100, 300, 300)), {{"text", " \n "}}),
        // Page 3 twice counts once, with the first box; pages 3 and 4 each.
        item("#/texts/2", "section_header",
             Json::array({{{"page_no", 3}, {"bbox", box(0, 500, 500, 0)}},
                          {{"page_no", 3}, {"bbox", box(0, 1000, 1000, 0)}},
                          {{"page_no", 4}, {"bbox", box(0, 100, 100, 0)}},
                          {{"page_no", 2.0}, {"bbox", box(0, 100, 100, 0)}}}),
             {{"text", "第1節"}, {"content_layer", "body"}}),
        item("#/texts/3", "section_header", prov(1, box(0, 10, 10, 0)), {{"text", "柱"}, {"content_layer", "furniture"}}),
        // Boxes that can't be read, and a page without a size.
        item("#/texts/4", "text", prov(1, {{"l", 0}, {"t", "1"}, {"r", 1}, {"b", 0}})),
        item("#/texts/5", "text", prov(7, box(0, 10, 10, 0))),
        item("#/texts/6", "text", Json::array({{{"page_no", 1}}})),
        item("#/texts/7", "text", "none"),
    });
    Json doc = json::parse(document({{"texts", texts}}, {}));
    // A width of 0 gives nothing to divide by, so the element on page 7 is kept but has no box.
    // The page key "x" isn't a number and must be ignored without an error.
    doc["pages"]["7"] = {{"size", {{"width", 0}, {"height", 100}}}};
    doc["pages"]["x"] = {{"size", {{"width", 10}, {"height", 100}}}};
    DoclingPageLayoutInputBuilder builder(doc.dump(), kOnePage);

    // The five are texts/0, 1, 3, 4 and 6. An unreadable or absent box doesn't drop an element,
    // but texts/7 has a string for its provenance and so belongs to no page.
    const auto& page1 = builder.elementsByPage().at(1);
    ASSERT_EQ(page1.size(), 5u);
    EXPECT_EQ(page1[0].rect, (NormalizedRect{0.1, 0.7, 0.2, 0.2}));  // TOPLEFT, whatever its case
    // With TOPLEFT the lower edge at 300 gives y = 1 − 0.3 = 0.7. With BOTTOMLEFT y is 0.1, and
    // although t is below b here, the height is still a positive 0.2.
    EXPECT_EQ(page1[1].rect, (NormalizedRect{0.1, 0.1, 0.2, 0.2}));
    EXPECT_FALSE(page1[3].rect);
    EXPECT_FALSE(page1[4].rect);
    EXPECT_EQ(builder.elementsByPage().at(3).size(), 1u);
    EXPECT_EQ(builder.elementsByPage().at(3)[0].rect, (NormalizedRect{0, 0, 0.5, 0.5}));
    EXPECT_EQ(builder.elementsByPage().at(4)[0].rect, (NormalizedRect{0, 0, 0.1, 0.1}));
    // The only entry for page 2 has the number 2.0, and a floating-point page number isn't
    // accepted even when it is whole.
    EXPECT_FALSE(builder.elementsByPage().contains(2));
    EXPECT_FALSE(builder.elementsByPage().at(7)[0].rect);

    // texts/1 is a section header with blank text and texts/3 lies in the furniture layer, so of
    // the three heading labels on this page only the title remains.
    EXPECT_EQ(refs(builder.doclingHeadingElements(1)), std::vector<std::string>{"#/texts/0"});
    // A heading that spans pages is listed on each of them, not just on the page where it starts.
    EXPECT_EQ(refs(builder.doclingHeadingElements(4)), std::vector<std::string>{"#/texts/2"});
    EXPECT_TRUE(builder.doclingHeadingElements(9).empty());
}

TEST(PageLayoutInputBuilderTest, TableGrids) {
    auto cell = [](Json fields, const char* text) {
        fields["text"] = text;
        return fields;
    };
    // A 30 × 20 table, larger than the grid the builder keeps. Its cells cover a row span with
    // overlong text, a missing column, the last position that is kept, a row outside the table,
    // and an entry that isn't an object.
    Json big{{"num_rows", 30},
             {"num_cols", 20},
             {"table_cells",
              Json::array({cell({{"start_row_offset_idx", 1}, {"end_row_offset_idx", 3}, {"start_col_offset_idx", 0},
                                 {"end_col_offset_idx", 1}},
                                ("  " + repeated("字", 30) + "  ").c_str()),
                           cell({{"start_row_offset_idx", 0}, {"end_row_offset_idx", 1}}, "列がない"),
                           cell({{"start_row_offset_idx", 7}, {"start_col_offset_idx", 15}}, "端"),
                           cell({{"start_row_offset_idx", 40}, {"start_col_offset_idx", 0}}, "外"),
                           "not a cell"})}};
    Json openEnded{{"table_cells", Json::array({cell({{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}}, "a")})}};
    Json counted{{"table_cells", Json::array({cell({{"start_row_offset_idx", 0}, {"start_col_offset_idx", 1},
                                                    {"end_row_offset_idx", 2}, {"end_col_offset_idx", 2}},
                                                   "b")})}};
    Json tables = Json::array({item("#/tables/0", "table", prov(1, box(0, 500, 1000, 0)), {{"data", big}}),
                               item("#/tables/1", "table", prov(1, box(0, 500, 1000, 0)), {{"data", openEnded}}),
                               item("#/tables/2", "table", prov(1, box(0, 500, 1000, 0)), {{"data", counted}}),
                               item("#/tables/3", "table", prov(1, box(0, 500, 1000, 0)))});
    DoclingPageLayoutInputBuilder builder(document({{"tables", tables}}, {}), kOnePage);
    const auto& elements = builder.elementsByPage().at(1);
    ASSERT_EQ(elements.size(), 4u);

    // The grid is cut to 8 rows and 16 columns, so the cell at row 7, column 15 sits in its last
    // corner. That cell has no end offsets and fills just one place.
    const auto& grid = *elements[0].tableRows;
    ASSERT_EQ(grid.size(), 8u);
    for (const auto& row : grid) ASSERT_EQ(row.size(), 16u);
    EXPECT_EQ(grid[0][0], "");
    // The text is trimmed, then cut from 30 to 24 characters. The count is in characters, not
    // bytes: this one takes three bytes in UTF-8, so a byte limit could split it.
    EXPECT_EQ(grid[1][0], repeated("字", 24));
    // End offsets are exclusive: rows 1 to 3 means rows 1 and 2, and the text is repeated in both.
    EXPECT_EQ(grid[2][0], grid[1][0]);
    EXPECT_EQ(grid[3][0], "");
    EXPECT_EQ(grid[7][15], "端");
    // The counts describe the source table, not the shortened grid. All five entries are counted,
    // including the three that place nothing in it.
    EXPECT_EQ(elements[0].numRows, 30);
    EXPECT_EQ(elements[0].numCols, 20);
    EXPECT_EQ(elements[0].cellCount, 5);
    // No end offsets and no row count: no rows at all.
    EXPECT_FALSE(elements[1].tableRows);
    EXPECT_EQ(elements[1].cellCount, 1);
    EXPECT_FALSE(elements[1].numRows);
    // The counts come from the largest end offsets.
    EXPECT_EQ(*elements[2].tableRows, (std::vector<std::vector<std::string>>{{"", "b"}, {"", "b"}}));
    // A table without data has absent fields, which differs from a table with a count of 0.
    EXPECT_FALSE(elements[3].tableRows);
    EXPECT_FALSE(elements[3].cellCount);
}

TEST(PageLayoutInputBuilderTest, LinesKeepTheirIndexRoleAndSplits) {
    // The space ends at 0.13 but "c" starts at 0.37, so the characters leave a wide gap in the
    // middle of the line.
    auto gapped = ocrLine("ab cd", 0.1, 0.5, 0.3, 0.02);
    gapped.characters = {{"a", 0.10, 0.5, 0.01, 0.02}, {"b", 0.11, 0.5, 0.01, 0.02}, {" ", 0.12, 0.5, 0.01, 0.02},
                         {"c", 0.37, 0.5, 0.01, 0.02}, {"d", 0.38, 0.5, 0.01, 0.02}};
    auto header = withRole(gapped, OCRRegionRole::header);
    header.y = 0.95;
    auto inTable = ocrLine("年　人口", 0.1, 0.2, 0.3, 0.02);  // no character boxes
    auto margin = withRole(ocrLine("注", 0.96, 0.5, 0.02, 0.1, OCRWritingMode::vertical), OCRRegionRole::margin);
    // The first line is blank and gets dropped, yet it uses up index 0. That is why five lines
    // come out and the first of them is L1: ids point at positions in the OCR page, not in the
    // result.
    auto page = ocrPage(2, {ocrLine("  \n", 0.1, 0.1, 0.1, 0.1), withRole(gapped, OCRRegionRole::body), header, inTable,
                            margin, withRole(ocrLine("1/2", 0.123456, 0.05, 0.1, 0.02), OCRRegionRole::footer)});
    // On page 2 the table covers y from 0.15 to 0.25. Only the line at 0.2 lies in it; the body
    // line at 0.5 is split although it is outside.
    Json tables = Json::array({item("#/tables/0", "table", prov(2, box(0, 250, 1000, 150)))});
    DoclingPageLayoutInputBuilder builder(document({{"tables", tables}}, {"#/tables/0"}), {page});

    auto input = builder.input(2);
    ASSERT_TRUE(input);
    ASSERT_EQ(input->lines.size(), 5u);
    const auto& body = input->lines[0];
    EXPECT_EQ(body.id, "L1");
    ASSERT_TRUE(body.segments);
    EXPECT_EQ((*body.segments)[0].id, "L1.0");
    EXPECT_EQ((*body.segments)[1].id, "L1.1");
    // The piece starts at "c" and ends at 0.38 + 0.01 = 0.39, so it is 0.02 wide. Its start of 3
    // is the index in "ab cd", with the space counted.
    EXPECT_EQ((*body.segments)[1].rect, (NormalizedRect{0.37, 0.5, 0.02, 0.02}));
    EXPECT_EQ((*body.segments)[1].start, 3);
    EXPECT_TRUE(body.isRequired);
    // A header outside any table or picture is never split.
    EXPECT_EQ(input->lines[1].role, "header");
    EXPECT_FALSE(input->lines[1].segments);
    // Inside the table: split at the ideographic space, each piece with the
    // whole line's box as the characters have none.
    const auto& table = input->lines[2];
    EXPECT_EQ(table.id, "L3");
    EXPECT_EQ(table.role, "body");
    EXPECT_FALSE(table.isRequired);  // no stored role
    ASSERT_TRUE(table.segments);
    EXPECT_EQ((*table.segments)[1].text, "人口");
    EXPECT_EQ((*table.segments)[1].rect, (NormalizedRect{0.1, 0.2, 0.3, 0.02}));
    EXPECT_EQ(input->lines[3].writingMode, "vertical");
    EXPECT_EQ(input->lines[3].role, "margin");
    // Of the lines checked here, stored body and footer roles are required, while margin and a
    // missing role aren't. A line without a role is still reported as "body", so the role text
    // alone doesn't tell whether it is required.
    EXPECT_FALSE(input->lines[3].isRequired);
    // Coordinates are rounded to four decimals: 0.123456 becomes 0.1235.
    EXPECT_EQ(input->lines[4].rect, (NormalizedRect{0.1235, 0.05, 0.1, 0.02}));
    EXPECT_TRUE(input->lines[4].isRequired);
}

TEST(PageLayoutInputBuilderTest, PagesAndThePreviousPage) {
    auto body = [](const char* text) { return withRole(ocrLine(text, 0.1, 0.5, 0.8, 0.02), OCRRegionRole::body); };
    auto footer = withRole(ocrLine("4", 0.5, 0.02, 0.02, 0.02), OCRRegionRole::footer);
    // The set mixes a page with several lines, a blank one, one with just a footer, one without
    // lines and a second page 1. Page 2 is left out, so page 3 has no direct predecessor.
    std::vector<AppleOCRPage> pages{
        ocrPage(1, {body("一行目"), body("二行目"), ocrLine(" ", 0.1, 0.3, 0.8, 0.02), body(std::string(130, 'x').c_str()), footer}),
        ocrPage(3, {ocrLine("  ", 0.1, 0.5, 0.1, 0.1)}),
        ocrPage(4, {footer}),
        ocrPage(5, {body("五")}),
        ocrPage(1, {body("二つ目の1ページ")}),
        ocrPage(6, {}),
    };
    Json texts = Json::array({item("#/texts/0", "text", prov(1, box(0, 500, 100, 480)), {{"text", "a"}}),
                              item("#/texts/1", "page_footer", prov(1, box(0, 20, 100, 0)), {{"content_layer", "furniture"}})});
    DoclingPageLayoutInputBuilder builder(document({{"texts", texts}}, {"#/texts/0", "#/texts/1"}), pages);
    // A footer is enough for page 4 to count as having text, while a page whose lines are all
    // blank is grouped with one that has none.
    EXPECT_EQ(builder.pagesWithText(), (std::vector<std::int64_t>{1, 4, 5}));
    EXPECT_EQ(builder.pagesWithoutText(), (std::vector<std::int64_t>{3, 6}));
    EXPECT_EQ(builder.appleOCRByPage().at(1).lines.size(), 5u);  // the first page 1 wins
    // A blank page and an unknown page both give no input, so callers can't tell them apart from
    // this result.
    EXPECT_FALSE(builder.input(3));
    EXPECT_FALSE(builder.input(9));

    EXPECT_FALSE(builder.input(1)->previousPage);
    // Page 3 has no text, but its blank line counts among its last lines.
    auto second = builder.input(4);
    // The page before is found by its number, whether or not it yields an input of its own.
    ASSERT_TRUE(second->previousPage);
    EXPECT_EQ(second->previousPage->page, 3);
    EXPECT_EQ(second->previousPage->lastLines, std::vector<std::string>{"  "});
    EXPECT_FALSE(second->previousPage->lastDoclingLabel);
    // Page 4 has only a footer: page 5 gets an empty list.
    EXPECT_EQ(builder.input(5)->previousPage->lastLines, std::vector<std::string>{});
    // Page 2 now directly follows page 1, so the summary draws on both sources: the lines from the
    // OCR page and the label from the Docling elements. Page 1's last two non-footer lines are the
    // blank one and the 130 x's, which are cut to 120.
    DoclingPageLayoutInputBuilder withPage2(document({{"texts", texts}}, {"#/texts/0", "#/texts/1"}),
                                           {pages[0], ocrPage(2, {body("次")})});
    auto previous = *withPage2.input(2)->previousPage;
    EXPECT_EQ(previous.page, 1);
    EXPECT_EQ(previous.lastDoclingLabel, "text");  // the furniture footer doesn't count
    // The last two body lines, blank ones included, cut to 120 characters.
    EXPECT_EQ(previous.lastLines, (std::vector<std::string>{" ", std::string(120, 'x')}));
}

TEST(PageLayoutInputBuilderTest, RealDocumentsGiveTheirElementsInReadingOrder) {
    auto read = [](const char* name) { return files::readFile(testing::testDataPath(std::string("docling/") + name)); };
    // The document is one real page, paired with the same single OCR line as elsewhere, so these
    // checks rest on the Docling data alone.
    DoclingPageLayoutInputBuilder paper(read("2305.03393v1-pg9.json"), kOnePage);
    auto input = *paper.input(1);
    EXPECT_EQ(refs(input.doclingElements),
              (std::vector<std::string>{"#/texts/0", "#/texts/1", "#/texts/2", "#/texts/3", "#/texts/4", "#/tables/0",
                                        "#/texts/5", "#/texts/6", "#/texts/7", "#/texts/8"}));
    // Position 5 is the table, placed between texts/4 and texts/5 as in the body tree; plain
    // collection order would have put it after all the texts.
    const auto& table = input.doclingElements[5];
    EXPECT_EQ(table.rect, (NormalizedRect{0.2276, 0.4067, 0.5486, 0.1679}));
    EXPECT_EQ(table.numRows, 6);
    EXPECT_EQ(table.numCols, 8);
    // This counts the entries in the cell list, not the 6 × 8 = 48 places of the grid. A cell
    // spanning several places is listed once but repeated in the grid, as "# enc-layers" is in
    // rows 0 and 1.
    EXPECT_EQ(table.cellCount, 41);
    ASSERT_EQ(table.tableRows->size(), 6u);
    EXPECT_EQ((*table.tableRows)[0][0], "# enc-layers");
    EXPECT_EQ((*table.tableRows)[1][0], "# enc-layers");
    EXPECT_EQ((*table.tableRows)[0][4], "TEDs");
    EXPECT_EQ(input.doclingElements[0].contentLayer, "furniture");
    EXPECT_EQ(refs(paper.doclingHeadingElements(1)), (std::vector<std::string>{"#/texts/3", "#/texts/6"}));
    // The body line runs through the table: it is split at its spaces.
    DoclingPageLayoutInputBuilder withTableLine(read("2305.03393v1-pg9.json"),
                                                {ocrPage(1, {ocrLine("6 6 OTSL 0.965", 0.25, 0.45, 0.5, 0.01)})});
    // The line runs from x 0.25 to 0.75 at y 0.45, inside the table's box, which reaches from
    // 0.2276 to 0.7762 and from 0.4067 to 0.5746. Its three spaces give four pieces.
    EXPECT_EQ(withTableLine.input(1)->lines[0].segments->size(), 4u);

    DoclingPageLayoutInputBuilder lists(read("multi_page.json"), kOnePage);
    auto listRefs = refs(lists.elementsByPage().at(1));
    // Looks up the first of four items and compares the run that follows, so the test fixes their
    // order next to each other but not their place on the page.
    auto at = std::find(listRefs.begin(), listRefs.end(), "#/texts/6");
    ASSERT_NE(at, listRefs.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 4),
              (std::vector<std::string>{"#/texts/6", "#/texts/7", "#/texts/8", "#/texts/9"}));

    // Every text, table and picture of a larger document appears once on
    // each page its provenance names, with a box inside the page.
    const auto manual = read("redp5110_sampled.json");
    DoclingPageLayoutInputBuilder book(manual, kOnePage);
    auto doc = json::parse(manual);
    std::size_t expected = 0, actual = 0;
    for (const char* collection : {"texts", "tables", "pictures"}) {
        for (const auto& element : doc[collection]) {
            // A set, because several provenance entries on one page make a single element there,
            // just as the builder merges them.
            std::set<int> pagesOfItem;
            for (const auto& p : element["prov"]) pagesOfItem.insert(p["page_no"].get<int>());
            expected += pagesOfItem.size();
        }
    }
    for (const auto& [page, elements] : book.elementsByPage()) {
        actual += elements.size();
        for (const auto& e : elements) {
            // Has to stop the test on failure, since the next check reads the box.
            ASSERT_TRUE(e.rect) << e.ref;
            // x and width are rounded separately, each by up to 0.00005, so their sum may pass 1
            // by 0.0001; the same holds for y and height.
            EXPECT_TRUE(e.rect->x >= 0 && e.rect->y >= 0 && e.rect->x + e.rect->width <= 1.0001 &&
                        e.rect->y + e.rect->height <= 1.0001)
                << e.ref;
        }
    }
    // Equal totals show a dropped element as well as one that came out twice; the order isn't
    // checked here.
    EXPECT_EQ(actual, expected);
}

} // namespace
} // namespace tomelet::pagelayout
