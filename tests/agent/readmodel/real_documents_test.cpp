// Every real DoclingDocument of tests/data/docling goes through every
// projection, and randomly damaged documents never make one fail.
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/page_markdown.h"
#include "agent/readmodel/search_projection.h"
#include "agent/readmodel/section_projection.h"
#include "platform/core/worker_pool.h"
#include "readmodel_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace tomelet {
namespace {

using namespace readmodeltest;
namespace P = TomeletDoclingProjection;
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs every projection; returns the all-pages Markdown.
std::string projectEverything(const Json& root) {
    const auto count = P::pageCount(root);
    const auto markdown = P::pageMarkdown("book", root, std::nullopt);
    // Single pages are rendered for at most the first 50, which bounds the work when a document
    // reports a huge count: 400 stops at 50, and a count of zero or less skips the loop.
    for (std::int64_t page = 1; page <= std::min<std::int64_t>(count, 50); ++page) {
        P::pageMarkdown("book", root, PageSet{page});
    }
    // The results from here on are dropped; these calls are made to show that they return without
    // throwing.
    P::figures(root);
    P::sections(root);
    P::bookStructure(root, "Title", count);
    P::search("book", "Title", root, "the table", std::nullopt, "all", 100);
    P::sectionMatches(root, "the");
    return markdown;
}

TEST(RealDocuments, EveryDocumentProjects) {
    std::size_t documents = 0;
    for (const auto& entry : fs::directory_iterator(testing::testDataPath("docling"))) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++documents;
        const Json root = P::parseDocument(readFile(entry.path()));
        const auto markdown = projectEverything(root);
        // Both at() and get() throw on a missing or non-string name, so every JSON file in the
        // folder needs one. The heading checked below is built from it.
        const auto name = root.at("name").get<std::string>();
        EXPECT_TRUE(markdown.starts_with("<!-- tomelet book=book pages=all -->\n# " + name + "\n")) << markdown;
        // Each body text's page opens with a marker, and each table is written.
        for (const auto& item : P::bodyTexts(root)) {
            EXPECT_NE(markdown.find("\n## Page " + std::to_string(item.page) + "\n"), std::string::npos);
        }
        const auto tables = P::tables(root);
        for (const auto& table : tables) EXPECT_NE(markdown.find(table.markdown), std::string::npos);
        // A word of the first body text finds a hit on its page.
        const auto texts = P::bodyTexts(root);
        if (!texts.empty()) {
            // The whole first text is the query, and the kind "text" keeps figures out. A text
            // that contains the full query outscores partial matches, so the best hit has to lie
            // on that text's page.
            const auto hits = P::search("book", name, root, texts.front().text, std::nullopt, "text", 100);
            ASSERT_FALSE(hits.empty());
            EXPECT_EQ(hits.front().pageNumber, texts.front().page);
        }
    }
    // Without a lower bound the test would pass on an empty folder, since the loop would then
    // check nothing.
    EXPECT_GE(documents, 9u);
}

TEST(RealDocuments, TablesOfARealDocument) {
    const Json root = P::parseDocument(readFile(testing::testDataPath("docling/2305.03393v1-pg9.json")));
    const auto tables = P::tables(root);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].page, 1);
    EXPECT_TRUE(tables[0].markdown.starts_with("| "));
    // The separator has to follow a line break, which shows that a header row was written above
    // it.
    EXPECT_NE(tables[0].markdown.find("\n| --- |"), std::string::npos);
}

// A rich document of the application's own kind: chunks, section groups,
// figure blocks and annotations, a stored structure.
Json richDocument() {
    Json root = document({{"name", "Rich"}, {"pages", {{"1", Json::object()}, {"2", Json::object()}}}});
    // The two chunks point to the section ids s1 and s2 of the groups below. The second one lists
    // its pages out of order, 2 before 1.
    enrichment(root) = {{"schema_version", "tomelet.docling-enrichment.v1"},
                        {"semantic_chunks", {chunk("alpha beta", {1}, {{"section_id", "s1"}, {"heading", "H"}}),
                                             chunk("gamma", {2, 1}, {{"section_id", "s2"}})}},
                        {"unmatched_figures", {{{"id", "u"}, {"pageNumber", 2}}}},
                        {"structure", {{"title", "S"}, {"notes", {"n"}}, {"sections", {{{"id", "x"}, {"title", "X"}, {"level", 1}, {"startPage", 1}, {"endPage", 2}}}}}}};
    root["texts"] = {textItem("body one", 1), textItem("body two", 2)};
    // The groups form a two-level tree linked both ways: group 0 names group 1 as its child, and
    // group 1 names group 0 as its parent. The body refers to group 0 alone, so s2 is reached
    // through s1.
    root["groups"] = {{{"self_ref", "#/groups/0"}, {"children", {{{"$ref", "#/groups/1"}}}},
                       {"meta", {{"tomelet__section", {{"id", "s1"}, {"level", 1}, {"start_page", 1}}}}}},
                      {{"self_ref", "#/groups/1"}, {"parent", {{"$ref", "#/groups/0"}}},
                       {"meta", {{"tomelet__section", {{"id", "s2"}, {"level", 2}, {"start_page", 2}, {"title", "Two"}}}}}}};
    root["body"]["children"] = {{{"$ref", "#/groups/0"}}};
    // One picture describes a figure twice, as "f" in its meta and as "g" in an annotation, so
    // that both places are read.
    root["pictures"] = {{{"prov", prov(1)}, {"meta", {{"tomelet__figure", {{"id", "f"}, {"title", "F"}}}}},
                         {"annotations", {{{"kind", "description"}, {"text", "d"}},
                                          {{"kind", "misc"}, {"content", {{"namespace", "tomelet.figure.v1"}, {"figure_id", "g"}}}}}}}};
    const Json cell = {{"start_row_offset_idx", 0}, {"start_col_offset_idx", 0}, {"text", "c"}};
    // The explicit Json::array keeps the single cell inside an array. A brace list around one Json
    // value can be taken as a copy of that value instead.
    const Json data = {{"num_rows", 1}, {"num_cols", 1}, {"table_cells", Json::array({cell})}};
    root["tables"] = Json::array({Json{{"prov", prov(2)}, {"data", data}}});
    return root;
}

// Every value reachable in the tree, by pointer, in document order.
void collect(Json& value, std::vector<Json*>& out) {
    // A parent is stored before its children, so the root is always entry 0. The pointers stay
    // valid only while the tree is unchanged: replacing a node destroys everything below it.
    out.push_back(&value);
    if (value.is_structured()) {
        for (auto& child : value) collect(child, out);
    }
}

TEST(RealDocuments, DamagedDocumentsNeverFail) {
    // The values cover each JSON type and the edges of number conversion: 18446744073709551615
    // does not fit a signed 64-bit integer, 1e300 fits no integer type, and 3.5 has a fraction.
    const std::vector<Json> replacements = {nullptr, true, -1, 0, 3.5, 1e300, "", "x", Json::array(), Json::object(),
                                            Json::array({1, "a"}), 9223372036854775807LL, 18446744073709551615ULL};
    std::vector<Json> sources = {richDocument(),
                                 P::parseDocument(readFile(testing::testDataPath("docling/2305.03393v1-pg9.json")))};
    // Undamaged, the rich document reaches every reader.
    const Json& rich = sources[0];
    // These checks guard the fixture itself. If a reader found nothing in the undamaged document,
    // the damage rounds below would pass without exercising it.
    EXPECT_EQ(P::figures(rich).size(), 1u);
    EXPECT_EQ(P::sections(rich).size(), 2u);
    // The stored structure wins over the title passed in, so "S" comes back and not "T".
    EXPECT_EQ(P::bookStructure(rich, "T", 2)->title, "S");
    EXPECT_EQ(P::tables(rich).size(), 1u);
    EXPECT_EQ(P::sectionMatches(rich, "gamma").size(), 1u);
    EXPECT_EQ(P::search("b", "T", rich, "alpha", std::nullopt, "all", 5).size(), 1u);
    // The fixed seed repeats the same damage on each run with the same standard library. All
    // rounds draw from this one generator, so replaying round 120 means running the rounds before
    // it too.
    std::mt19937 random(2024);
    for (int round = 0; round < 300; ++round) {
        // Each round damages a fresh copy. Even rounds take the rich document and odd rounds the
        // one read from disk, 150 rounds each.
        Json root = sources[static_cast<std::size_t>(round) % sources.size()];
        for (int damage = 0; damage < 4; ++damage) {
            // The list is rebuilt for each damage because the previous replacement may have freed
            // nodes it pointed to.
            std::vector<Json*> nodes;
            collect(root, nodes);
            // Drawing from 1 spares the root. Replacing a value keeps its key, so the root never
            // loses its children and the range 1 to size - 1 is never empty.
            auto* node = nodes[std::uniform_int_distribution<std::size_t>(1, nodes.size() - 1)(random)];
            *node = replacements[std::uniform_int_distribution<std::size_t>(0, replacements.size() - 1)(random)];
        }
        SCOPED_TRACE(round);
        EXPECT_NO_THROW(projectEverything(root));
    }
}

// The projections share nothing: the same parsed document read from several
// threads at once gives each the answer one thread gets.
TEST(RealDocuments, ConcurrentReadersOfOneDocumentAgree) {
    const Json root = richDocument();
    const auto expected = projectEverything(root);
    const auto expectedHits = P::search("b", "T", root, "alpha gamma", std::nullopt, "all", 10);
    const auto expectedChapters = P::sectionRange(root, std::nullopt, std::nullopt, "1");
    // With 24 tasks on a pool of 3, the workers have many chances to read the same document at the
    // same time.
    WorkerPool pool(3);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 24; ++i) {
        // The task borrows root and the expected values by reference and returns a bool, so the
        // verdict is reported on the test's own thread.
        results.push_back(pool.submit([&] {
            return projectEverything(root) == expected &&
                   P::search("b", "T", root, "alpha gamma", std::nullopt, "all", 10) == expectedHits &&
                   P::sectionRange(root, std::nullopt, std::nullopt, "1") == expectedChapters;
        }));
    }
    // Waiting on every future here also keeps the borrowed locals alive until the tasks are done
    // with them.
    for (auto& result : results) EXPECT_TRUE(result.get());
}

} // namespace
} // namespace tomelet
