/*
 * Checks how a book held as a JSON document turns into Markdown. Most tests build a root, fill in
 * its semantic chunks, texts, tables or pictures, and call P::pageMarkdown with a page selection,
 * where std::nullopt takes the whole book. Chunks on the selected pages supply the text, and body
 * texts stand in when no chunk matches. The readers beneath it, for body texts, chunks, tables and
 * escaping, are also checked alone, as they decide which malformed entries drop out. Several tests
 * change one root between checks, so their statements depend on order.
 */
#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/markdown_text.h"
#include "agent/readmodel/page_markdown.h"
#include "model/deep_link.h"
#include "readmodel_test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using namespace readmodeltest;
namespace P = TomeletDoclingProjection;

// Splits at line feeds and keeps empty lines. Text that ends in a line feed yields a last empty
// string, so "a\n\nb\n" gives "a", "", "b", "", and empty text gives one empty string.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Moves on by one character after a match, not by the length of the part, so overlapping matches
// count too: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PageMarkdown, OneChunkOfTheSelectionEqualsItsGolden) {
    Json root = document({{"name", "Optics"}});
    enrichment(root)["semantic_chunks"] = {chunk("Waves.", {3}, {{"heading", "Light"}})};
    // Page 4 is selected but has no chunk. One matching page is enough to keep to the chunks, and
    // the missing one raises no error.
    EXPECT_EQ(P::pageMarkdown("b-17", root, PageSet{4, 3}), golden("optics.md"));
}

TEST(PageMarkdown, BodyTextsTablesAndFiguresEqualTheirGolden) {
    // No chunks: body texts in runs by page (page 1 comes back as a new run),
    // a furniture item and a blank one left out, a table with escaped cells
    // and the figures after the whole body.
    Json root = document({{"name", "Mixed"}});
    root["texts"] = {textItem("First.", 1), textItem("Second,\nwith a break.", 1), textItem("Other page.", 2),
                     textItem("Back on one.", 1), {{"text", "Running head"}, {"prov", prov(1)}, {"content_layer", "furniture"}},
                     textItem(" \n ", 2)};
    // The cells mix strings with an integer and a fraction, so the golden also covers numbers
    // printed as cell text. The bar and the line feed in the first cell would break the row if
    // written as they are.
    root["tables"] = {{{"prov", prov(2)},
                       {"data",
                        {{"num_rows", 2},
                         {"num_cols", 2},
                         {"table_cells",
                          {{{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"text", "a|b\nc"}},
                           {{"start_row_offset_idx", 0}, {"start_col_offset_idx", 1}, {"text", "h2"}},
                           {{"start_row_offset_idx", 1}, {"start_col_offset_idx", 0}, {"text", 42}},
                           {{"start_row_offset_idx", 1}, {"start_col_offset_idx", 1}, {"text", 2.5}}}}}}}};
    // The figures stand in the array with page 2 before page 1, and they differ in their fields:
    // one has an empty title with a caption and purpose, the other a title and description only.
    root["pictures"] = {{{"prov", prov(2)},
                         {"meta",
                          {{"tomelet__figure",
                            {{"id", "fig-b"}, {"title", ""}, {"caption", "A caption"}, {"purpose", "Shows it"}}}}}},
                        {{"prov", prov(1)},
                         {"meta",
                          {{"tomelet__figure", {{"id", "fig-a"}, {"title", "Diagram"}, {"description", "Arrows."}}}}}}};
    EXPECT_EQ(P::pageMarkdown("book-1", root, std::nullopt), golden("mixed.md"));
}

TEST(PageMarkdown, ChunkHeadingsAndPageMarkers) {
    struct Case {
        const char* name;
        Json chunks;
        PageSelection selection;
        std::size_t headings;
        std::vector<std::string> markers;  // in order
        std::size_t sources;
    };
    // A heading is written when it differs from the last one written, and a page marker when a
    // chunk's page differs from the page before it. That is why pages 5, 6, 5 give three markers,
    // while H, none, H on one page gives one heading. A chunk is selected through any of its pages
    // but filed under its first: [7, 2] matches {2} and is marked 7.
    const std::vector<Case> cases = {
        {"two chunks on one page with one heading",
         {chunk("A.", {3}, {{"heading", "H"}}), chunk("B.", {3}, {{"heading", "H"}})}, std::nullopt, 1, {"3"}, 2},
        {"first pages 5, 6, 5", {chunk("A.", {5}), chunk("B.", {6}), chunk("C.", {5})}, std::nullopt, 0,
         {"5", "6", "5"}, 3},
        // Compared with the last heading written, not the previous chunk's.
        {"heading comes back after a chunk without one",
         {chunk("A.", {1}, {{"heading", "H"}}), chunk("B.", {1}), chunk("C.", {1}, {{"heading", "H"}})}, std::nullopt,
         1, {"1"}, 3},
        {"empty heading writes nothing", {chunk("A.", {1}, {{"heading", ""}})}, std::nullopt, 0, {"1"}, 1},
        {"pages [7, 2] selected by {2} stand under 7", {chunk("A.", {7, 2}), chunk("B.", {4})}, PageSet{2}, 0, {"7"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json root = document();
        enrichment(root)["semantic_chunks"] = c.chunks;
        const auto text = P::pageMarkdown("b", root, c.selection);
        // The blank after the two hashes matters: a "### Page" line has a third hash there, so it
        // isn't counted as a chunk heading.
        EXPECT_EQ(occurrences(text, "\n## "), c.headings);
        std::vector<std::string> markers;
        for (const auto& line : lines(text)) {
            // The prefix is 18 characters and the closing " -->" is 4, so 22 come off the length:
            // "<!-- tomelet-page=5 -->" has 23 characters and leaves "5". The book's header line
            // has a blank after "tomelet" instead of a hyphen and doesn't match.
            if (line.starts_with("<!-- tomelet-page=")) markers.push_back(line.substr(18, line.size() - 22));
            if (line.starts_with("### Page ")) {
                // A page heading must repeat the number of the marker just above it. The marker
                // has to come first, since back() needs a vector with something in it.
                EXPECT_EQ(line.substr(9), markers.back());
            }
        }
        EXPECT_EQ(markers, c.markers);
        // Source lines go with chunks, not with pages: two chunks on page 3 share one marker but
        // give two sources.
        EXPECT_EQ(occurrences(text, "[Source: p."), c.sources);
    }
}

TEST(PageMarkdown, FallsBackToBodyTextsWhenNoChunkIsOnTheSelectedPages) {
    Json root = document({{"name", "T"}});
    enrichment(root)["semantic_chunks"] = {chunk("One.", {1}), chunk("Two.", {2})};
    root["texts"] = {textItem("Nine.", 9), textItem("Ten.", 10)};
    const auto text = P::pageMarkdown("b", root, PageSet{9});
    // The whole output is compared, so blank lines and the single line feed at the end count.
    // Pages of body text are headed "## Page 9", one level above the "### Page" used under chunks,
    // and the text of page 10 stays out.
    EXPECT_EQ(text, "<!-- tomelet book=b pages=9 -->\n# T\n\n<!-- tomelet-page=9 -->\n\n## Page 9\n\nNine.\n\n" +
                        P::sourceReference("b", 9) + "\n");
    // With chunks on the selection the body texts are never written.
    EXPECT_EQ(P::pageMarkdown("b", root, PageSet{2}).find("Nine."), std::string::npos);
}

TEST(PageMarkdown, HeaderAloneWithoutNameOrMatchingPages) {
    Json root = document();
    root["texts"] = {textItem("One.", 1)};
    // The only text is on page 1, so nothing matches 5 or 7. The result is then the header alone,
    // not an error and not the whole book.
    EXPECT_EQ(P::pageMarkdown("b", root, PageSet{5, 7}), "<!-- tomelet book=b pages=5,7 -->\n# Untitled\n");
    root["name"] = 12;  // not a string
    EXPECT_EQ(P::pageMarkdown("b", root, PageSet{5}), "<!-- tomelet book=b pages=5 -->\n# Untitled\n");
    root["name"] = "";
    // An empty name is still a string and is used, unlike a missing or mistyped one, which becomes
    // "Untitled". The heading is then a bare "#" with no blank after it.
    EXPECT_EQ(P::pageMarkdown("b", root, PageSet{5}), "<!-- tomelet book=b pages=5 -->\n#\n");
}

TEST(BodyTexts, LayerPageAndBlankText) {
    Json root = document();
    // A missing or mistyped layer counts as body, while a named layer other than body drops the
    // item. The page comes from the first prov entry alone: there "1" is a string, so the item
    // goes although the second entry has a proper 2. Text that isn't a string drops out, and so
    // does blank text, including blanks outside ASCII.
    root["texts"] = {textItem("plain", 1),
                     {{"text", "body"}, {"prov", prov(2)}, {"content_layer", "body"}},
                     {{"text", "mistyped layer"}, {"prov", prov(3)}, {"content_layer", nullptr}},
                     {{"text", "furniture"}, {"prov", prov(4)}, {"content_layer", "furniture"}},
                     {{"text", "background"}, {"prov", prov(4)}, {"content_layer", "background"}},
                     textItem(" \t\n\xE3\x80\x80", 5),
                     {{"text", "no page"}},
                     {{"text", "later prov ignored"}, {"prov", {{{"page_no", "1"}}, {{"page_no", 2}}}}},
                     {{"text", 7}, {"prov", prov(6)}},
                     textItem("  kept as stored  ", 7)};
    // Blank text is only tested for, never trimmed: the last item keeps its surrounding spaces.
    const std::vector<P::TextItem> expected = {
        {1, "plain"}, {2, "body"}, {3, "mistyped layer"}, {7, "  kept as stored  "}};
    EXPECT_EQ(P::bodyTexts(root), expected);
    // One item that isn't an object makes the whole array absent.
    root["texts"].push_back(3);
    // The items that were good a moment ago are still in the array, yet none is returned. One
    // stray value costs the whole list, not just itself.
    EXPECT_TRUE(P::bodyTexts(root).empty());
}

TEST(SemanticChunks, KeepOnlyCompleteEntries) {
    Json root = document();
    // An entry needs text that isn't empty and a list of pages that isn't empty and holds whole
    // numbers only. One bad page drops the chunk, so {1, 2.5} doesn't survive as page 1, while 3.0
    // is read as 3. A mistyped optional field costs just that field: the heading 5 is lost and its
    // chunk stays.
    enrichment(root)["semantic_chunks"] = {
        chunk("ok", {2, 1}, {{"section_id", "s"}, {"heading", 5}}),
        chunk("", {1}),
        {{"text", "no pages"}},
        chunk("empty pages", {}),
        {{"text", "one page not an integer"}, {"pages", {1, 2.5}}},
        {{"text", "whole floats count"}, {"pages", {3.0}}}};
    const auto chunks = P::semanticChunks(root);
    ASSERT_EQ(chunks.size(), 2u);
    // Pages keep their stored order, 2 before 1. Sorting them would move the chunk to another
    // page, since pageMarkdown files it under the first.
    EXPECT_EQ(chunks[0], (P::SemanticChunk{"s", std::nullopt, "ok", {2, 1}, std::nullopt, std::nullopt}));
    EXPECT_EQ(chunks[1].pages, std::vector<std::int64_t>{3});
    // The chunks above were read without any schema version, so reading them doesn't depend on
    // this check.
    EXPECT_FALSE(P::hasEnrichmentV2(root));
    enrichment(root)["schema_version"] = "tomelet.docling-enrichment.v2";
    EXPECT_TRUE(P::hasEnrichmentV2(root));
    // Overwrites the object that held the enrichment, so this has to come last. A value of the
    // wrong type there reads as no enrichment: a null pointer and an empty list, not an exception.
    root["body"]["meta"] = "not an object";
    EXPECT_EQ(P::enrichment(root), nullptr);
    EXPECT_TRUE(P::semanticChunks(root).empty());
}

TEST(PageMarkdown, SourceReferenceUsesThePageDeepLink) {
    EXPECT_EQ(P::sourceReference("b-17", 3), "[Source: p.3](" + bookPageDeepLink("b-17", 3) + ")");
    // The check above would still pass if the link builder changed its format, as both sides would
    // change together. This one pins the written form.
    EXPECT_EQ(P::sourceReference("b-17", 3), "[Source: p.3](tomelet://book/b-17/page/3)");
}

TEST(TableMarkdown, GridSizesBoundsAndEscaping) {
    // Puts the table on page 4, the page that the loop below expects for each table that yields
    // Markdown.
    const auto table = [](Json data) { return Json{{"prov", prov(4)}, {"data", std::move(data)}}; };
    // Takes the text as Json, so that a case can pass a number, a boolean, null or an array as
    // well as a string.
    const auto cell = [](int row, int column, Json text) {
        return Json{{"start_row_offset_idx", row}, {"start_col_offset_idx", column}, {"text", std::move(text)}};
    };
    struct Case {
        const char* name;
        Json item;
        std::optional<std::string> markdown;
    };
    // Row 0 becomes the Markdown header even when it is empty, as in the case with a size of 2.0
    // and one cell in row 1. Without sizes the grid reaches as far as the cells do: start rows 0
    // to 2 make three rows, and an end column of 2 makes two columns with the text in the first.
    // Cells outside the grid are skipped, and of two at one place the later wins. A null text
    // prints as "null", but a cell without the key prints empty.
    const std::vector<Case> cases = {
        {"escaped bar and line feed", table({{"num_rows", 1}, {"num_cols", 1}, {"table_cells", {cell(0, 0, "a|b\nc")}}}),
         "| a\\|b<br>c |\n| --- |"},
        {"three cells without sizes: three rows, one column",
         table({{"table_cells", {cell(0, 0, "x"), cell(1, 0, "y"), cell(2, 0, "z")}}}),
         "| x |\n| --- |\n| y |\n| z |"},
        {"sizes from the end offsets",
         table({{"table_cells",
                 {{{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"end_row_offset_idx", 1},
                   {"end_col_offset_idx", 2}, {"text", "wide"}}}}}),
         "| wide |  |\n| --- | --- |"},
        {"1200 rows dropped", table({{"num_rows", 1200}, {"num_cols", 1}, {"table_cells", {cell(0, 0, "x")}}}),
         std::nullopt},
        {"101 columns dropped", table({{"num_rows", 1}, {"num_cols", 101}, {"table_cells", {cell(0, 0, "x")}}}),
         std::nullopt},
        {"no cells dropped", table({{"num_rows", 1}, {"num_cols", 1}, {"table_cells", Json::array()}}), std::nullopt},
        {"whole float size counts", table({{"num_rows", 2.0}, {"num_cols", 1}, {"table_cells", {cell(1, 0, "y")}}}),
         "|  |\n| --- |\n| y |"},
        {"cells out of the grid and a later cell at the same place",
         table({{"num_rows", 1}, {"num_cols", 1}, {"table_cells", {cell(0, 0, "old"), cell(0, 0, "new"), cell(5, 0, "out"), cell(-1, 0, "neg")}}}),
         "| new |\n| --- |"},
        {"odd values print as compact JSON",
         table({{"num_rows", 1},
                {"num_cols", 6},
                {"table_cells",
                 {cell(0, 0, 3.0), cell(0, 1, 0.5), cell(0, 2, true), cell(0, 3, nullptr), cell(0, 4, {1, "x"}),
                  {{"start_row_offset_idx", 0}, {"start_col_offset_idx", 5}}}}}),
         "| 3 | 0.5 | true | null | \\[1,\"x\"] |  |\n| --- | --- | --- | --- | --- | --- |"},
        {"no page", Json{{"data", {{"table_cells", {cell(0, 0, "x")}}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto projection = P::tableMarkdown(c.item);
        // Stops the test when one side has a value and the other has none, so the dereference of
        // c.markdown below is valid.
        ASSERT_EQ(projection.has_value(), c.markdown.has_value());
        if (projection) {
            EXPECT_EQ(projection->markdown, *c.markdown);
            EXPECT_EQ(projection->page, 4);
        }
    }
}

TEST(PageMarkdown, TableHeadingUsesTheMiddleDot) {
    Json root = document({{"name", "T"}});
    root["tables"] = {{{"prov", prov(2)}, {"data", {{"table_cells", {{{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"text", "x"}}}}}}}};
    // The dot is spelled as its UTF-8 bytes. The blank after it also ends the hex escape, which
    // would otherwise take in any hex digits that followed. The table gives no sizes, so its one
    // cell sets the grid.
    EXPECT_NE(P::pageMarkdown("b", root, std::nullopt).find("## Table \xC2\xB7 Page 2\n"), std::string::npos);
}

// The lines of the Markdown that carry the book's text: no markers,
// headings, source lines or blank lines.
std::vector<std::string> textLines(const std::string& markdown) {
    std::vector<std::string> out;
    // The loop keeps the temporary vector alive until it ends, so its strings can be moved out.
    for (auto& line : lines(markdown)) {
        // The prefixes tell the projection's own lines from the book's because body text is
        // escaped: a book line starting with "#", "<" or "[" comes out as "\\#", "&lt;" or "\\["
        // and is kept. Table rows start with a bar and are kept too.
        if (!line.empty() && !line.starts_with("<!--") && !line.starts_with("#") && !line.starts_with("[Source"))
            out.push_back(std::move(line));
    }
    return out;
}

// Chunks are stored with the overlap search needs (the next chunk repeats
// the last two lines of the one before); the Markdown has each line of the
// page once, in order, and a table once.
TEST(PageMarkdown, EveryLineOnceAndATableOnce) {
    struct Case {
        std::string name;
        bool lineNumbers;
    };
    // The same result is expected both ways, so an overlap has to be found from the text alone
    // when chunks carry no line numbers.
    for (const auto& c : {Case{"with line numbers", true}, Case{"without", false}}) {
        SCOPED_TRACE(c.name);
        Json root = document({{"name", "川"}});
        const auto numbered = [&](std::string text, std::vector<std::int64_t> pages, int start, int end) {
            return c.lineNumbers ? chunk(text, pages, {{"line_start", start}, {"line_end", end}}) : chunk(text, pages);
        };
        enrichment(root)["semantic_chunks"] = {
            numbered("一行目\n二行目\n三行目\n四行目", {1}, 0, 3),
            numbered("三行目\n四行目\n川 | 長さ\n信濃川 | 367", {1}, 2, 5),
            numbered("川 | 長さ\n信濃川 | 367\n五行目", {1}, 4, 6),
            // One line after a chunk of two... and a new page starts afresh.
            numbered("五行目\n六行目", {2}, 0, 1),
            numbered("六行目\n七行目", {2}, 1, 2),
        };
        // The rows of the table on page 1 are already in the chunks, as cells joined by bars.
        // Those lines stay as they are, and the table counts as printed.
        root["tables"] = {{{"prov", prov(1)},
                           {"data",
                            {{"num_rows", 2},
                             {"num_cols", 2},
                             {"table_cells",
                              {{{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"text", "川"}},
                               {{"start_row_offset_idx", 0}, {"start_col_offset_idx", 1}, {"text", "長さ"}},
                               {{"start_row_offset_idx", 1}, {"start_col_offset_idx", 0}, {"text", "信濃川"}},
                               {{"start_row_offset_idx", 1}, {"start_col_offset_idx", 1}, {"text", "367"}}}}}}},
                          // A table the text doesn't hold is printed.
                          {{"prov", prov(2)},
                           {"data",
                            {{"num_rows", 1},
                             {"num_cols", 1},
                             {"table_cells", {{{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"text", "利根川"}}}}}}}};
        const auto markdown = P::pageMarkdown("b", root, std::nullopt);
        // 五行目 is expected twice: it ends page 1 and starts page 2, and an overlap is never cut
        // across pages.
        EXPECT_EQ(textLines(markdown),
                  (std::vector<std::string>{"一行目", "二行目", "三行目", "四行目", "川 | 長さ", "信濃川 | 367", "五行目",
                                            "五行目", "六行目", "七行目", "| 利根川 |", "| --- |"}))
            << markdown;
        EXPECT_EQ(markdown.find("## Table · Page 1"), std::string::npos);
        EXPECT_NE(markdown.find("## Table · Page 2"), std::string::npos);
    }
    // A line repeated that is no overlap (other text than the chunk before
    // ended with) stays.
    Json root = document({{"name", "x"}});
    // An overlap is the end of one chunk repeated at the start of the next. The second chunk
    // starts with "c", not "b", so nothing is cut, although both end in the same line.
    enrichment(root)["semantic_chunks"] = {chunk("a\nb", {1}), chunk("c\nb", {1})};
    EXPECT_EQ(textLines(P::pageMarkdown("b", root, std::nullopt)), (std::vector<std::string>{"a", "b", "c", "b"}));
}

// A page's lines that hold a table's rows, one a line (as a text layer or
// the recognised lines give a table), make way for the table itself; the
// table is not printed again after the body. Its cells may stand in the
// lines without the blanks between them (a browser's header cells run
// together), and a chunk that holds no whole table keeps its lines.
TEST(PageMarkdown, ATablesRowsInAChunkArePrintedAsTheTable) {
    const auto cell = [](int row, int column, const char* text) {
        return Json{{"start_row_offset_idx", row}, {"start_col_offset_idx", column}, {"text", text}};
    };
    // Both pages get the same table, so the only thing that differs is how much of it the page's
    // chunk holds.
    const auto table = [&](std::int64_t page) {
        return Json{{"prov", prov(page)},
                    {"data",
                     {{"num_rows", 2},
                      {"num_cols", 3},
                      {"table_cells",
                       {cell(0, 0, "資料"), cell(0, 1, "冊数"), cell(0, 2, "期間"), cell(1, 0, "図書"), cell(1, 1, "10冊"),
                        cell(1, 2, "2週間")}}}}};
    };
    Json root = document({{"name", "図書館"}});
    // The header row reads 資料冊数 期間, with no blank between its first two cells, and must still
    // match the three cells 資料, 冊数 and 期間.
    enrichment(root)["semantic_chunks"] = {
        chunk("次の表を見てください。\n表1 資料ごとの貸出期間\n資料冊数 期間\n図書 10冊 2週間\n本文が続く。", {1},
              {{"heading", "第2章 貸出の期間"}}),
        // Only the header row on page 2: its lines stay and the table follows the body.
        chunk("資料 冊数 期間\n本文。", {2})};
    root["tables"] = {table(1), table(2)};
    const auto markdown = P::pageMarkdown("b", root, std::nullopt);
    // On page 1 the table stands where its rows stood, between its caption line and the text that
    // follows. On page 2 the header line stays as text, and the full table comes after the body.
    EXPECT_EQ(textLines(markdown),
              (std::vector<std::string>{"次の表を見てください。", "表1 資料ごとの貸出期間", "| 資料 | 冊数 | 期間 |",
                                        "| --- | --- | --- |", "| 図書 | 10冊 | 2週間 |", "本文が続く。", "資料 冊数 期間",
                                        "本文。", "| 資料 | 冊数 | 期間 |", "| --- | --- | --- |",
                                        "| 図書 | 10冊 | 2週間 |"}))
        << markdown;
    // A table set in place of its rows gets no heading of its own. Only one printed after the body
    // does.
    EXPECT_EQ(occurrences(markdown, "## Table · Page 1"), 0u) << markdown;
    EXPECT_EQ(occurrences(markdown, "## Table · Page 2"), 1u) << markdown;
    // The table is one block: no blank line between its rows.
    EXPECT_NE(markdown.find("| 資料 | 冊数 | 期間 |\n| --- | --- | --- |\n| 図書 | 10冊 | 2週間 |\n\n本文が続く。"),
              std::string::npos)
        << markdown;
}

// The projection is headed by the book's own title: its structure's title
// before the conversion's file stem.
TEST(PageMarkdown, HeadedByTheBooksOwnTitle) {
    Json root = document({{"name", "text-book-ja"}});
    root["texts"] = {textItem("本文", 1)};
    EXPECT_TRUE(P::pageMarkdown("b", root, std::nullopt).starts_with("<!-- tomelet book=b pages=all -->\n# text-book-ja\n"));
    // A title of blanks counts as missing and falls back to the name, whereas an empty name is
    // used as it is.
    enrichment(root)["structure"] = {{"title", "  "}};
    EXPECT_TRUE(P::pageMarkdown("b", root, std::nullopt).starts_with("<!-- tomelet book=b pages=all -->\n# text-book-ja\n"));
    enrichment(root)["structure"] = {{"title", "川のある風景"}};
    EXPECT_TRUE(P::pageMarkdown("b", root, std::nullopt).starts_with("<!-- tomelet book=b pages=all -->\n# 川のある風景\n"));
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// The book's words as Markdown shows them: a shell prompt, a listing's
// dashes, raw HTML and links a manual quotes come out as text, never as a
// heading, a list, markup or a link; line breaks and everything else stay.
TEST(MarkdownText, BodyTextThatLooksLikeMarkdownOrHTMLIsEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string markdown;
    };
    // Most marks are escaped only where they would act. A hash counts at the start of a line, even
    // after an indent. A dash needs a blank or another dash after it, so "-1 degree" stays and
    // "--verbose" doesn't. A number needs a blank after its dot, so "3.14" stays, and in "1. one"
    // the backslash goes before the dot. An underscore inside a word stays. Bars stay as well,
    // unlike in table cells.
    const std::vector<Case> cases = {
        {"shell prompts and comment lines", "# dmesg -n3\n  ## not a heading\n#!/bin/sh",
         "\\# dmesg -n3\n  \\## not a heading\n\\#!/bin/sh"},
        {"a hash inside a line stays", "C# と F# の比較", "C# と F# の比較"},
        {"raw HTML and autolinks", "<script>alert(1)</script> <https://example.org> a & b",
         "&lt;script&gt;alert(1)&lt;/script&gt; &lt;https://example.org&gt; a &amp; b"},
        {"links, images and code", "[x](javascript:alert(1)) ![i](x.png) `code`",
         "\\[x](javascript:alert(1)) !\\[i](x.png) \\`code\\`"},
        {"emphasis and backslashes", "*a* _b_ snake_case C:\\dir", "\\*a\\* \\_b\\_ snake_case C:\\\\dir"},
        {"a table's rows", "a | b\n--|--\n:-: | ---", "a | b\n\\--|--\n\\:-: | ---"},
        {"list items, rules and underlines", "- one\n+ two\n---\n===\n-1 degree\n--verbose",
         "\\- one\n\\+ two\n\\---\n\\===\n-1 degree\n\\--verbose"},
        {"numbered items", "1. one\n12) twelve\n3.14 is pi\n2024年", "1\\. one\n12\\) twelve\n3.14 is pi\n2024年"},
        {"a fence and a block quote", "~~~\n> quoted", "\\~~~\n&gt; quoted"},
        {"Japanese text stays", "「表示」を選ぶ。＃番号", "「表示」を選ぶ。＃番号"},
    };
    // P and the helpers above are still in scope, because an unnamed namespace reopened in the
    // same translation unit is the same namespace.
    for (const auto& c : cases) EXPECT_EQ(P::markdownBodyText(c.text), c.markdown) << c.name;
    // Inline text keeps its leading hash, which the body text version would escape, but its angle
    // brackets are escaped all the same.
    EXPECT_EQ(P::markdownInlineText("# <b>"), "# &lt;b&gt;");
}

TEST(PageMarkdown, EveryLineOfThePageIsTextWhateverItLooksLike) {
    Json root = document({{"name", "<i>T</i>"}});
    root["texts"] = {textItem("# dmesg -n3\n# vi /etc/fstab\n<script>alert(1)</script>\n[x](javascript:alert(1))", 3)};
    const auto text = P::pageMarkdown("b", root, PageSet{3});
    // The title passes through escaping too, and the line feeds inside the item survive, so its
    // four lines stay four lines.
    EXPECT_EQ(text, "<!-- tomelet book=b pages=3 -->\n# &lt;i&gt;T&lt;/i&gt;\n\n<!-- tomelet-page=3 -->\n\n## Page 3\n\n"
                    "\\# dmesg -n3\n\\# vi /etc/fstab\n&lt;script&gt;alert(1)&lt;/script&gt;\n"
                    "\\[x](javascript:alert(1))\n\n" +
                        P::sourceReference("b", 3) + "\n");

    // A chunk's heading and text, a figure's caption and a table's cells the same way.
    enrichment(root)["semantic_chunks"] = {
        chunk("# mount -a\n<b>bold</b>", {3}, {{"heading", "<img src=x onerror=alert(1)>"}})};
    // The root now has a chunk on page 3, so the same call takes the chunk's text and no longer
    // the body texts checked above.
    const auto chunked = P::pageMarkdown("b", root, PageSet{3});
    EXPECT_NE(chunked.find("\n\\# mount -a\n&lt;b&gt;bold&lt;/b&gt;\n"), std::string::npos) << chunked;
    EXPECT_NE(chunked.find("## &lt;img src=x onerror=alert(1)&gt;\n"), std::string::npos) << chunked;
    // Looks through the whole output, so a raw copy beside the escaped one would also fail.
    EXPECT_EQ(chunked.find("<b>"), std::string::npos) << chunked;
    EXPECT_EQ(chunked.find("<img"), std::string::npos) << chunked;
}

} // namespace
} // namespace tomelet
