/*
 * Builds search indexes over DoclingDocuments and compares what they hold and find with worked-out
 * values or with a second way of getting the same answer. Small builders (a line, a page, then a
 * whole document around them) make the JSON bytes. An index built from those bytes gives items in
 * page order, and searches over the items give hits made of fragments with highlight boxes. The
 * later tests hold a fast path to a slow one: indexed search to a scan, reading from bytes to
 * reading a parsed tree, boxes read late to boxes held. Boxes are fractions of the page with y
 * counted up from its bottom edge, so a line at 0.93 is a header and one at 0.04 a footer.
 */
#include "embeddings/docling_local_search_index.h"

#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_search_index_file.h"

#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using Json = json::Json;

// Gives the fixture's bytes as they stand in the file, so the index's own reading of the JSON is
// part of what a test exercises.
std::string realDocument(const std::string& name) { return files::readFile(testing::testDataPath("docling/" + name)); }

// One OCR line: text, box and optionally per-character boxes.
Json line(const std::string& text, double x, double y, double w, double h, Json extra = Json::object()) {
    // The box is in page fractions with (x, y) as its lower left corner. A line from 0.5 with
    // height 0.03 therefore ends at 0.53 towards the top of the page.
    Json l{{"text", text}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
    // Members of `extra` are written last and replace those of the same name. Passing a null
    // "width" this way gives a line whose width is no number, which a later test needs.
    for (auto& [k, v] : extra.items()) l[k] = v;
    return l;
}

// A DoclingDocument with the application's enrichment: OCR pages and chunks.
std::string enrichedDocument(const Json& ocrPages, const Json& chunks = Json::array(), Json texts = Json::array()) {
    Json pages = Json::object();
    // Pages 1 to 8 get a size of 600 by 800, keyed by the page number as text. OCR pages may carry
    // higher numbers (9, or up to 300 in the large book), and those have no size in the document.
    // A test that works with the page's aspect, here 0.75, must keep to pages 1 to 8.
    for (int p = 1; p <= 8; ++p) pages[std::to_string(p)] = {{"size", {{"width", 600}, {"height", 800}}}, {"page_no", p}};
    // OCR pages and text elements can both be present. With recognised lines the index takes its
    // items from them; the text elements serve when there is no line to read, so a test of text
    // elements passes an empty array of OCR pages.
    Json document{{"schema_name", "DoclingDocument"},
                  {"pages", pages},
                  {"texts", texts},
                  {"body", {{"meta", {{"tomelet__enrichment", {{"apple_ocr_pages", ocrPages}, {"semantic_chunks", chunks}}}}}}}};
    return json::write(document);
}

// The number is written as given and need not match the page's place in the array. Tests use this
// to leave gaps, repeat numbers and put pages out of order.
Json page(int number, Json lines) { return {{"pageNumber", number}, {"lines", lines}}; }

// Checks that highlight boxes lie on the page. The lower bounds are exact, so a value even
// slightly below zero fails. The upper bounds allow 1e-12 because adding two doubles, a position
// and a size, can round to just above 1.
void expectInsideUnitSquare(const std::vector<DoclingLocalSearchHit>& hits) {
    for (const auto& hit : hits) {
        for (const auto& fragment : hit.fragments) {
            for (const auto& r : fragment.rects) {
                EXPECT_GE(r.x, 0);
                EXPECT_GE(r.y, 0);
                EXPECT_GE(r.width, 0);
                EXPECT_GE(r.height, 0);
                EXPECT_LE(r.x + r.width, 1 + 1e-12);
                EXPECT_LE(r.y + r.height, 1 + 1e-12);
            }
        }
    }
}

// Two kinds of failure are told apart: text that is no JSON throws the codec's DecodingError,
// while sound JSON of the wrong shape throws a TomeletError. Callers that catch one type rely on
// this split.
TEST(DoclingLocalSearchIndex, RefusesWhatIsNotADoclingDocument) {
    EXPECT_THROW(DoclingLocalSearchIndex("not json"), json::DecodingError);
    // An array, a schema name in the wrong letter case and an object with no schema name are
    // refused alike. The name is therefore compared exactly, unlike labels such as "PAGE_FOOTER",
    // which are accepted in capitals.
    for (const char* text : {"[]", R"({"schema_name":"doclingdocument"})", "{}"}) {
        try {
            DoclingLocalSearchIndex index{text};
            FAIL() << text;
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidDoclingDocument);
        }
    }
    // The schema name is all a document needs. One without pages, texts or body builds an empty
    // index and doesn't throw.
    EXPECT_TRUE(DoclingLocalSearchIndex(R"({"schema_name":"DoclingDocument"})").items().empty());
}

// These documents carry no recognised lines, so their items come from the text elements. Those
// have a box for the element as a whole, which is why no item may hold character boxes.
TEST(DoclingLocalSearchIndex, SearchesTheTextElementsOfRealDocuments) {
    for (const char* name : {"2305.03393v1-pg9.json", "cross_page_paragraph.json", "multi_page.json", "normal_4pages.json",
                             "ocr_test.ocrmac.full_page.json", "picture_classification.json",
                             "picture_molecule_meta.json", "redp5110_sampled.json"}) {
        const DoclingLocalSearchIndex index(realDocument(name));
        for (const auto& item : index.items()) {
            EXPECT_GE(item.pageNumber, 1) << name;
            EXPECT_FALSE(item.characterRects) << name;
        }
        // The queries run from a single letter, which matches in many places, to phrases with a
        // space and capitals. The hits themselves aren't compared here: the loop checks that no
        // box leaves the page in whichever scope the search runs.
        for (const char* query : {"the", "e", "THE DATA", "ibm i"}) {
            for (auto scope : {SearchScope::all, SearchScope::body, SearchScope::header, SearchScope::footer,
                               SearchScope::excludingHeadersFooters}) {
                expectInsideUnitSquare(index.search(query, scope).all());
            }
        }
    }
    const DoclingLocalSearchIndex index(realDocument("redp5110_sampled.json"));
    const auto hits = index.search("row and column access control", SearchScope::all).all();
    ASSERT_FALSE(hits.empty());
    // Neighbours are compared from the second hit on, by the page of their first fragment. Equal
    // pages are allowed, since several hits can stand on one page. The assertion above matters
    // here: with no hits this loop would pass without checking a thing.
    for (std::size_t i = 1; i < hits.size(); ++i) {
        EXPECT_LE(hits[i - 1].fragments.front().pageNumber, hits[i].fragments.front().pageNumber);
    }
    // Case and width fold together.
    EXPECT_EQ(index.search("ＲＯＷ ＡＮＤ ＣＯＬＵＭＮ ACCESS CONTROL", SearchScope::all).size(), hits.size());
}

// Takes the texts of the document's own items as queries, so the test doesn't depend on particular
// words in the fixture.
TEST(DoclingLocalSearchIndex, HeaderScopeNeverMatchesBodyText) {
    const DoclingLocalSearchIndex index(realDocument("normal_4pages.json"));
    std::vector<std::string> headerTexts, bodyTexts;
    // Whatever isn't a header goes into the second list, footers included. The name bodyTexts is
    // wider than the body role.
    for (const auto& item : index.items()) {
        (item.role == OCRRegionRole::header ? headerTexts : bodyTexts).push_back(item.text);
    }
    ASSERT_FALSE(headerTexts.empty());
    const auto headerHits = index.search(headerTexts.front(), SearchScope::header).all();
    // One hit is expected because the header's text occurs in a single header item of this
    // fixture. Replacing the fixture by one with a running header on several pages would change
    // this count.
    ASSERT_EQ(headerHits.size(), 1u);
    EXPECT_EQ(headerHits[0].fragments[0].text, headerTexts.front());
    // A body text may well occur inside a header, so finding a hit is no failure. What must hold
    // is that the fragment found belongs to a header. Fragment texts are the whole text of their
    // item, which is why they can be looked up in the list of header texts.
    for (const auto& text : bodyTexts) {
        for (const auto& hit : index.search(text, SearchScope::header).all()) {
            for (const auto& fragment : hit.fragments) {
                EXPECT_NE(std::find(headerTexts.begin(), headerTexts.end(), fragment.text), headerTexts.end());
            }
        }
    }
}

TEST(DoclingLocalSearchIndex, WidthCaseAndWhiteSpaceDoNotStopAMatch) {
    // White space is left out on both sides of the comparison. The line "a bc" and the query "ab
    // c" both become "abc" and match, and so does the start of "abc の本". The two lines are listed
    // in the order in which they stand on the page.
    const std::string document = enrichedDocument(Json::array(
        {page(1, {line("abc の本", 0.1, 0.5, 0.5, 0.03), line("カタカナ", 0.1, 0.4, 0.4, 0.03),
                  line("a bc", 0.1, 0.3, 0.4, 0.03)})}));
    const DoclingLocalSearchIndex index(document);
    struct Case {
        std::string query;
        std::vector<std::string> texts;
    };
    for (const Case& c : std::vector<Case>{{"ＡＢＣ", {"abc の本", "a bc"}},
                                           {"ｶﾀｶﾅ", {"カタカナ"}},
                                           {"ab c", {"abc の本", "a bc"}},
                                           {"ABC", {"abc の本", "a bc"}}}) {
        std::vector<std::string> texts;
        for (const auto& hit : index.search(c.query, SearchScope::all).all()) texts.push_back(hit.fragments[0].text);
        EXPECT_EQ(texts, c.texts) << c.query;
    }
    // A query of nothing but white space has no characters left to match. It gives no hits, where
    // a plain substring search would find the empty string everywhere.
    EXPECT_TRUE(index.search(" \n ", SearchScope::all).empty());
    EXPECT_TRUE(index.semanticSearch(" \n", SearchScope::all, 5).empty());
    // Two occurrences inside one line without character boxes are one hit.
    const DoclingLocalSearchIndex twice(enrichedDocument(Json::array({page(1, {line("本と本", 0.1, 0.5, 0.5, 0.03)})})));
    EXPECT_EQ(twice.search("本", SearchScope::all).size(), 1u);
}

// The phrase is cut as "縦書" at the end of one page and "きの" at the start of another, twice. Pages
// 4 and 5 follow each other and give a hit. Pages 7 and 9 have the same two halves, but page 8
// stands between them in the numbering, so they give none.
TEST(DoclingLocalSearchIndex, AMatchRunsIntoTheNextPageButNotOverAGap) {
    const Json pages = Json::array({page(4, {line("前のページの終わりに縦書", 0.2, 0.2, 0.6, 0.03)}),
                                    page(5, {line("きの話が続く", 0.2, 0.8, 0.6, 0.03)}),
                                    page(7, {line("そして縦書", 0.2, 0.2, 0.6, 0.03)}),
                                    page(9, {line("きの本", 0.2, 0.8, 0.6, 0.03)})});
    const DoclingLocalSearchIndex index(enrichedDocument(pages));
    const auto hits = index.search("縦書きの", SearchScope::all).all();
    ASSERT_EQ(hits.size(), 1u);
    // A hit has one fragment for each page it touches, in reading order. Each fragment shows the
    // full line, "きの話が続く", though just its first two characters belong to the match.
    ASSERT_EQ(hits[0].fragments.size(), 2u);
    EXPECT_EQ(hits[0].fragments[0].pageNumber, 4);
    EXPECT_EQ(hits[0].fragments[1].pageNumber, 5);
    EXPECT_EQ(hits[0].fragments[1].text, "きの話が続く");
    ASSERT_EQ(hits[0].fragments[0].rects.size(), 1u);
    // Without character boxes the part of the line that matched can't be placed, so the highlight
    // is the line's own box, 0.6 wide, even though the match covers its last two characters.
    EXPECT_NEAR(hits[0].fragments[0].rects[0].width, 0.6, 1e-12);
    expectInsideUnitSquare(hits);
}

TEST(DoclingLocalSearchIndex, OCRLinesAreReadWithTheirRolesAndCharacterBoxes) {
    // Three boxes side by side at x 0.1, 0.2 and 0.3, each 0.1 wide, cover the line from 0.1 to
    // 0.4. The same three are given to "abc", where they fit, and to "xy", where they are one too
    // many.
    Json characters = Json::array();
    for (int i = 0; i < 3; ++i) characters.push_back({{"x", 0.1 + 0.1 * i}, {"y", 0.5}, {"width", 0.1}, {"height", 0.03}});
    const Json pages = Json::array(
        {Json{{"lines", {line("柱の文字", 0.3, 0.93, 0.4, 0.03), line("本文", 0.3, 0.5, 0.2, 0.03, {{"role", "unknown"}})}}},
         page(2, {line("欄外", 0.0, 0.5, 0.05, 0.2), line("abc", 0.1, 0.5, 0.3, 0.03, {{"characters", characters}})}),
         page(2, {line("   ", 0.1, 0.1, 0.1, 0.1), line("xy", 0.1, 0.5, 0.3, 0.03, {{"characters", characters}})})});
    const DoclingLocalSearchIndex index(enrichedDocument(pages));
    // Six lines go in and four items come out: the blank line and "欄外" are dropped. Indices into
    // items() are therefore not positions in the input, and the checks below count the retained
    // lines.
    ASSERT_EQ(index.items().size(), 4u);
    // This line states no role. Its place near the top edge, at y 0.93, makes it a header. The
    // next line states a role the index doesn't know and is placed the same way, at y 0.5 in the
    // body.
    EXPECT_EQ(index.items()[0].role, OCRRegionRole::header);
    EXPECT_EQ(index.items()[0].pageNumber, 1);  // the first page without a number
    EXPECT_EQ(index.items()[1].role, OCRRegionRole::body);
    // On page 2 the line without boxes is dropped; positions count retained lines.
    EXPECT_EQ(index.items()[2].reference, "#/body/meta/tomelet__enrichment/apple_ocr_pages/1/lines/0");
    EXPECT_EQ(index.items()[2].text, "abc");
    ASSERT_TRUE(index.items()[2].characterRects);
    // Two boxes for three characters in the other list: no character boxes.
    EXPECT_EQ(index.items()[3].text, "xy");
    EXPECT_FALSE(index.items()[3].characterRects);

    const auto hits = index.search("bc", SearchScope::body).all();
    ASSERT_EQ(hits.size(), 1u);
    const auto& rects = hits[0].fragments[0].rects;
    // "bc" is the second and third character of "abc", so their two boxes at x 0.2 and 0.3 come
    // back as two rectangles. For a horizontal line they aren't merged, although they touch.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_NEAR(rects[0].x, 0.2, 1e-12);
    EXPECT_NEAR(rects[1].x, 0.3, 1e-12);
    EXPECT_NEAR(rects[1].width, 0.1, 1e-12);
    EXPECT_TRUE(index.search("柱", SearchScope::body).empty());
    EXPECT_EQ(index.search("柱", SearchScope::header).size(), 1u);
}

TEST(DoclingLocalSearchIndex, VerticalBoxesAreSquaredUpUnlessTheyAreExact) {
    // Three touching boxes, each twice as tall as square on a 600 x 800 page.
    const double aspect = 600.0 / 800.0, width = 0.04, side = aspect * width;
    // On this page a character 0.04 wide is 24 units wide, and 24 units are 0.03 of the height, so
    // a square box has side 0.03. The boxes made here are 0.06 tall, with their tops at 0.8, 0.74
    // and 0.68.
    Json characters = Json::array();
    for (int i = 0; i < 3; ++i) {
        characters.push_back({{"x", 0.5}, {"y", 0.8 - 2 * side * (i + 1)}, {"width", width}, {"height", 2 * side}});
    }
    const Json vertical{{"writingMode", "vertical"}, {"characters", characters}};
    // Starts as a copy of the vertical line's members and differs in the geometry source alone.
    // Any difference between the two items below comes from that one value.
    Json exact = vertical;
    exact["geometrySource"] = "visionkit_live_text";
    const DoclingLocalSearchIndex index(enrichedDocument(
        Json::array({page(1, {line("縦書き", 0.5, 0.8 - 6 * side, width, 6 * side, vertical)}),
                     page(3, {line("縦書き", 0.5, 0.8 - 6 * side, width, 6 * side, exact)})})));
    const auto& squared = *index.items()[0].characterRects;
    // Squaring up restacks the boxes from the top of the first one, at 0.8. Their lower edges
    // become 0.77, 0.74 and 0.71, each 0.03 tall, so the characters still touch. Halving each box
    // where it stood would leave gaps and put the last edge elsewhere.
    EXPECT_NEAR(squared[0].y, 0.8 - side, 1e-12);
    EXPECT_NEAR(squared[2].y, 0.8 - 3 * side, 1e-12);
    EXPECT_NEAR(squared[1].height, side, 1e-12);
    // Compared exactly and not within a tolerance: 600 / 800 is 0.75, which a double holds without
    // rounding.
    EXPECT_EQ(index.items()[0].verticalPageAspect, aspect);
    EXPECT_NEAR((*index.items()[1].characterRects)[1].height, 2 * side, 1e-12);
    // A live-text match is the union of its boxes.
    const auto hits = index.search("書き", SearchScope::all).all();
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].fragments[0].rects.size(), 1u);
    // The two matched characters are 0.06 tall each and touch, so their union is one rectangle
    // 0.12 tall, which is four times the square side.
    EXPECT_NEAR(hits[1].fragments[0].rects[0].height, 4 * side, 1e-12);
    expectInsideUnitSquare(hits);
}

TEST(DoclingLocalSearchIndex, SemanticSearchRanksAChunkByItsOwnTextAndHonoursTheScope) {
    const Json pages = Json::array({page(1, {line("柱", 0.3, 0.93, 0.4, 0.03), line("川の流れと水の話", 0.1, 0.5, 0.6, 0.03)}),
                                    page(2, {line("山に登る道の話", 0.1, 0.5, 0.6, 0.03), line("柱", 0.3, 0.04, 0.4, 0.03)}),
                                    page(3, {line("海辺の町の暮らし", 0.1, 0.5, 0.6, 0.03)})});
    // References to lines use the page's position in the array and the line's position on it, both
    // from zero. "0/lines/1" is thus the river line on page 1, and "0/lines/0" the header above
    // it.
    const std::string prefix = "#/body/meta/tomelet__enrichment/apple_ocr_pages/";
    const Json chunks = Json::array(
        {{{"text", "川の流れと水の話"}, {"heading", "川"}, {"item_refs", {prefix + "0/lines/1"}}},
         {{"text", "山に登る道の話"}, {"item_refs", {"#/texts/404"}}, {"pages", {2}}},
         {{"text", ""}, {"pages", {3}}},
         {{"text", "川の流れと水の話 もう一度"}, {"item_refs", {prefix + "0/lines/1"}}},
         {{"text", "柱だけ"}, {"item_refs", {prefix + "0/lines/0"}}},
         {{"text", "どこにもない"}, {"item_refs", {"#/texts/1"}}}});
    const DoclingLocalSearchIndex index(enrichedDocument(pages, chunks));
    // Six chunks give five entries. The last one refers to a text element the document doesn't
    // have and names no page, so nothing places it. The second also has a reference that leads
    // nowhere, but its page number 2 places it, and it is kept.
    ASSERT_EQ(index.semanticEntries().size(), 5u);
    EXPECT_EQ(index.semanticEntries()[2].text, "海辺の町の暮らし");  // from the covered lines

    for (const std::string query : {"山に登る道の話", "海辺の町の暮らし", "川の流れと水の話"}) {
        // The limit of 30 is far above the number of entries, so it cuts nothing off and the check
        // is on the ranking: the entry whose own text is the query must come first.
        const auto hits = index.semanticSearch(query, SearchScope::body, 30);
        ASSERT_FALSE(hits.empty());
        EXPECT_NE(hits[0].fragments[0].text.find(query), std::string::npos) << query;
    }
    const auto river = index.semanticSearch("川の流れと水の話", SearchScope::body, 30);
    // A chunk with a heading shows it before its text, joined by " · ". The ranking test above
    // looks for the query inside the fragment's text for this reason, and not for equality.
    EXPECT_EQ(river[0].fragments[0].text, "川 · 川の流れと水の話");
    // The two entries over the same line count once; the header-only entry is out of scope.
    EXPECT_EQ(river.size(), 3u);
    // A limit of zero still returns one hit, so the limit is raised to at least 1.
    EXPECT_EQ(index.semanticSearch("川", SearchScope::body, 0).size(), 1u);
    // Under body scope the page-2 chunk shows only its body line.
    for (const auto& hit : river) {
        for (const auto& fragment : hit.fragments) {
            // The line at y 0.04 is page 2's "柱", a footer. The chunk for page 2 covers the whole
            // page, so the scope has to be applied to the lines of an entry as well as to the
            // entry.
            for (const auto& rect : fragment.rects) EXPECT_NE(rect.y, 0.04);
        }
    }
}

// The document script merges an enrichment into a real DoclingDocument the
// way a processed book is stored; the index reads what it writes.
TEST(DoclingLocalSearchIndex, SearchesADocumentMaterialisedByTheDocumentScript) {
    testing::TemporaryDirectory folder;
    // Writes a page in the form the script takes as input, where a chunk names its lines by
    // lineStart and lineEnd. Both are 0 here, so each page has one chunk that covers its first
    // line.
    auto ocrPage = [](int number, Json lines, std::string chunkText) {
        return Json{{"pageNumber", number},
                    {"lines", lines},
                    {"chunks", {{{"text", chunkText}, {"lineStart", 0}, {"lineEnd", 0}, {"embedding", {0.5}}}}}};
    };
    const Json enrichment{
        {"apple_ocr_pages",
         {ocrPage(1, {line("柱の見出し", 0.3, 0.95, 0.4, 0.02), line("abc と カタカナ", 0.1, 0.5, 0.6, 0.03)},
                  "abc と カタカナ"),
          ocrPage(2, {line("見出しの話", 0.1, 0.5, 0.6, 0.03)}, "見出しの話"),
          ocrPage(4, {line("川の流れは絶えずして", 0.1, 0.5, 0.6, 0.03), line("ページの終わりの縦書", 0.1, 0.2, 0.6, 0.03)},
                  "川の流れは絶えずして"),
          ocrPage(5, {line("きの本が続く", 0.1, 0.8, 0.6, 0.03), line("山の向こうの空の色", 0.1, 0.5, 0.6, 0.03)},
                  "山の向こうの空の色")}},
        {"structure", {{"sections", {{{"id", "s1"}, {"title", "第一章"}, {"startPage", 1}, {"endPage", 5}}}}}}};
    files::writeFileAtomically(folder / "enrichment.json", json::write(enrichment));
    // The script is found relative to the test data folder, so moving either of the two breaks
    // this test at the process run below.
    const auto script = testing::testDataPath("../../resources/local.py");
    process::Options options;
    options.arguments = {"/usr/bin/python3", script.string(), "enrich",
                         "--base", testing::testDataPath("docling/normal_4pages.json").string(),
                         "--enrichment", (folder / "enrichment.json").string(),
                         "--output", (folder / "document.json").string(),
                         "--metadata", (folder / "metadata.json").string(),
                         "--analytics-root", (folder / "root.ndjson").string(),
                         "--analytics-pages", (folder / "pages.ndjson").string()};
    const auto result = process::run(options);
    // Stops the test when the script fails and shows what it printed to its error output. Without
    // this the next step would fail on reading a document that was not written, and hide the
    // cause.
    ASSERT_TRUE(result.status.success()) << result.standardError;

    const DoclingLocalSearchIndex index(files::readFile(folder / "document.json"));
    // Two, one, two and two lines on pages 1, 2, 4 and 5 make seven. The base document has text
    // elements of its own, and they must not be added to the lines.
    ASSERT_EQ(index.items().size(), 7u);  // the OCR lines, not the document's text elements
    auto firstTexts = [&](std::string_view query, SearchScope scope) {
        std::vector<std::string> texts;
        for (const auto& hit : index.search(query, scope).all()) texts.push_back(hit.fragments.front().text);
        return texts;
    };
    // The section in the enrichment runs from page 1 to page 5, so its title stands before the
    // text of each line found here. It is part of what is shown: the query matches the line after
    // it.
    EXPECT_EQ(firstTexts("ＡＢＣ", SearchScope::all), std::vector<std::string>{"第一章 · abc と カタカナ"});
    EXPECT_EQ(firstTexts("ｶﾀｶﾅ", SearchScope::all), std::vector<std::string>{"第一章 · abc と カタカナ"});
    EXPECT_EQ(firstTexts("見出し", SearchScope::header), std::vector<std::string>{"第一章 · 柱の見出し"});
    EXPECT_EQ(firstTexts("見出し", SearchScope::body), std::vector<std::string>{"第一章 · 見出しの話"});
    // The phrase joins the last line of page 4, "ページの終わりの縦書", to the first of page 5, "きの本が続く".
    // Page 3 has no recognised lines at all, which doesn't matter to this match because 4 and 5
    // follow each other.
    const auto across = index.search("縦書きの本", SearchScope::body).all();
    ASSERT_EQ(across.size(), 1u);
    ASSERT_EQ(across[0].fragments.size(), 2u);
    EXPECT_EQ(across[0].fragments[0].pageNumber, 4);
    EXPECT_EQ(across[0].fragments[1].pageNumber, 5);
    expectInsideUnitSquare(across);

    // One entry for each of the four pages' chunks. Their embeddings have a single number, and the
    // search below still has to put the entry with the query's own text first.
    ASSERT_EQ(index.semanticEntries().size(), 4u);
    for (const std::string chunk : {"川の流れは絶えずして", "山の向こうの空の色", "見出しの話"}) {
        const auto hits = index.semanticSearch(chunk, SearchScope::all, 30);
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0].fragments[0].text, "第一章 · " + chunk);
    }
}

TEST(DoclingLocalSearchIndex, TextElementsArePlacedByTheirFirstProvenance) {
    auto element = [](const std::string& text, Json bbox, Json extra = Json::object()) {
        Json e{{"text", text}, {"label", "text"}, {"prov", {{{"page_no", 2}, {"bbox", bbox}}}}};
        for (auto& [k, v] : extra.items()) e[k] = v;
        return e;
    };
    // On a 600 by 800 page this box becomes x 60/600 = 0.1, y 320/800 = 0.4 and height (400 -
    // 320)/800 = 0.1. With the default origin at the bottom left, "b" is the lower edge and gives
    // y directly.
    const Json bottomLeft{{"l", 60}, {"r", 120}, {"t", 400}, {"b", 320}};
    // Two places on different pages: the item must take page 2 from the first and appear once, not
    // once for each place.
    Json twoProvenances = element("two", bottomLeft);
    twoProvenances["prov"].push_back({{"page_no", 3}, {"bbox", bottomLeft}});
    const Json texts = Json::array(
        {element("hidden", bottomLeft, {{"content_layer", "invisible"}}),
         element("shown", bottomLeft, {{"content_layer", "Invisible"}}), twoProvenances,
         element("top", {{"l", 60}, {"r", 120}, {"t", 100}, {"b", 300}, {"coord_origin", "topleft"}}),
         element("beyond", {{"l", 500}, {"r", 700}, {"t", 900}, {"b", 700}}),
         element("left of page", {{"l", -50}, {"r", -10}, {"t", 10}, {"b", 0}}),
         element("footer", bottomLeft, {{"label", "PAGE_FOOTER"}}), element("  \n", bottomLeft)});
    const DoclingLocalSearchIndex index(enrichedDocument(Json::array(), Json::array(), texts));
    std::vector<std::string> names;
    for (const auto& item : index.items()) names.push_back(item.text);
    // Two of the eight elements are left out: the one on the "invisible" layer and the blank one.
    // "Invisible" with a capital is kept, so the layer is compared exactly, while the label
    // "PAGE_FOOTER" is recognised in capitals.
    EXPECT_EQ(names, (std::vector<std::string>{"shown", "two", "top", "beyond", "left of page", "footer"}));
    const auto& items = index.items();
    EXPECT_EQ(items[0].reference, "#/texts/1");
    // The ordinal is the element's position in the document's texts, counted from zero with the
    // hidden element before it included. It differs from the index into items(), which is 0 here.
    EXPECT_EQ(items[0].ordinal, 1);
    EXPECT_EQ(items[1].pageNumber, 2);
    EXPECT_NEAR(items[0].rect.x, 0.1, 1e-12);
    EXPECT_NEAR(items[0].rect.y, 0.4, 1e-12);
    EXPECT_NEAR(items[0].rect.height, 0.1, 1e-12);
    EXPECT_NEAR(items[2].rect.y, 1 - 300.0 / 800, 1e-12);  // top-left origin, t < b accepted
    EXPECT_NEAR(items[2].rect.height, 0.25, 1e-12);
    // The box runs from 500 to 700 across and from 700 to 900 up, past the right and top edges. It
    // is cut at the page's edges and so ends at exactly 1 both ways.
    EXPECT_NEAR(items[3].rect.x + items[3].rect.width, 1.0, 1e-12);
    EXPECT_NEAR(items[3].rect.y + items[3].rect.height, 1.0, 1e-12);
    // A box wholly off the page shrinks to zero width but the item stays, so its text can still be
    // found.
    EXPECT_EQ(items[4].rect.width, 0.0);
    EXPECT_EQ(items[5].role, OCRRegionRole::footer);
}

TEST(DoclingLocalSearchIndex, OCRPagesWithoutANumberTakeTheirPositionAndEqualNumbersKeepOrder) {
    // The last page has no number and is the fifth in the array, so it counts as page 5. It then
    // shares that number with two others, and the three must keep the order in which they stand,
    // after page 2 and before page 9.
    const Json pages = Json::array({page(5, {line("五の一", 0.1, 0.5, 0.5, 0.03)}), page(9, {line("九", 0.1, 0.5, 0.5, 0.03)}),
                                    page(2, {line("二", 0.1, 0.5, 0.5, 0.03)}), page(5, {line("五の二", 0.1, 0.5, 0.5, 0.03)}),
                                    Json{{"lines", {line("五の三", 0.1, 0.5, 0.5, 0.03)}}}});
    const DoclingLocalSearchIndex index(enrichedDocument(pages));
    std::vector<std::string> order;
    for (const auto& item : index.items()) order.push_back(item.text);
    EXPECT_EQ(order, (std::vector<std::string>{"二", "五の一", "五の二", "五の三", "九"}));
    // The reference names the page's position in the document as written, 4, and not its position
    // after sorting. Sorting must not change it, or a reference from a chunk would lead to another
    // line.
    EXPECT_EQ(index.items()[3].reference, "#/body/meta/tomelet__enrichment/apple_ocr_pages/4/lines/0");
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// Queries cut from the items themselves (1, 2, 3 and 8 characters, across
// item boundaries too) plus fixed ones: everything the index must answer
// exactly as a full scan does, in every scope.
std::vector<std::string> queriesFor(const DoclingLocalSearchIndex& index) {
    std::vector<std::string> queries = {"海辺の町", "研究", "の", "ＡＢＣ川", "存在しない語句", "第３章", "abc", "The",
                                        "table", "a", "e", " ", "", ".", "平成", "aa"};
    std::string joined;
    // Forty items are enough text to cut from, and they keep the number of queries small for large
    // documents. Joining them without a separator lets a cut run from one item into the next.
    for (std::size_t i = 0; i < index.items().size() && i < 40; ++i) joined += index.items()[i].text;
    const auto characters = text::graphemes(joined);
    // Spreads about a dozen starting points over the text, at least 37 characters apart. For 1200
    // characters the step is 100, which gives 12 starts and 48 queries; for 100 characters it is
    // 37, which gives starts at 0, 37 and 74. Text cut by graphemes never splits a character.
    const std::size_t step = std::max<std::size_t>(37, characters.size() / 12);
    for (std::size_t start = 0; start < characters.size(); start += step) {
        for (std::size_t length : {1u, 2u, 3u, 8u}) {
            std::string query;
            // Near the end of the text a query is cut short, so the longest one can have fewer
            // than eight characters.
            for (std::size_t k = start; k < start + length && k < characters.size(); ++k) query += characters[k];
            queries.push_back(query);
        }
    }
    return queries;
}

TEST(DoclingLocalSearchIndex, IndexedSearchFindsExactlyWhatAScanFinds) {
    std::vector<std::string> documents;
    for (const char* name : {"2305.03393v1-pg9.json", "cross_page_paragraph.json", "multi_page.json",
                             "normal_4pages.json", "ocr_test.ocrmac.full_page.json", "redp5110_sampled.json",
                             "picture_classification.json"}) {
        documents.push_back(realDocument(name));
    }
    // OCR lines over a page gap, vertical lines and a repeated phrase that
    // overlaps itself.
    documents.push_back(enrichedDocument(Json::array(
        {page(1, Json::array({line("ああああ海辺の町", 0.1, 0.5, 0.6, 0.05), line("第３章 研究", 0.1, 0.95, 0.5, 0.03)})),
         page(2, Json::array({line("の町ＡＢＣ川", 0.8, 0.2, 0.05, 0.6, {{"writingMode", "vertical"}})})),
         page(4, Json::array({line("abc abc abcabc", 0.1, 0.02, 0.6, 0.03)}))})));
    // A long line whose character boxes repeat every forty characters, so
    // matches far apart in one line are one hit, and characters that fold
    // into two.
    Json characters = Json::array();
    // The boxes return to x 0.1 at characters 0, 40 and 80, so characters forty apart share a box.
    // The letters repeat every seven, with runs of "a" in which the query "aa" matches at
    // overlapping positions. Together they exercise how matches with the same highlight become one
    // hit.
    std::string repeated;
    for (int c = 0; c < 90; ++c) {
        repeated += c % 7 == 3 ? "b" : "a";
        characters.push_back({{"x", 0.1 + 0.01 * (c % 40)}, {"y", 0.5}, {"width", 0.01}, {"height", 0.03}});
    }
    documents.push_back(enrichedDocument(Json::array(
        {page(1, Json::array({line(repeated, 0.1, 0.5, 0.8, 0.03, {{"characters", characters}}),
                              line("‥‥㍻㍻ aa", 0.1, 0.3, 0.8, 0.03)}))})));
    std::size_t compared = 0, withHits = 0;
    for (const auto& document : documents) {
        const DoclingLocalSearchIndex index(document);
        // The same index read back from its kept arrays answers the same.
        const auto kept = DoclingLocalSearchIndex::fromStored(index.items(), index.semanticEntries(), index.storedTextIndex());
        // Rebuilding from the kept arrays can fail and then gives nothing, so this has to be
        // checked before `kept` is used.
        ASSERT_TRUE(kept);
        for (const auto& query : queriesFor(index)) {
            for (auto scope : {SearchScope::all, SearchScope::body, SearchScope::excludingHeadersFooters,
                               SearchScope::header, SearchScope::footer}) {
                const auto results = index.search(query, scope);
                const auto indexed = results.all();
                ASSERT_EQ(indexed, index.searchByScanning(query, scope)) << query << " in scope " << label(scope);
                ASSERT_EQ(kept->search(query, scope).all(), indexed) << query << " in scope " << label(scope);
                // The page numbers can be asked of a result without its hit. They must agree with
                // the first and last fragment of the built one, or a list would show a page other
                // than the one the hit opens.
                for (std::size_t i = 0; i < indexed.size(); ++i) {
                    ASSERT_EQ(results.firstPageNumber(i), indexed[i].fragments.front().pageNumber) << query;
                    ASSERT_EQ(results.lastPageNumber(i), indexed[i].fragments.back().pageNumber) << query;
                }
                ++compared;
                withHits += indexed.empty() ? 0 : 1;
            }
        }
    }
    // Two empty lists are equal too. Asking for hits in more than a quarter of the comparisons
    // keeps the test from passing on queries that match nothing.
    EXPECT_GT(withHits, compared / 4);
}

// An index over the document's shared bytes holds no character boxes: a
// hit reads those of its lines from the document (and an index read back
// from its kept file, from the file) when it is built. Every hit, box for
// box, is the one the index holding all its boxes builds.
TEST(DoclingLocalSearchIndex, HitsThatReadTheirBoxesWhenBuiltAreThoseOfTheWholeIndex) {
    // Pages of lines with boxes: horizontal, vertical ones squared up and
    // exact ones left as they are, a line whose boxes don't fit its text,
    // and characters sharing a box, with a phrase over a page break.
    auto boxed = [](const std::string& text, double x, double y, bool vertical, Json extra = Json::object()) {
        // Makes one box for each character as text::graphemes counts them, which is the count a
        // line's boxes must have to be used. The position comes from i % 9, so the tenth character
        // shares its box with the first. `extra` is a copy, and adding members to it doesn't reach
        // the caller.
        Json characters = Json::array();
        const auto n = text::graphemes(text).size();
        for (std::size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(i % 9);
            characters.push_back(vertical ? Json{{"x", x}, {"y", y - 0.03 * (d + 1)}, {"width", 0.02}, {"height", 0.06}}
                                          : Json{{"x", x + 0.02 * d}, {"y", y}, {"width", 0.02}, {"height", 0.03}});
        }
        extra["characters"] = characters;
        if (vertical) extra["writingMode"] = "vertical";
        return line(text, x, y, 0.5, 0.03, extra);
    };
    Json pages = Json::array();
    for (int p = 1; p <= 6; ++p) {
        // The fifth line has nine characters and a single box, so it must end up without character
        // boxes in whichever way the index is made. The last line is the page's number, which
        // makes the text differ from page to page.
        Json lines = Json::array({boxed("第３章　海辺の町の暮らし", 0.1, 0.95, false, {{"role", "header"}}),
                                  boxed("研究が進む町ＡＢＣ川の", 0.8, 0.9, true),
                                  boxed("海辺の町の研究", 0.7, 0.9, true, {{"geometrySource", "pdf_text_layer"}}),
                                  boxed("‥‥㍻㍻ aa 海辺の町の暮らし海辺の町の", 0.1, 0.3, false),
                                  line("箱の数が合わない行", 0.1, 0.2, 0.5, 0.03, {{"characters", Json::array({{{"x", 0.1}, {"y", 0.2}, {"width", 0.01}, {"height", 0.03}}})}}),
                                  boxed(std::to_string(p), 0.5, 0.02, false)});
        pages.push_back(page(p, lines));
    }
    const std::vector<std::string> documents = {
        enrichedDocument(pages),
        // White space between everything, lines and boxes among it.
        json::parse(enrichedDocument(pages)).dump(1),
        // No recognised lines: the text elements hold no boxes to read.
        realDocument("multi_page.json"),
    };
    for (const auto& document : documents) {
        const DoclingLocalSearchIndex whole(document);
        // The shared bytes are made before the index over them, which reads boxes from the
        // document after construction, whenever a hit is built.
        const DoclingDocumentBytes bytes(document);
        const DoclingLocalSearchIndex later(DoclingLocalSearchIndex::SharedDocument{bytes});
        const std::string digest(64, 'a');
        // Encoding and decoding get the same digest. The index that holds its boxes and the one
        // that reads them late are both sent through the file form, since either may be the one
        // that is kept.
        const auto keptFromLater = DoclingSearchIndexFile::decode(DoclingSearchIndexFile::encode(digest, later), digest);
        const auto keptFromWhole = DoclingSearchIndexFile::decode(DoclingSearchIndexFile::encode(digest, whole), digest);
        ASSERT_TRUE(keptFromLater);
        ASSERT_TRUE(keptFromWhole);
        ASSERT_EQ(later.items().size(), whole.items().size());
        std::size_t boxedItems = 0;
        for (std::size_t i = 0; i < whole.items().size(); ++i) {
            // characterRects(i) answers the same for all four indexes, while the field on the item
            // is filled just in the whole one. Code that works with any index has to ask the
            // method and not look at the field.
            const auto& boxes = whole.items()[i].characterRects;
            boxedItems += boxes ? 1 : 0;
            EXPECT_EQ(whole.characterRects(i), boxes) << i;
            EXPECT_EQ(later.characterRects(i), boxes) << i;
            EXPECT_EQ(keptFromLater->characterRects(i), boxes) << i;
            EXPECT_FALSE(later.items()[i].characterRects) << i;
            EXPECT_FALSE(keptFromLater->items()[i].characterRects) << i;
            EXPECT_EQ(later.items()[i].text, whole.items()[i].text) << i;
        }
        // The last document has no recognised lines and so no boxes; the others must have some.
        // Otherwise the box comparisons above could pass with nothing on either side.
        EXPECT_EQ(boxedItems > 0, document != documents.back());
        for (const auto& query : queriesFor(whole)) {
            for (auto scope : {SearchScope::all, SearchScope::body, SearchScope::header}) {
                const auto expected = whole.search(query, scope).all();
                ASSERT_EQ(later.search(query, scope).all(), expected) << query << " in scope " << label(scope);
                ASSERT_EQ(keptFromLater->search(query, scope).all(), expected) << query;
                ASSERT_EQ(keptFromWhole->search(query, scope).all(), expected) << query;
                ASSERT_EQ(later.searchByScanning(query, scope), expected) << query;
                // One hit built alone, its page's boxes read for it alone.
                const auto results = later.search(query, scope);
                // A fresh result is taken, of which no hit has been built yet, and its middle hit
                // is asked for first. With 25 hits that is number 12. It must not depend on the
                // hits before it having been built.
                if (results.size() > 2) {
                    ASSERT_EQ(results.hit(results.size() / 2), expected[results.size() / 2]) << query;
                }
            }
        }
    }
}

// A reader builds only the hits it shows: any slice, built on its own, is
// that slice of the full list, and the count is known without building any.
TEST(DoclingLocalSearchIndex, APartOfTheHitsIsThatPartOfTheFullList) {
    // Lines with character boxes give a hit per character; lines without
    // give one per line (its matches share one rectangle).
    Json boxed = Json::array(), plain = Json::array();
    // "の" occurs three times in "の本の川の". Six lines with boxes give 18 hits, six without give one
    // each, and "柱の" gives one more, 25 in all. In page order the plain lines are hits 0 to 5,
    // page 2 is hit 6 and the boxed lines are hits 7 to 24.
    for (int l = 0; l < 6; ++l) {
        const double y = 0.8 - 0.1 * l;
        Json characters = Json::array();
        for (int c = 0; c < 5; ++c) characters.push_back({{"x", 0.1 + 0.1 * c}, {"y", y}, {"width", 0.1}, {"height", 0.03}});
        boxed.push_back(line("の本の川の", 0.1, y, 0.5, 0.03, {{"characters", characters}}));
        plain.push_back(line("の本の川の", 0.1, y, 0.5, 0.03));
    }
    Json pages = Json::array({page(3, boxed), page(1, plain), page(2, Json::array({line("柱の", 0.1, 0.95, 0.5, 0.03)}))});
    const DoclingLocalSearchIndex index(enrichedDocument(pages));
    const auto results = index.search("の", SearchScope::all);
    const auto full = index.searchByScanning("の", SearchScope::all);
    ASSERT_EQ(results.size(), full.size());
    ASSERT_EQ(results.size(), 25u);

    struct Slice {
        std::size_t begin, end, expectedSize;
    };
    // The end of a slice is cut to the number of hits, so 20 to 50 gives the last five. A slice
    // that starts at or past the end, or whose end lies before its beginning, is empty and no
    // error. The first slice takes in hits from all three pages.
    for (const Slice& s : {Slice{0, 10, 10}, Slice{10, 20, 10}, Slice{17, 19, 2}, Slice{20, 50, 5}, Slice{24, 25, 1},
                           Slice{25, 40, 0}, Slice{20, 10, 0}, Slice{0, 0, 0}}) {
        const auto part = results.hits(s.begin, s.end);
        ASSERT_EQ(part.size(), s.expectedSize) << s.begin << ".." << s.end;
        for (std::size_t k = 0; k < part.size(); ++k) {
            EXPECT_EQ(part[k], full[s.begin + k]) << s.begin + k;
            EXPECT_EQ(results.hit(s.begin + k), full[s.begin + k]) << s.begin + k;
        }
    }
    // A single hit past the end throws, unlike a slice, which is cut to fit: there is no empty hit
    // to return.
    EXPECT_THROW((void)results.hit(results.size()), std::out_of_range);
    EXPECT_TRUE(index.search("存在", SearchScope::all).hits(0, 50).empty());
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// What an index holds, item by item and entry by entry, to compare two.
// The type of what building the index from `bytes` throws, parsed as a tree
// first or read straight from the bytes; nothing when it builds.
std::optional<std::string> failureReading(const std::string& bytes, bool asTree) {
    try {
        if (asTree)
            DoclingLocalSearchIndex(DoclingLocalSearchIndex::ParsedDocument{json::parse(bytes)});
        else
            DoclingLocalSearchIndex index(bytes);
    } catch (const std::exception& e) {
        // The exception is caught by reference, so typeid gives the type that was thrown and not
        // std::exception. The name differs between compilers, so it serves to compare two failures
        // within one run and not to be written into a test.
        return typeid(e).name();
    }
    return std::nullopt;
}

// Puts what an index holds into one string, so two indexes compare with a single check and a
// difference is printed. An item without character boxes is written as null and not as an empty
// list, which keeps the two cases apart.
std::string itemsOf(const DoclingLocalSearchIndex& index) {
    Json out = Json::array();
    for (const auto& item : index.items()) {
        Json rects = Json::array();
        if (item.characterRects)
            for (const auto& r : *item.characterRects) rects.push_back({r.x, r.y, r.width, r.height});
        out.push_back({item.ordinal, item.reference, item.text, item.pageNumber,
                       Json{item.rect.x, item.rect.y, item.rect.width, item.rect.height}, json::rawValue(item.role),
                       item.heading ? Json(*item.heading) : Json(), item.characterRects ? rects : Json(),
                       item.verticalPageAspect ? Json(*item.verticalPageAspect) : Json(), item.hasExactCharacterGeometry});
    }
    // Of an entry's vector only the length goes in, so two entries whose vectors differ in their
    // values look the same here.
    for (const auto& entry : index.semanticEntries())
        out.push_back({entry.text, entry.heading ? Json(*entry.heading) : Json(), entry.itemIndices, entry.vector.size()});
    return out.dump();
}

// A page's chunks cut at the headings of the sections that start on it give
// each line the heading of the chunk that holds it (a blank line counted in
// the page's line numbers); a chunk without line numbers gives its heading
// to its whole page.
TEST(DoclingLocalSearchIndex, EachLineCarriesTheHeadingOfTheChunkThatHoldsIt) {
    const Json ocrPages = Json::array(
        {page(1, {line("前の章の続き", 0.1, 0.9, 0.5, 0.03), line("第2章 田", 0.1, 0.8, 0.5, 0.03),
                  line("本文", 0.1, 0.7, 0.5, 0.03), line(" ", 0.1, 0.6, 0.5, 0.03), line("2.1 節", 0.1, 0.5, 0.5, 0.03),
                  line("節の本文", 0.1, 0.4, 0.5, 0.03)}),
         page(2, {line("次の頁", 0.1, 0.9, 0.5, 0.03)})});
    // The first and last line both belong to the chunk and are counted from zero, so 1 to 3 covers
    // three lines, the blank one among them.
    const auto chunk = [](const char* heading, int page, int first, int last) {
        return Json{{"text", "t"}, {"heading", heading}, {"pages", {page}}, {"line_start", first}, {"line_end", last}};
    };
    const Json chunks = Json::array({chunk("第1章 川", 1, 0, 0), chunk("第2章 田", 1, 1, 3), chunk("2.1 節", 1, 4, 5),
                                     Json{{"text", "t"}, {"heading", "第3章 山"}, {"pages", {2}}}});
    const auto bytes = enrichedDocument(ocrPages, chunks);
    // The same expectation is run on the index read from bytes and on the one made from the parsed
    // tree, as each has to work out the headings.
    for (const auto& index : {DoclingLocalSearchIndex(bytes),
                              DoclingLocalSearchIndex(DoclingLocalSearchIndex::ParsedDocument{json::parse(bytes)})}) {
        std::vector<std::pair<std::string, std::string>> headings;
        for (const auto& item : index.items()) headings.emplace_back(item.text, item.heading.value_or(""));
        EXPECT_EQ(headings, (std::vector<std::pair<std::string, std::string>>{{"前の章の続き", "第1章 川"},
                                                                              {"第2章 田", "第2章 田"},
                                                                              {"本文", "第2章 田"},
                                                                              {"2.1 節", "2.1 節"},
                                                                              {"節の本文", "2.1 節"},
                                                                              {"次の頁", "第3章 山"}}));
    }
}

// The index read straight from the document's bytes (the recognised pages
// never made a tree) holds what the index of the parsed tree holds, for
// real documents and for enrichments with every oddity the reading of the
// lines looks at; damaged bytes fail as they did.
TEST(DoclingLocalSearchIndex, TheIndexReadFromTheBytesIsTheIndexOfTheParsedDocument) {
    std::vector<std::pair<std::string, std::string>> documents;
    for (const char* name : {"2305.03393v1-pg9.json", "multi_page.json", "normal_4pages.json",
                             "ocr_test.ocrmac.full_page.json", "redp5110_sampled.json"})
        documents.emplace_back(name, realDocument(name));
    Json boxes = Json::array();
    for (int i = 0; i < 3; ++i) boxes.push_back({{"x", 0.1 + 0.1 * i}, {"y", 0.5}, {"width", 0.1}, {"height", 0.03}});
    Json odd = boxes;
    odd[1] = {{"x", "0.2"}, {"y", 0.5}, {"width", 0.1}, {"height", 0.03}};  // a box of the wrong kind
    const Json vertical{{"writingMode", "vertical"}, {"characters", boxes}};
    // Page numbers come absent, as a fraction, as text and far too large for an integer; lines
    // come as a number, as an empty object and with a null width; the array ends with a null page
    // and an empty one. No particular reading is demanded of these here, just the same one from
    // both ways of building.
    const Json ocrPages = Json::array(
        {Json{{"lines", {line("柱の文字", 0.3, 0.93, 0.4, 0.03), line("本文", 0.3, 0.5, 0.2, 0.03, {{"role", "unknown"}})}}},
         page(2, {line("欄外", 0.0, 0.5, 0.05, 0.2, {{"role", "margin"}}), line("abc", 0.1, 0.5, 0.3, 0.03, {{"characters", boxes}})}),
         page(2, {line("   ", 0.1, 0.1, 0.1, 0.1), line("xyz", 0.1, 0.5, 0.3, 0.03, {{"characters", odd}})}),
         Json{{"pageNumber", 2.7}, {"lines", {line("縦書", 0.5, 0.2, 0.04, 0.3, vertical)}}},
         Json{{"pageNumber", "4"}, {"lines", {line("番号は文字", 0.1, 0.5, 0.3, 0.03)}}},
         Json{{"pageNumber", 1e300}, {"lines", {line("大きすぎる", 0.1, 0.5, 0.3, 0.03)}}},
         Json{{"pageNumber", 7}, {"lines", {line("境界", -0.5, 0.98, 2, 0.1, {{"geometrySource", "pdf_text_layer"}}), Json(3),
                                            Json::object(), line("幅なし", 0.1, 0.5, 0.3, 0.03, {{"width", nullptr}})}}},
         Json(nullptr), Json::object()});
    const Json chunks = Json::array({{{"heading", "第一章"}, {"item_refs", {"#/body/meta/tomelet__enrichment/apple_ocr_pages/1/lines/1"}}, {"text", "abc"}},
                                     {{"heading", "第二章"}, {"pages", {7, 2.0}}},
                                     {{"text", "見出しなし"}, {"pages", {1}}}});
    documents.emplace_back("enriched", enrichedDocument(ocrPages, chunks));
    // No line to read: the text items serve.
    Json text{{"text", "本文の項目"}, {"label", "page_header"}};
    // The single OCR page of this document holds a blank line, which counts as no line, so the
    // item has to come from this element.
    text["prov"] = Json::array({Json{{"page_no", 1}, {"bbox", {{"l", 10}, {"t", 700}, {"r", 300}, {"b", 650}}}}});
    const Json texts = Json::array({text});
    documents.emplace_back("text items", enrichedDocument(Json::array({page(1, {line(" ", 0, 0, 1, 1)})}), chunks, texts));
    // Keys met twice (the last is the one read), members of the wrong kind.
    const auto base = enrichedDocument(Json::array({page(1, {line("一つ目", 0.1, 0.5, 0.3, 0.03)})}));
    // The text put in front brings its own opening brace, so the one of `base` is cut off. The
    // first "pages" gives a size of 100 by 100 and the later one from `base` gives 600 by 800;
    // taking the wrong one would change what depends on the page's size.
    documents.emplace_back("keys twice", R"({"pages":{"1":{"size":{"width":100,"height":100}}},)" + base.substr(1));
    documents.emplace_back("lines twice",
                           R"({"schema_name":"DoclingDocument","pages":{"1":{"size":{"width":600,"height":800}}},"body":{"meta":{"tomelet__enrichment":{"apple_ocr_pages":[{"pageNumber":1,"lines":[{"text":"前","x":0,"y":0,"width":1,"height":1}],"lines":[{"text":"後","text":"最後","x":0,"y":0,"width":1,"height":1,"x":0.5}]}]}}}})");
    documents.emplace_back("enrichment not an object",
                           R"({"schema_name":"DoclingDocument","body":{"meta":{"tomelet__enrichment":[1]}},"texts":[]})");
    documents.emplace_back("pages not an object",
                           R"({"schema_name":"DoclingDocument","pages":[],"body":{"meta":{"tomelet__enrichment":{"apple_ocr_pages":[{"lines":[{"text":"川","x":0,"y":0,"width":1,"height":1}]}]}}}})");
    // JSON allows a minus sign before zero, and a reader may take it for an integer or for a
    // floating-point number. It stands here both as a page number and as a coordinate.
    documents.emplace_back("negative zero", R"({"schema_name":"DoclingDocument","body":{"meta":{"tomelet__enrichment":{"apple_ocr_pages":[{"pageNumber":-0,"lines":[{"text":"川","x":-0,"y":0,"width":1,"height":1}]}]}}}})");
    for (const auto& [name, bytes] : documents) {
        const DoclingLocalSearchIndex fromBytes(bytes);
        const DoclingLocalSearchIndex fromTree(DoclingLocalSearchIndex::ParsedDocument{json::parse(bytes)});
        EXPECT_EQ(itemsOf(fromBytes), itemsOf(fromTree)) << name;
        // One document is expected to have no items, as its enrichment is an array and its list of
        // texts is empty. For the others this makes sure that two empty indexes aren't what is
        // found equal.
        EXPECT_EQ(fromBytes.items().empty(), name == "enrichment not an object") << name;
        for (const char* query : {"川", "abc", "章", "本文"})
            EXPECT_EQ(fromBytes.search(query, SearchScope::all).all(), fromTree.search(query, SearchScope::all).all())
                << name << " " << query;
    }

    const auto& whole = documents.back().second;
    // The damage is a cut that loses the closing braces, a bracket after the end, a broken
    // literal, and 2 to the power 64, one more than an unsigned 64-bit integer can hold. The last
    // two stand in a member the index has no use for, so skipped parts are covered too.
    for (const auto& damaged : {whole.substr(0, whole.size() - 3), whole + "]", std::string("{\"schema_name\":\"DoclingDocument\",\"x\":tru}"),
                                std::string("{\"schema_name\":\"DoclingDocument\",\"x\":18446744073709551616}")}) {
        const auto before = failureReading(damaged, true), now = failureReading(damaged, false);
        EXPECT_EQ(now, before) << damaged;
    }
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// A large book's recognised pages are read in runs of pages at once: what
// the index holds is what it holds of the parsed tree wherever the runs are
// cut, whatever space stands between the pages, and whichever of two equal
// keys the tree reads; bytes damaged between two runs or inside one fail as
// the tree's parse fails.
TEST(DoclingLocalSearchIndex, ABookReadInRunsOfPagesIsReadAsAWhole) {
    // Pages 1-300, each a line of its own text, written with `space` around
    // the commas between them.
    auto pages = [](int count, const std::string& space, const std::string& word = "川") {
        // `space` goes before and after each comma and inside both brackets. Each seventh page has
        // a header line, so the roles also show whether a page was read at its right place.
        std::string out = "[" + space;
        for (int n = 1; n <= count; ++n) {
            if (n > 1) out += space + "," + space;
            out += json::write(page(n, {line(word + std::to_string(n), 0.1, 0.5, 0.3, 0.03,
                                             {{"characters", Json::array()}, {"role", n % 7 ? "body" : "header"}})}));
        }
        return out + space + "]";
    };
    // Leaves the document open after the page sizes, so that a body, or two of them, can be added
    // as text. Building these documents as a tree would not do, since a tree holds a key once.
    const std::string head = R"({"schema_name":"DoclingDocument","pages":{"1":{"size":{"width":600,"height":800}}},)";
    auto enriched = [&](const std::string& members) {
        return head + R"("body":{"meta":{"tomelet__enrichment":{)" + members + "}}}}";
    };
    // A line nested `depth` deep in the document: the whole is read by one
    // DOM as deep as 64, and past that the codec's way.
    auto nested = [&](int depth) {
        // The line stands eight deep (the document, its body, meta,
        // enrichment, the pages, a page, its lines, the line).
        const int extra = depth - 8;
        // A depth of 64 gives 56 nested arrays and 65 gives 57, on either side of the limit. The
        // page that holds them is inserted at position 1, straight after the opening bracket,
        // which is right only because the pages are written without space.
        std::string deep = std::string(static_cast<std::size_t>(extra), '[') + std::string(static_cast<std::size_t>(extra), ']');
        return enriched(R"("apple_ocr_pages":)" + pages(150, "").insert(1, R"({"pageNumber":0,"lines":[{"text":"深い","x":0,"y":0,"width":1,"height":1,"deep":)" + deep + "}]},"));
    };
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"no space", enriched(R"("apple_ocr_pages":)" + pages(300, ""))},
        {"space between the pages", enriched(R"("apple_ocr_pages" :)" + pages(300, " \n\t\r "))},
        {"a few pages", enriched(R"("apple_ocr_pages":)" + pages(3, " "))},
        // Brackets in the texts, alone and among escapes, are no nesting.
        {"brackets in the texts", enriched(R"("apple_ocr_pages":)" + pages(300, "", "川]}]}[{ "))},
        {"brackets and escapes in the texts",
         enriched(R"("apple_ocr_pages":)" + pages(300, " ", "川\"]}\\\"{\\"))},
        {"no pages", enriched(R"("apple_ocr_pages":[ ])")},
        {"the pages twice, the last read",
         enriched(R"("apple_ocr_pages":)" + pages(300, "") + R"(,"apple_ocr_pages":)" + pages(200, " ", "山"))},
        {"the pages twice, the short one last",
         enriched(R"("apple_ocr_pages":)" + pages(300, "") + R"(,"apple_ocr_pages":)" + pages(2, "", "山"))},
        {"the last pages not an array", enriched(R"("apple_ocr_pages":)" + pages(300, "") + R"(,"apple_ocr_pages":{})")},
        {"an escaped key", enriched(R"("apple\u005focr_pages":)" + pages(300, ""))},
        {"the body twice", head + R"("body":{"meta":{"tomelet__enrichment":{"apple_ocr_pages":)" + pages(300, "") +
                               R"(}}},"body":{"meta":{"tomelet__enrichment":{"apple_ocr_pages":)" + pages(130, "", "山") +
                               "}}}}"},
        {"the enrichment twice, the last without pages",
         head + R"("body":{"meta":{"tomelet__enrichment":{"apple_ocr_pages":)" + pages(300, "") +
             R"(},"tomelet__enrichment":{"semantic_chunks":[]}}}})"},
        {"64 deep", nested(64)},
        {"65 deep", nested(65)},
    };
    for (const auto& [name, bytes] : documents) {
        const DoclingLocalSearchIndex fromBytes(bytes);
        const DoclingLocalSearchIndex fromTree(DoclingLocalSearchIndex::ParsedDocument{json::parse(bytes)});
        EXPECT_EQ(itemsOf(fromBytes), itemsOf(fromTree)) << name;
        // With 300 pages in four runs of 75, page 150 ends the second run and page 151 starts the
        // third, so these two queries look at both sides of a cut. "山" is found where the later of
        // two equal keys was read.
        for (const char* query : {"川", "山", "川150", "川151", "深い"})
            EXPECT_EQ(fromBytes.search(query, SearchScope::all).all(), fromTree.search(query, SearchScope::all).all())
                << name << " " << query;
    }
    // Agreement alone would not show pages lost in both ways of reading, so the count is checked
    // against the 300 pages written.
    EXPECT_EQ(DoclingLocalSearchIndex(documents[0].second).items().size(), 300u);

    const auto& whole = documents[0].second;
    // Where the second run starts: the 76th page of 300 in four runs (a
    // page holds one line: the pages' only "},{" is between them).
    const auto text = whole.find("\"川76\"");
    ASSERT_NE(text, std::string::npos);
    // Goes back from the text to the last "},{" before it and then two characters on, to the brace
    // that opens page 76. The comma between the pages is therefore at boundary - 1.
    const auto boundary = whole.rfind("},{", text) + 2;
    std::string noComma = whole, lostByte = whole, strayBracket = whole;
    noComma.erase(boundary - 1, 1);
    // The byte 0xFF doesn't occur in UTF-8. It is put a little way past the boundary, so the
    // damage lies inside a run and not at its edge.
    lostByte[boundary + 200] = '\xff';
    // The stray bracket closes the array of pages just where one run ends and the next begins.
    // What follows it no longer belongs to an array, although the page texts themselves are whole.
    strayBracket.insert(boundary, "]");
    for (const auto& damaged : {noComma, lostByte, strayBracket, whole.substr(0, boundary + 10), whole.substr(0, whole.size() - 5)}) {
        const auto before = failureReading(damaged, true), now = failureReading(damaged, false);
        // Here the tree's parse must fail, not just agree with the other reading, so that two
        // successful builds can't pass as the same failure.
        EXPECT_TRUE(before.has_value()) << damaged.size();
        EXPECT_EQ(now, before) << damaged.size();
    }
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// A large book's items are folded in parts at once: its index finds what a
// scan of its lines finds, hits across the items of different parts among
// them, with the highlight boxes of lines whose boxes repeat.
TEST(DoclingLocalSearchIndex, ALargeBookFoldedInPartsFindsWhatAScanFinds) {
    const std::vector<std::string> words = {"海辺の町", "ｶﾀｶﾅ", "第３章", "研究", "ＡＢＣ川", "㍻"};
    Json ocrPages = Json::array();
    std::size_t lines = 0;
    for (int n = 1; n <= 300; ++n) {
        Json pageLines = Json::array();
        for (int l = 0; l < 30; ++l, ++lines) {
            const auto& word = words[(static_cast<std::size_t>(n) * 31 + static_cast<std::size_t>(l)) % words.size()];
            const std::string text = word + "の" + std::to_string(l % 4);
            Json boxes = Json::array();
            // Boxes repeat after three characters, so the fourth character of a text is
            // highlighted in the same place as the first.
            for (std::size_t c = 0; c < text::graphemeCount(text); ++c)
                boxes.push_back({{"x", 0.1 + 0.02 * static_cast<double>(c % 3)}, {"y", 0.02 * l}, {"width", 0.02}, {"height", 0.02}});
            Json extra{{"characters", boxes}};
            // Each fifth page is vertical. Of these only page 5 has a size in the document, so
            // both vertical lines with a known page aspect and ones without are folded and
            // searched.
            if (n % 5 == 0) extra["writingMode"] = "vertical";
            pageLines.push_back(line(text, 0.1, 0.02 * l, 0.3, 0.02, extra));
        }
        ocrPages.push_back(page(n, pageLines));
    }
    const DoclingLocalSearchIndex index(enrichedDocument(ocrPages));
    // 300 pages of 30 lines make 9000 items. A lower count would mean that lines were dropped and
    // that the comparison below runs on less text than intended.
    ASSERT_EQ(index.items().size(), lines);
    for (const char* query : {"の", "海辺", "の0海辺", "究の", "ABC", "平成", "川の3"}) {
        const auto found = index.search(query, SearchScope::all).all();
        EXPECT_EQ(found, index.searchByScanning(query, SearchScope::all)) << query;
        // Each query is known to occur in the text, some only after folding: "ABC" in the
        // full-width letters and "平成" in "㍻". An empty result on both sides would be equal and
        // still wrong.
        EXPECT_FALSE(found.empty()) << query;
    }
}

} // namespace
} // namespace tomelet
