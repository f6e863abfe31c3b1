/*
 * Reads figures out of Docling documents and checks their choice, order and fields. Figures come
 * from the tomelet__figure blocks of pictures and tables; when there are none and the enrichment
 * isn't v2, they come from annotations and the enrichment's unmatched figures. The remaining tests
 * cover grouping by id, the JSON form and the searchable text of a single figure. Documents are
 * built in memory and edited between checks, so the order of the edits within a test matters.
 */
#include "agent/readmodel/figure_projection.h"
#include "model/json_writer.h"
#include "readmodel_test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using namespace readmodeltest;
namespace P = TomeletDoclingProjection;

// Gives the value of an item's meta key; the page usually comes from the prov beside it, which the
// block doesn't hold.
Json figureBlock(Json fields) { return {{"tomelet__figure", std::move(fields)}}; }

// Keeps the order of the list, so one comparison checks which figures were found and how they were
// sorted.
std::vector<std::string> ids(const std::vector<TomeletAgentFigure>& figures) {
    std::vector<std::string> out;
    for (const auto& f : figures) out.push_back(f.id);
    return out;
}

// Adds the namespace that marks a figure annotation; an empty argument leaves content with nothing
// else in it.
Json figureAnnotation(Json content) {
    content["namespace"] = "tomelet.figure.v1";
    return {{"kind", "misc"}, {"content", std::move(content)}};
}

TEST(FigureProjection, ItemBlocksReadAndOrdered) {
    Json root = document();
    root["pictures"] = {
        {{"prov", prov(3)}, {"meta", figureBlock({{"id", "b"}})}},
        // No page_number in the block: the first prov page.
        {{"prov", prov(1)}, {"self_ref", "#/pictures/1"}, {"meta", figureBlock({{"id", "z"}, {"title", "Zed"}})}},
        {{"meta", figureBlock({{"id", "a"}, {"page_number", 3}, {"confidence", 1}})}},
        // Docling's own description stands in for a missing one.
        {{"prov", prov(12)}, {"meta", {{"tomelet__figure", {{"id", "d"}}}, {"description", {{"text", "Docling says"}}}}}},
        // Neither page nor id: skipped.
        {{"meta", figureBlock({{"id", "nopage"}})}},
        {{"prov", prov(1)}, {"meta", figureBlock({{"title", "no id"}})}},
    };
    root["tables"] = {
        {{"prov", prov(2)},
         {"meta", figureBlock({{"id", "t"}})},
         {"data",
          {{"table_cells",
            {{{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"text", "a|b"}},
             {{"start_row_offset_idx", 1}, {"start_col_offset_idx", 0}, {"text", "x"}},
             {{"start_row_offset_idx", 2}, {"start_col_offset_idx", 0}, {"text", "y"}}}}}}},
        // The same id as a picture: the picture's is kept.
        {{"prov", prov(9)}, {"meta", figureBlock({{"id", "b"}, {"title", "table b"}})}},
    };
    const auto figures = P::figures(root);
    // Sorted by page as a number, then by id: z on 1, t on 2, a and b both on 3, d on 12. The
    // pictures list b before a, so input order would fail here.
    EXPECT_EQ(ids(figures), (std::vector<std::string>{"z", "t", "a", "b", "d"}));
    const auto& z = figures[0];
    EXPECT_EQ(z.pageNumber, 1);
    EXPECT_EQ(z.kind, "picture");
    EXPECT_EQ(z.title, "Zed");
    EXPECT_EQ(z.elementRef, "#/pictures/1");
    EXPECT_FALSE(z.table);
    const auto& t = figures[1];
    EXPECT_EQ(t.kind, "table");
    // Without a self_ref the reference is built from the collection and the item's position in it.
    EXPECT_EQ(t.elementRef, "#/tables/0");
    ASSERT_TRUE(t.table);
    // The data gives no sizes; the highest row offset 2 and column offset 0 make a grid of 3 by 1.
    EXPECT_EQ(t.table->numRows, 3);
    EXPECT_EQ(t.table->numCols, 1);
    // Figure tables keep the cells as they stand.
    EXPECT_EQ(t.table->rows, (std::vector<std::vector<std::string>>{{"a|b"}, {"x"}, {"y"}}));
    EXPECT_EQ(figures[2].elementRef, "#/pictures/2");
    // The block holds the integer 1, which is accepted as a confidence.
    EXPECT_EQ(figures[2].confidence, 1.0);
    EXPECT_EQ(figures[3].title, "");  // the picture's b, not the table's
    EXPECT_EQ(figures[3].kind, "picture");
    EXPECT_EQ(figures[4].description, "Docling says");
}

TEST(FigureProjection, AnnotationsAndUnmatchedFigures) {
    Json root = document();
    // A description belongs to the figure annotation that follows it and is used once: "A" goes to
    // the first figure and not to "second". The text 7 isn't a string, so "third" gets none. An
    // annotation of another namespace yields no figure.
    root["pictures"] = {
        {{"prov", prov(12)},
         {"annotations",
          {{{"kind", "description"}, {"text", "A"}},
           figureAnnotation({{"caption", "Cap"}}),
           figureAnnotation({{"figure_id", "second"}, {"title", "T"}, {"purpose", "P"}, {"confidence", 0.5}}),
           {{"kind", "misc"}, {"content", {{"namespace", "other.v1"}, {"figure_id", "other"}}}},
           {{"kind", "description"}, {"text", 7}},
           figureAnnotation({{"figure_id", "third"}})}}},
        {{"prov", prov(4)}, {"self_ref", "#/pictures/1"}, {"annotations", {figureAnnotation({})}}},
        // No page: its annotations are passed over.
        {{"annotations", {figureAnnotation({{"figure_id", "pageless"}})}}},
    };
    root["tables"] = {{{"prov", prov(5)}, {"annotations", {figureAnnotation({{"figure_id", "tab"}})}}}};
    enrichment(root)["unmatched_figures"] = {
        {{"id", "u1"}, {"pageNumber", 2}, {"imageSha256", "abc"}, {"number", "3"}},
        {{"id", "u2"}},  // no page: dropped
        {{"id", "u3"}, {"pageNumber", 6}, {"kind", "chart"}},
    };
    const auto fromEnrichment = P::figuresFromEnrichment(root);
    // Not sorted: pictures, then tables, then unmatched figures, on pages 12, 12, 12, 4, 5, 2, 6.
    // An annotation without figure_id takes the item's self_ref if it has one, otherwise an id
    // made from the collection, the page and a number.
    EXPECT_EQ(ids(fromEnrichment),
              (std::vector<std::string>{"pictures-12-1", "second", "third", "#/pictures/1", "tab", "u1", "u3"}));
    EXPECT_EQ(fromEnrichment[0].description, "A");
    EXPECT_EQ(fromEnrichment[0].title, "Cap");  // the caption stands in for the title
    EXPECT_EQ(fromEnrichment[1].description, std::nullopt);
    EXPECT_EQ(fromEnrichment[1].purpose, "P");
    EXPECT_EQ(fromEnrichment[2].description, std::nullopt);  // the text wasn't a string
    EXPECT_EQ(fromEnrichment[4].kind, "table");
    // An unmatched figure without a kind of its own gets this one; u3 keeps its "chart".
    EXPECT_EQ(fromEnrichment[5].kind, "figure");
    EXPECT_EQ(fromEnrichment[5].imageSha256, "abc");
    // Unmatched figures belong to no document item, so there is nothing to refer to.
    EXPECT_EQ(fromEnrichment[5].elementRef, std::nullopt);
    EXPECT_EQ(fromEnrichment[6].kind, "chart");

    // Without item blocks and without a v2 enrichment these are the figures.
    EXPECT_EQ(ids(P::figures(root)),
              (std::vector<std::string>{"u1", "#/pictures/1", "tab", "u3", "pictures-12-1", "second", "third"}));
    // A v2 document never falls back to the annotations.
    enrichment(root)["schema_version"] = "tomelet.docling-enrichment.v2";
    // Only the version changed since the check above, and the same annotations now count for
    // nothing.
    EXPECT_TRUE(P::figures(root).empty());
    // And item blocks, when there are any, are the only source.
    enrichment(root)["schema_version"] = "tomelet.docling-enrichment.v1";
    // This picture has no prov, so the page_number in the block is what places it. Its single
    // block is enough to shut out the annotations and unmatched figures.
    root["pictures"][2]["meta"] = figureBlock({{"id", "block"}, {"page_number", 1}});
    EXPECT_EQ(ids(P::figures(root)), (std::vector<std::string>{"block"}));
}

TEST(FigureProjection, MistypedCollectionsAndKeysReadAsAbsent) {
    Json root = document();
    // One element that isn't an object makes the whole array absent.
    root["pictures"] = {{{"prov", prov(1)}, {"meta", figureBlock({{"id", "a"}})}}, "oops"};
    // An id that isn't a string and a page of 2.5 each drop their figure. A mistyped title or
    // confidence only loses that field, so "ok" stays.
    root["tables"] = {{{"prov", prov(1)}, {"meta", figureBlock({{"id", 5}})}},
                      {{"prov", {{{"page_no", 2.5}}}}, {"meta", figureBlock({{"id", "frac"}})}},
                      {{"prov", prov(3)}, {"meta", figureBlock({{"id", "ok"}, {"title", false}, {"confidence", "high"}})}}};
    const auto figures = P::figures(root);
    ASSERT_EQ(ids(figures), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(figures[0].title, "");
    EXPECT_EQ(figures[0].confidence, std::nullopt);
}

TEST(FigureProjection, ById) {
    std::vector<TomeletAgentFigure> list(3);
    list[0].id = "x";
    list[1].id = "y";
    list[2].id = "x";
    list[2].title = "later";
    // Ids needn't be unique: both figures named x are kept, in list order.
    const auto byId = P::figuresById(list);
    ASSERT_EQ(byId.at("x").size(), 2u);
    EXPECT_EQ(byId.at("x")[1].title, "later");
    EXPECT_EQ(byId.at("y").size(), 1u);
}

TEST(TomeletAgentFigure, JSONLeavesAbsentOptionalsOutAndReadsBack) {
    TomeletAgentFigure minimal;
    minimal.id = "f";
    minimal.pageNumber = 2;
    minimal.kind = "picture";
    // Caption and title are written even when empty, while unset optionals leave no key.
    EXPECT_EQ(json::write(minimal.toJSON()), R"({"caption":"","id":"f","kind":"picture","pageNumber":2,"title":""})");
    EXPECT_EQ(json::decode<TomeletAgentFigure>(minimal.toJSON()), minimal);

    TomeletAgentFigure full = minimal;
    full.description = "d";
    full.purpose = "p";
    // Exact in binary, so reading it back can't differ by rounding.
    full.confidence = 0.25;
    full.imageSha256 = "00";
    full.number = "1";
    full.elementRef = "#/tables/0";
    full.table = BookFigureTable{1, 1, {{"c"}}};
    // The five keys of the minimal figure plus the seven optionals set above.
    EXPECT_EQ(full.toJSON().size(), 12u);
    EXPECT_EQ(json::decode<TomeletAgentFigure>(full.toJSON()), full);
    // Guards the two round trips: an equality that ignored the optionals would pass them without
    // proving anything.
    EXPECT_NE(json::decode<TomeletAgentFigure>(full.toJSON()), minimal);
}

TEST(TomeletAgentFigure, SearchableText) {
    TomeletAgentFigure f;
    f.caption = "cap";
    EXPECT_EQ(f.searchableText(), "\ncap");  // an empty title still leads
    f.title = "T";
    f.purpose = "why";
    // The absent description leaves no empty line between caption and purpose.
    EXPECT_EQ(f.searchableText(), "T\ncap\nwhy");
    f.description = "what";
    // The order is fixed by the method, not by when a field was set: the description goes before
    // the purpose.
    EXPECT_EQ(f.searchableText(), "T\ncap\nwhat\nwhy");
}

} // namespace
} // namespace tomelet
