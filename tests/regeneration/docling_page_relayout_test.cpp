// Page layout run again on a stored book: the development backend, the real
// document processor and a page-layout analyzer that answers from a script.
#include "agent/regeneration/docling_page_relayout.h"

#include "diagnostics/dry_run_book_directory.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"

#include "stored_book_fixture.h"

#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Assembles each requested page (every page with text when none are named)
// as one text block of its first line, or fails them all.
class ScriptedPageLayouts final : public pagelayout::DoclingPageLayoutAnalyzing {
public:
    // When set, each requested page turns into a failure entry instead of a layout. A test can
    // flip it between two runs, because both runs share this one object.
    bool failEveryPage = false;
    std::string model = "scripted-1";
    // Counts calls to analyzePages, so a test can show that a run stopped before it reached the
    // analyzer.
    int runs = 0;
    int discarded = 0;

    // Each page ends up in exactly one of the two lists of the result, layouts or failures. A
    // failing page is therefore reported as data and not thrown, and the run carries on with the
    // next page.
    DoclingPageLayoutRun analyzePages(const pagelayout::DoclingPageLayoutRequest& request,
                                      const pagelayout::DoclingPageLayoutProgress& progress, std::stop_token) override {
        ++runs;
        EXPECT_EQ(request.baseDocumentSha256.size(), 64u);
        EXPECT_NE(request.pageImages, nullptr);
        std::vector<std::int64_t> pages;
        // An empty set and no set mean different things here. The empty set is present, so it
        // yields no pages; only a missing one falls back to the pages that have text.
        if (request.pages) {
            pages.assign(request.pages->begin(), request.pages->end());
        } else {
            pages = request.builder->pagesWithText();
        }
        DoclingPageLayoutRun run;
        std::int64_t done = 0;
        for (auto page : pages) {
            if (failEveryPage) {
                run.failures.push_back(DoclingPageLayoutFailure{page, "quota exceeded", model, "openai", "low"});
            } else {
                DoclingPageLayoutRecord record;
                record.page = page;
                record.blocks.push_back(DoclingPageLayoutBlock{"b1", "text", std::vector<std::string>{"L0"}, {}, {}, {},
                                                               {}, {}, {}});
                record.model = model;
                record.provider = "openai";
                record.reasoningEffort = "low";
                run.layouts.push_back(record);
            }
            // Failed pages count as done too, so the progress reaches the total either way: two
            // pages report 1 of 2 and then 2 of 2.
            progress(++done, static_cast<std::int64_t>(pages.size()), "page " + std::to_string(page));
        }
        return run;
    }
    void discardCachedLayouts(const std::string&) override { ++discarded; }
};

// Keeps the order of the JSON array, so comparing the result with a list checks the page order as
// well. A missing member throws and fails the test.
std::vector<std::int64_t> layoutPages(const Json& enrichment, const char* member = "page_layouts") {
    std::vector<std::int64_t> pages;
    for (const auto& entry : enrichment.at(member)) pages.push_back(entry.at("page"));
    return pages;
}

class DoclingPageRelayoutTest : public testing::StoredBookTest {
protected:
    // Held here and shared with each relayout the test builds, so the switches and counters carry
    // over from one run to the next.
    std::shared_ptr<ScriptedPageLayouts> analyzer = std::make_shared<ScriptedPageLayouts>();
    // Builds a new object on each call around the same analyzer. The tests call run on the
    // temporary, which lives until that statement ends.
    DoclingPageRelayout relayout() { return DoclingPageRelayout(api, docling, analyzer, seams()); }
    fs::path out() const { return folder / "out"; }
};

// Dry runs write the six files into the book's folder, upload nothing and
// keep the cache; a page set narrows the run and the log, an empty one
// assembles nothing.
TEST_F(DoclingPageRelayoutTest, DryRunsWriteTheirFilesAndUploadNothing) {
    struct Case {
        std::set<std::int64_t> pages;
        std::vector<std::int64_t> expected;
    };
    // The first case names 5 before 3 and expects 3, 5, because std::set hands its members out in
    // ascending order. The second case passes a set that is present but empty, which must not
    // widen to the whole book.
    for (const auto& c : {Case{{5, 3}, {3, 5}}, Case{{}, {}}}) {
        // Both cases share one backend and one progress recorder. Without clearing them, the
        // second case would also be judged by what the first one left.
        backend().clearLog();
        progress.lines.clear();
        const auto result =
            offMainActor([&] { return relayout().run(book.id, DoclingPageRelayoutDryRun{out(), c.pages}, progress); });

        // This local hides the fixture's member of the same name, while out() still starts from
        // the member.
        const fs::path folder = dryRunBookDirectory(out(), book.id);
        ASSERT_EQ(result.outputDirectory, folder);
        for (const char* name : {"base.json", "enrichment.json", "document.json", "pipeline.json", "materialization.json",
                                 "page-layout-log.json"}) {
            EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
        }
        for (const auto& request : bookRequests()) EXPECT_NE(request, "bundle");
        // The cached layouts may be discarded only once a new document is stored, which a dry run
        // never does.
        EXPECT_EQ(analyzer->discarded, 0);
        EXPECT_EQ(progress.messages().back(), "保存せずに " + folder.string() + " へ書き出しました");

        const auto log = Json::parse(files::readFile(folder / "page-layout-log.json"));
        EXPECT_EQ(log.at("requested_pages"), Json(c.expected));
        const auto enrichment = Json::parse(files::readFile(folder / "enrichment.json"));
        EXPECT_EQ(layoutPages(enrichment), c.expected);
        EXPECT_TRUE(enrichment.at("page_layout_failures").empty());
        EXPECT_TRUE(Json::parse(files::readFile(folder / "materialization.json")).is_object());
        const auto expectedCount = static_cast<std::int64_t>(c.expected.size());
        // For pages 3 and 5 the summary is 2, 0, 0, 0; for the empty set all four counts are zero.
        EXPECT_EQ(result.summary, (DoclingPageLayoutSummary{expectedCount, 0, 0, 0}));
        EXPECT_FALSE(result.needsReview);
    }
    // The stored document is the one the book had.
    EXPECT_EQ(api->fetchDoclingManifest(book.id, 180), *book.document);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A saved run uploads once, clears the cache and names no folder. A later
// run whose provider fails every page keeps the stored layouts, but still
// counts every page as failed.
TEST_F(DoclingPageRelayoutTest, ASavedRunReplacesTheLayoutsButAFailingProviderCannotWipeThem) {
    // Passing no dry-run options is what makes this a saving run.
    const auto saved = offMainActor([&] { return relayout().run(book.id, std::nullopt, progress); });
    EXPECT_EQ(saved.outputDirectory, std::nullopt);
    EXPECT_EQ(analyzer->discarded, 1);
    const auto requests = bookRequests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "bundle"), 1);
    EXPECT_EQ(progress.messages().back(), "新しいDoclingDocumentを保存しています");
    const auto first = storedEnrichment();
    // The expected pages are read from the stored result, not written down here, so the test
    // follows whichever pages of the sample book carry text.
    const auto pages = layoutPages(first);
    // With no pages the later comparisons would hold trivially, zero against zero, so the test
    // stops here in that case.
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(saved.summary.pagesAssembledByCodex, static_cast<std::int64_t>(pages.size()));

    analyzer->failEveryPage = true;
    const auto failed = offMainActor([&] { return relayout().run(book.id, std::nullopt, progress); });
    EXPECT_EQ(failed.summary.pagesFailed, static_cast<std::int64_t>(pages.size()));
    EXPECT_EQ(failed.failedPages, pages);
    EXPECT_TRUE(failed.needsReview);
    const auto second = storedEnrichment();
    // The first enrichment was read before the failing run, so equality shows that the earlier
    // layouts survived a second save.
    EXPECT_EQ(second.at("page_layouts"), first.at("page_layouts"));
    // The failures appear in the returned result but not in the stored enrichment, where each of
    // these pages still has its earlier layout.
    EXPECT_TRUE(second.at("page_layout_failures").empty());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(DoclingPageRelayoutTest, AnEnrichmentWithoutOCRPagesFailsBeforeAnyPage) {
    auto enrichment = storedEnrichment();
    enrichment["apple_ocr_pages"] = Json::array();
    storeEnrichment(enrichment);
    try {
        // No page set is given, so the refusal comes from the empty OCR list and not from an empty
        // request.
        relayout().run(book.id, DoclingPageRelayoutDryRun{out(), std::nullopt}, progress);
        FAIL() << "ran";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::invalidDoclingDocument);
    }
    EXPECT_EQ(analyzer->runs, 0);
    // The refusal comes early enough that even the output folder has not been created.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST(DoclingPageRelayoutReview, AllowsThreeFailuresBelowTwelvePagesThenAQuarter) {
    struct Case {
        std::int64_t failed, attempted;
        bool needsReview;
    };
    // The cases sit on both sides of the limit. A quarter of 10 pages would be 2.5, yet 3 failures
    // pass and 4 do not. At 12 pages the quarter is 3 and both rules agree; at 40 it is 10, so 10
    // pass and 11 do not. Nothing attempted needs no review.
    for (const auto& c : {Case{3, 10, false}, Case{4, 10, true}, Case{3, 11, false}, Case{4, 11, true},
                          Case{3, 12, false}, Case{4, 12, true}, Case{10, 40, false}, Case{11, 40, true},
                          Case{0, 0, false}}) {
        EXPECT_EQ(DoclingPageRelayout::needsReview(c.failed, c.attempted), c.needsReview)
            << c.failed << "/" << c.attempted;
    }
}

// Book ids reach the backend as one encoded path segment and the dry-run
// folder as one folder inside the output folder, or not at all.
TEST_F(DoclingPageRelayoutTest, BookIdsStayOneSegmentAndOneFolder) {
    try {
        relayout().run("a/../b", std::nullopt, progress);
        FAIL() << "found";
    } catch (const TomeletError& error) {
        EXPECT_EQ(error.errorCase(), TomeletError::Case::http);
    }
    // Only the slashes are encoded and the dots stay. A raw slash would split the id into several
    // segments, and the ".." between them could then lead to another path.
    EXPECT_EQ(backend().log().back()["target"], "/books/a%2F..%2Fb/documents/docling/manifest");

    // The output writer is called directly with a processed document, so ids that belong to no
    // stored book can be tried.
    const auto& processed = testing::processedDocument(testing::StoredBookSpec::defaultSource(), book.title);
    pagelayout::DoclingPageLayoutRequest request;
    const DoclingPageRelayoutDryRun dryRun{out(), std::nullopt};
    struct Case {
        std::string id;
        std::optional<std::string> folder;
    };
    // Slashes become underscores, so "a/../b" turns into "a_.._b", an ordinary folder name. The
    // ids "..", "." and the empty one contain no slash to replace and would point at the parent or
    // at the output folder itself, so they are refused.
    for (const auto& c : {Case{"a/b", "a_b"}, Case{"a/../b", "a_.._b"}, Case{"..", std::nullopt},
                          Case{".", std::nullopt}, Case{"", std::nullopt}}) {
        request.bookId = c.id;
        if (c.folder) {
            EXPECT_EQ(DoclingPageRelayout::writeDryRunOutput(processed.bundle(), {}, request, *book.document, dryRun, 1),
                      out() / *c.folder);
        } else {
            EXPECT_THROW(DoclingPageRelayout::writeDryRunOutput(processed.bundle(), {}, request, *book.document, dryRun, 1),
                         DryRunBookIdError)
                << c.id;
        }
    }
    // Listing the folder also shows that the refused ids left nothing in it. The names are sorted
    // because directory iteration has no fixed order; "a_.._b" comes first since a dot sorts
    // before a letter.
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(out())) made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"a_.._b", "a_b"}));
}

} // namespace
} // namespace tomelet
