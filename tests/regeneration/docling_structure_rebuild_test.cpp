// The structure analysed again for a stored book: the development backend,
// the real document processor and a structure analyzer that answers from a
// script.
#include "agent/regeneration/docling_structure_rebuild.h"

#include "analysis/book_structure_evidence.h"
#include "diagnostics/dry_run_book_directory.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include "stored_book_fixture.h"

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Records what it is asked and answers with the same two chapters whatever the evidence says. A
// test can thus check the input the rebuild collected separately from what it does with the
// answer.
class ScriptedStructure final : public analysis::BookStructureAnalyzing {
public:
    // Holds a copy of the evidence for each call, so its size is also the number of calls.
    std::vector<analysis::BookStructureEvidence> evidence;

    BookStructureDocument analyze(const analysis::BookStructureEvidence& given, std::stop_token) override {
        evidence.push_back(given);
        BookStructureDocument structure;
        structure.schemaVersion = BookStructureDocument::kSchemaVersion;
        structure.title = given.title;
        structure.language = "ja";
        // Passed through from the evidence, so the page count of the new structure is the one the
        // rebuild worked out and not a scripted value.
        structure.pageCount = given.pageCount;
        structure.sections = {BookSection{"s1", std::nullopt, 1, "第1章 川の成り立ち", 2, 3, {}, {}, 0.9, "目次"},
                              BookSection{"s2", std::nullopt, 1, "第2章 水と田んぼ", 4, 8, {}, {}, 0.9, "目次"}};
        return structure;
    }
};

class DoclingStructureRebuildTest : public testing::StoredBookTest {
protected:
    // Shared with each rebuild the test creates, so the recorded evidence can still be read after
    // the run is over.
    std::shared_ptr<ScriptedStructure> analyzer = std::make_shared<ScriptedStructure>();
    DoclingStructureRebuild rebuild() { return DoclingStructureRebuild(api, docling, analyzer, seams()); }
    fs::path out() const { return folder / "out"; }
};

// A book without stored layouts gets its evidence from the OCR pages and the
// Docling elements; the dry run writes its six files, the new structure,
// an empty layout list and the stored failures, and uploads nothing.
TEST_F(DoclingStructureRebuildTest, ADryRunWritesTheStructureAndItsInputAndKeepsStoredFailures) {
    auto enrichment = storedEnrichment();
    // The member is removed, not emptied, so the empty list expected in the written enrichment has
    // to come from the rebuild.
    enrichment.erase("page_layouts");
    // Kept in a variable of its own so the written enrichment can be compared with it value for
    // value.
    const Json failures = Json::array({{{"page", 2}, {"reason", "quota"}, {"model", "m"}, {"provider", "p"},
                                        {"reasoningEffort", "low"}}});
    enrichment["page_layout_failures"] = failures;
    // Deliberately lower than the book's eight OCR pages. If both counts agreed, the check on the
    // evidence could not tell which of them was used.
    enrichment["structure"]["pageCount"] = 3;
    storeEnrichment(enrichment);

    const auto result = offMainActor([&] { return rebuild().run(book.id, out(), progress); });
    const fs::path folder = dryRunBookDirectory(out(), book.id);
    EXPECT_EQ(result.outputDirectory, folder);
    for (const char* name :
         {"base.json", "enrichment.json", "document.json", "pipeline.json", "structure.json", "structure-input.json"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
    // The structure rebuild writes its own set of files, and this one belongs to the page
    // relayout's dry run.
    EXPECT_FALSE(fs::exists(folder / "materialization.json"));
    for (const auto& request : bookRequests()) EXPECT_NE(request, "bundle");

    // Stops the test unless there was exactly one call, since the next line takes the first
    // element.
    ASSERT_EQ(analyzer->evidence.size(), 1u);
    const auto& evidence = analyzer->evidence[0];
    EXPECT_EQ(evidence.pageCount, 8) << "the highest OCR page wins over the stored page count";
    // The stored layouts were removed above, so these headings must have come from the remaining
    // sources.
    EXPECT_GT(evidence.headings.size(), 0u);
    EXPECT_EQ(result.headings, static_cast<std::int64_t>(evidence.headings.size()));
    EXPECT_EQ(result.tableOfContentsPages, static_cast<std::int64_t>(evidence.tableOfContents.size()));
    EXPECT_EQ(result.sections, 2);
    const auto messages = progress.messages();
    // The expected text is put together from the counts in the result, so the message and the
    // result have to agree. It is searched for in the whole list because its position is not part
    // of the check.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "見出し" + std::to_string(result.headings) + "件と目次" +
                            std::to_string(result.tableOfContentsPages) + "ページから章・節構造を整理しています"),
              messages.end());
    EXPECT_EQ(messages.back(), "保存せずに " + folder.string() + " へ書き出しました");

    const std::string input = files::readFile(folder / "structure-input.json");
    // The reported length counts characters as a reader sees them, not bytes. A kanji such as 章
    // takes three bytes in UTF-8, so the size of the string would be well above the reported
    // number.
    EXPECT_EQ(static_cast<std::int64_t>(text::graphemeCount(input)), result.inputCharacters);
    // The file must hold the very text that the prompt builder makes from the recorded evidence,
    // so a dry run shows the real input of the analysis.
    EXPECT_EQ(input, analysis::BookStructurePrompt::inputJSON(evidence));
    const auto written = Json::parse(files::readFile(folder / "enrichment.json"));
    EXPECT_EQ(written.at("page_layouts"), Json::array());
    EXPECT_EQ(written.at("page_layout_failures"), failures);
    EXPECT_EQ(written.at("structure").at("sections").size(), 2u);
    // The structure is written twice, on its own and inside the enrichment, and the two must not
    // drift apart.
    EXPECT_EQ(Json::parse(files::readFile(folder / "structure.json")), written.at("structure"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(DoclingStructureRebuildTest, ASavedRunReplacesTheStructureInOneUpload) {
    // With no output folder the run saves to the backend.
    const auto result = offMainActor([&] { return rebuild().run(book.id, std::nullopt, progress); });
    EXPECT_EQ(result.outputDirectory, std::nullopt);
    const auto requests = bookRequests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "bundle"), 1);
    EXPECT_EQ(progress.messages().back(), "新しいDoclingDocumentを保存しています");
    const auto stored = storedEnrichment();
    // This title exists only in the scripted answer, so finding it in the stored document shows
    // that the new structure was uploaded.
    EXPECT_EQ(stored.at("structure").at("sections")[1].at("title"), "第2章 水と田んぼ");
    EXPECT_EQ(stored.at("schema_version"), "tomelet.docling-enrichment.v2");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The book's source PDF carries bookmarks: the analysis gets them as the
// book's own contents, as the import did. (The cached source stands in for
// the stored one; its bookmarks past the book's eight pages are left out.)
TEST_F(DoclingStructureRebuildTest, TheSourcesBookmarksAreTheEvidencesOutline) {
    // The PDF has to be in the cache under this book's id before the run starts, because the
    // rebuild looks for the source by that id.
    cache->store(testing::testDataPath("realworld/guide-bookmarks/guide-bookmarks.pdf"), book.id);
    offMainActor([&] { return rebuild().run(book.id, out(), progress); });
    ASSERT_EQ(analyzer->evidence.size(), 1u);
    const auto& outline = analyzer->evidence[0].outline;
    // The page check below also passes for an empty list, so the outline must first be shown to
    // have entries.
    ASSERT_FALSE(outline.empty());
    EXPECT_EQ(outline.front(), (analysis::BookOutlineEntry{"改訂履歴", 1, 4}));
    EXPECT_TRUE(std::all_of(outline.begin(), outline.end(), [](const auto& entry) { return entry.page <= 8; }));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(DoclingStructureRebuildTest, AnEnrichmentWithoutOCRPagesFailsBeforeTheAnalyzer) {
    auto enrichment = storedEnrichment();
    enrichment["apple_ocr_pages"] = Json::array();
    storeEnrichment(enrichment);
    try {
        offMainActor([&] { return rebuild().run(book.id, out(), progress); });
        FAIL() << "ran";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidDoclingDocument);
    }
    // No recorded evidence means that analyze was never called.
    EXPECT_TRUE(analyzer->evidence.empty());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The layouts are sorted by page, the structure and the two version members
// replaced, everything else kept; an enrichment without a structure object
// is refused.
TEST(DoclingStructureRebuildEnrichment, ReplacesOnlyStructureLayoutsAndVersion) {
    // The failures and the figures are there only to be carried over unchanged; the old version
    // string is there to be replaced.
    const Json stored{{"structure", Json::object()}, {"page_layout_failures", {{{"page", 1}}}}, {"figures", {1, 2}},
                      {"schema_version", "old"}};
    BookStructureDocument structure;
    structure.title = "t";
    // The pages are given as 5, 2, 4 and must come out as 2, 4, 5.
    std::vector<DoclingPageLayoutRecord> layouts(3);
    layouts[0].page = 5;
    layouts[1].page = 2;
    layouts[2].page = 4;
    const auto rebuilt = Json::parse(DoclingStructureRebuild::enrichmentReplacingStructure(
        stored.dump(), structure, layouts, std::chrono::system_clock::time_point{}));
    std::vector<std::int64_t> pages;
    for (const auto& layout : rebuilt.at("page_layouts")) pages.push_back(layout.at("page"));
    EXPECT_EQ(pages, (std::vector<std::int64_t>{2, 4, 5}));
    EXPECT_EQ(rebuilt.at("schema_version"), "tomelet.docling-enrichment.v2");
    // The default time point passed in is the Unix epoch, which makes the generated time
    // predictable.
    EXPECT_EQ(rebuilt.at("generated_at"), "1970-01-01T00:00:00Z");
    EXPECT_EQ(rebuilt.at("structure").at("title"), "t");
    EXPECT_EQ(rebuilt.at("page_layout_failures"), stored.at("page_layout_failures"));
    EXPECT_EQ(rebuilt.at("figures"), stored.at("figures"));

    // Three ways to lack a structure object: the top level is an array, the structure is an array,
    // and the structure is missing although another known member is present.
    for (const char* bad : {R"([])", R"({"structure":[]})", R"({"page_layouts":[]})"}) {
        try {
            DoclingStructureRebuild::enrichmentReplacingStructure(bad, structure, {}, {});
            // Records the failure without leaving the test, so the remaining bad inputs are still
            // tried.
            ADD_FAILURE() << bad;
        } catch (const TomeletError& error) {
            EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidDoclingDocument) << bad;
        }
    }
}

} // namespace
} // namespace tomelet
