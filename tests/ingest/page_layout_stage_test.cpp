// The page-layout stage with the real page-layout analyzer and the
// development model: the issue rule, the finished entry, the run recorded in
// a bound run log, and the empty run with an issue whenever the analyzer
// cannot run.
#include "ingest/pdf_ingestor.h"

#include "ingest/page_layout_pictures_ahead.h"
#include "diagnostics/pipeline_run_log.h"
#include "diagnostics/pipeline_stage.h"
#include "diagnostics/user_facing_message.h"
#include "llm/structured_completion.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "pagelayout/page_layout_completion.h"
#include "pagelayout/page_layout_prompt.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/localization.h"
#include "platform/crypto/digest.h"

#include "dev_model_fixture.h"
#include "ocr_line_builder.h"
#include "shared_activity_log.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::SharedActivityLogFile;

// Passed through localized() as the fallback of userFacingMessage, so the expected message is
// built by the same call for the same error and not copied into the test.
constexpr const char* kFallback = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";

// Only the page number differs between records; the other fields are fixed fillers, since the
// tests built on these count layouts and read page numbers.
DoclingPageLayoutRecord layout(std::int64_t page) {
    DoclingPageLayoutRecord record;
    record.page = page;
    record.model = "m";
    record.provider = "p";
    record.reasoningEffort = "default";
    return record;
}

// The page is what matters here: the finished entry lists the failures by page, in the order in
// which they were added.
DoclingPageLayoutFailure failure(std::int64_t page) {
    DoclingPageLayoutFailure f;
    f.page = page;
    f.reason = "rejected";
    return f;
}

// `fresh` pages assembled now, then `reused` from the cache (both among the
// layouts), `failed` failures and `skipped` pages without text.
DoclingPageLayoutRun run(int fresh, int failed, int reused = 0, int skipped = 0) {
    // One counter numbers the pages from 1 across all four groups, so no page is in two of them,
    // apart from the reused ones that are layouts too. For example run(1, 2) gives a layout for
    // page 1 and failures for 2 and 3, and run(4, 0, 1, 2) gives layouts 1 to 5, of which 5 is
    // reused, and skips 6 and 7.
    DoclingPageLayoutRun r;
    std::int64_t page = 1;
    for (int i = 0; i < fresh; ++i) r.layouts.push_back(layout(page++));
    for (int i = 0; i < reused; ++i) {
        // The number is noted before the next line advances the counter, so both lists name the
        // same page.
        r.reusedPages.push_back(page);
        r.layouts.push_back(layout(page++));
    }
    for (int i = 0; i < failed; ++i) r.failures.push_back(failure(page++));
    for (int i = 0; i < skipped; ++i) r.skippedPages.push_back(page++);
    return r;
}

// What every issue of this stage has in common, whether it comes from too many failed pages or
// from a run that could not take place. The id is uppercased for isUUID and then compared with its
// own lowercase form, so a UUID passes only when it is written in lowercase.
void expectStageIssue(const ProcessingIssue& issue, const std::string& target) {
    EXPECT_EQ(issue.stage, "page-layout");
    EXPECT_EQ(issue.stageLabel, "本文の組み立て");
    EXPECT_EQ(issue.target, target);
    EXPECT_TRUE(issue.canRetry);
    EXPECT_TRUE(issue.canExclude);
    EXPECT_TRUE(isUUID(text::uppercased(issue.id)));
    EXPECT_EQ(issue.id, text::lowercased(issue.id));
    EXPECT_TRUE(parseISO8601(issue.occurredAt)) << issue.occurredAt;
    EXPECT_FALSE(issue.message.empty());
}

TEST(PageLayoutIssue, FailuresAgainstThePagesAttemptedInTheRun) {
    struct Case {
        int fresh, failed, reused, skipped;
        bool issue;
    };
    // The cases sit on either side of the limit, which is three failures or a quarter of the pages
    // attempted, whichever is more. With 10 attempted a quarter is below three, so 3 failures pass
    // and 4 do not; with 100 attempted 25 pass and 26 do not.
    const Case cases[] = {
        {7, 3, 0, 0, false},  {6, 4, 0, 0, true},   // 10 attempted: more than 3
        {9, 3, 0, 0, false},  {8, 4, 0, 0, true},   // 12 attempted: more than 12 / 4
        {75, 25, 0, 0, false}, {74, 26, 0, 0, true}, // 100 attempted: more than 25
        {0, 0, 0, 0, false},  {0, 4, 0, 0, true},   {11, 3, 0, 0, false},
        // Pages taken from the cache or without text were not attempted now.
        {6, 4, 90, 0, true},  {7, 3, 0, 90, false}, {6, 4, 0, 90, true}, {9, 3, 40, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fresh << " fresh, " << c.failed << " failed, " << c.reused
                                          << " reused, " << c.skipped << " skipped");
        // The reused pages are among the layouts, so they have to be taken off before the limit is
        // worked out. With 6 fresh, 4 failed and 90 reused there are 96 layouts but 10 attempts,
        // and 4 failures are too many; measured against all 100 pages they would go unnoticed.
        const auto issue = PDFIngestor::pageLayoutIssue(run(c.fresh, c.failed, c.reused, c.skipped));
        ASSERT_EQ(issue.has_value(), c.issue);
        if (!issue) continue;
        expectStageIssue(*issue, std::to_string(c.failed) + "ページ");
        EXPECT_EQ(issue->message, userFacingMessage(TomeletError::pageLayoutIncomplete(c.failed), localized(kFallback)));
    }
    // Five failures out of five attempts are above the limit of three, so both calls give an issue
    // and can be dereferenced.
    const auto a = PDFIngestor::pageLayoutIssue(run(0, 5));
    const auto b = PDFIngestor::pageLayoutIssue(run(0, 5));
    EXPECT_NE(a->id, b->id) << "every issue is a new one";
}

// The members are initialised in the order they are declared, and several depend on an earlier
// one: the temporary folder on dir, the analyzer on the cache, the ingestor on the analyzer and
// mainActor. They are destroyed in reverse, so keep that order when adding one.
class PageLayoutStageTest : public testing::DevModelTest {
protected:
    // This hides the base fixture's static function of the same name, which the test framework
    // then does not call by itself; hence the explicit call.
    static void SetUpTestSuite() {
        SharedActivityLogFile::pointSharedLogHere();
        DevModelTest::SetUpTestSuite();
    }

    // Every test of this fixture also checks that the stage leaves no temporary file. The test's
    // own locals are gone by now, so pictures drawn ahead have had their chance to clean up, while
    // dir is still there to be listed.
    void TearDown() override {
        for (const auto& entry : fs::directory_iterator(dir / "tmp")) ADD_FAILURE() << "left behind: " << entry.path();
        DevModelTest::TearDown();
    }

    testing::TemporaryDirectory dir;
    // A member only for its side effect: the folder has to exist before TMPDIR names it on the
    // next line, and TearDown lists it even when nothing was written there.
    bool temporaryFolderMade = fs::create_directories(dir / "tmp");
    testing::ScopedEnvironment temporaryFolder{"TMPDIR", (dir / "tmp").string()};
    pagelayout::DoclingPageLayoutCache cache{dir / "PageLayouts"};
    ManualMainActor mainActor;
    std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzer> analyzer = [this] {
        auto a = std::make_shared<pagelayout::DoclingPageLayoutAnalyzer>();
        a->maximumConcurrency = 2;
        a->completion = std::make_shared<pagelayout::SelectedProviderPageLayoutCompletion>();
        // The analyzer keeps a plain pointer, so the cache has to outlive it; being declared
        // earlier, it does.
        a->cache = &cache;
        a->transientRetryDelays = {}; // an unreachable model fails at once
        return a;
    }();
    // Only the analyzer, the profile and mainActor are supplied. A test that goes beyond
    // assemblePageLayout would have to fill in the null collaborators it reaches.
    PDFIngestor ingestor{nullptr, nullptr, nullptr, nullptr, nullptr, LocalProcessingProfile(1, 0, {}), nullptr,
                         analyzer,  nullptr, mainActor};
    // The activity log is shared by the whole process and read back by book, so a fresh id keeps
    // one test's entries out of another's counts.
    std::string bookId = SharedActivityLogFile::uniqueBookId();
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> reports;
    PDFIngestor::Progress progress = [this](std::int64_t c, std::int64_t t, const std::string& m) {
        EXPECT_TRUE(mainActor.isCurrentThread());
        reports.emplace_back(c, t, m);
    };

    // Pages 1 to 3 with two lines each, page 4 with none; a PDF of four pages.
    std::vector<AppleOCRPage> ocrPages() const {
        std::vector<AppleOCRPage> pages;
        for (std::int64_t n = 1; n <= 4; ++n) {
            AppleOCRPage page;
            page.pageNumber = n;
            // Page 4 is left without lines, which makes it the page that the run skips.
            if (n < 4) {
                page.lines = {testing::ocrLine("本文" + std::to_string(n), 0.1, 0.5, 0.8, 0.05),
                              testing::ocrLine("続き" + std::to_string(n), 0.1, 0.4, 0.8, 0.05)};
            }
            pages.push_back(page);
        }
        return pages;
    }

    // Writes the same path anew at each call, so a test that has overwritten the file with
    // something broken gets a whole one back. Its four pages match those of ocrPages().
    fs::path sourcePDF() const {
        std::vector<testing::TinyPdfPage> pages(4, testing::TinyPdfPage{"0 0 595 842", {}, 0, "0 0 0 rg 50 50 100 100 re f"});
        files::writeFileAtomically(dir / "book.pdf", testing::tinyPdf(pages));
        return dir / "book.pdf";
    }

    // Empty content stands for a minimal valid document, not for an empty file; a test that wants
    // a broken one passes its text.
    fs::path baseDocument(const std::string& content = {}) const {
        const std::string document =
            content.empty() ? nlohmann::json{{"schema_name", "DoclingDocument"},
                                             {"pages", nlohmann::json::object()},
                                             {"body", {{"self_ref", "#/body"}, {"children", nlohmann::json::array()}}}}
                                  .dump()
                            : content;
        files::writeFileAtomically(dir / "base.json", document);
        return dir / "base.json";
    }

    // Runs the stage and then what it left for mainActor, so that reports is complete when the
    // test reads it. When the stage throws, that second step is not reached.
    PDFIngestor::PageLayoutStageResult assemble(const fs::path& pdf, const fs::path& base, std::stop_token stop = {}) {
        auto result = ingestor.assemblePageLayout(bookId, "試験の本", pdf, base, ocrPages(), progress, stop);
        mainActor.runUntilIdle();
        return result;
    }

    // Each page sent to the model makes one such request, so this counts the pages attempted since
    // the model's log was last cleared.
    std::size_t chatRequests() const {
        std::size_t n = 0;
        for (const auto& entry : model().log()) n += entry["path"] == "/api/chat";
        return n;
    }
};

TEST_F(PageLayoutStageTest, AssemblesThePagesWithTextAndRecordsTheRun) {
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, bookId);
    const auto pdf = sourcePDF();
    const auto base = baseDocument();
    PDFIngestor::PageLayoutStageResult first;
    {
        // The run log is bound only within this block; the second run below happens outside it and
        // must leave the log as it is.
        auto bound = PipelineRunLog::current.bind(log);
        first = assemble(pdf, base);
    }
    EXPECT_FALSE(first.issue);
    ASSERT_TRUE(first.summary);
    // The counts are assembled, failed, skipped and reused: three pages with text, none failed,
    // page 4 skipped, nothing yet in the cache.
    EXPECT_EQ(*first.summary, (DoclingPageLayoutSummary{3, 0, 1, 0}));
    ASSERT_TRUE(first.builder);
    EXPECT_EQ(first.builder->pagesWithText(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(first.run.skippedPages, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(chatRequests(), 3u);

    // The stage's own report first, naming the provider the run uses (never
    // "Codex" whatever it is), then the analyzer's, unchanged.
    ASSERT_GT(reports.size(), 1u);
    const std::string own = "本文の組み立て：" + llm::displayName(llm::currentBookAnalysisProvider()) +
                            "で紙面とTesseractの行からページを組み立てています";
    // The total is 4 and not 3, because the stage's own report counts the page without text as
    // well.
    EXPECT_EQ(reports.front(), std::make_tuple(std::int64_t(0), std::int64_t(4), own));
    EXPECT_EQ(own.find("Codex"), std::string::npos);
    EXPECT_NE(std::get<2>(reports.back()), own);

    const auto recorded = log->snapshot().pageLayout;
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->run, first.run);
    // The digest is taken over the bytes of the file, so the recorded run can be tied to the exact
    // base document it was built on.
    EXPECT_EQ(recorded->baseDocumentSha256, crypto::sha256Hex(files::readFile(base)));
    EXPECT_EQ(recorded->promptVersion, pagelayout::promptVersion());
    EXPECT_GE(recorded->seconds, 0);

    const auto finished = SharedActivityLogFile::entries(bookId, "page-layout.finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].level, TomeletLogLevel::info);
    EXPECT_EQ(finished[0].metadata, (LogMetadata{{"assemble", "3"}, {"failed", "0"}, {"skipped", "1"},
                                                 {"reused", "0"}, {"failedPages", ""}}));

    // Again, without a run log: every page comes from the cache, none is
    // attempted, and nothing is recorded in the earlier log.
    model().clearLog();
    const auto second = assemble(pdf, base);
    // Reused pages count as assembled too: the same three pages appear in the first number and in
    // the last.
    EXPECT_EQ(*second.summary, (DoclingPageLayoutSummary{3, 0, 1, 3}));
    EXPECT_FALSE(second.issue);
    EXPECT_EQ(chatRequests(), 0u);
    EXPECT_EQ(log->snapshot().pageLayout->run, first.run);
    EXPECT_TRUE(SharedActivityLogFile::entries(bookId, "page-layout.unavailable").empty());
}

TEST(PageLayoutPicturesAheadTest, AShortBooksPicturesAreAllDrawnAheadALongerOnesAsManyAsTheStageDraws) {
    const std::size_t whole = kWholeBookPicturesDrawnAhead;
    EXPECT_EQ(picturesDrawnBeforeTheStage(30, 6), 30u);
    // The limit itself still counts as a short book; one page more switches to a number that
    // depends on the cores and no longer on the pages.
    EXPECT_EQ(picturesDrawnBeforeTheStage(whole, 6), whole);
    EXPECT_EQ(picturesDrawnBeforeTheStage(whole + 1, 6), kPicturesDrawnAheadPerCore * 6);
    EXPECT_EQ(picturesDrawnBeforeTheStage(1000, 1), kPicturesDrawnAheadPerCore);
    // A book without pages gives 1, not 0.
    EXPECT_EQ(picturesDrawnBeforeTheStage(0, 6), 1u);
}

// The pictures drawn since the pages were read are the stage's own, byte for
// byte, and the stage's run with them is the run without them; pictures of
// other pages than those the stage shows are left, and the stage draws its own.
TEST_F(PageLayoutStageTest, PicturesDrawnAheadAreTheStagesOwnAndOthersAreLeft) {
    const auto pdf = sourcePDF();
    const auto base = baseDocument();
    // Drawn at the configured long edge, as the pictures ahead are expected to be; with another
    // size the bytes below could not agree.
    pagelayout::DoclingPageLayoutImageRenderer renderer(
        pdf, pagelayout::DoclingPageLayoutImageRenderer::configuredLongEdge());
    {
        PageLayoutPicturesAhead ahead(pdf, {1, 2, 3});
        EXPECT_EQ(ahead.pages(), (std::vector<std::int64_t>{1, 2, 3}));
        for (std::int64_t page : {1, 2, 3}) EXPECT_EQ(ahead.pictures().renderPageJPEG(page), renderer.renderPageJPEG(page));
    }
    // The run to compare with. It also fills the cache, which is why each round below first
    // removes the book: otherwise all three pages would be reused, no request would be sent and
    // the summary would end in 3 instead of 0.
    const auto without = assemble(pdf, base);
    ASSERT_TRUE(without.summary);
    EXPECT_EQ(*without.summary, (DoclingPageLayoutSummary{3, 0, 1, 0}));
    // The first list is exactly the pages the stage shows. The second lacks page 3, so its
    // pictures do not fit, and the result must still be the same.
    for (const auto& pages : {std::vector<std::int64_t>{1, 2, 3}, std::vector<std::int64_t>{1, 2}}) {
        cache.removeBook(bookId);
        model().clearLog();
        PageLayoutPicturesAhead ahead(pdf, pages);
        // Called directly because assemble() has no parameter for the pictures; mainActor
        // therefore has to be run by hand. The stage gets a plain pointer, so ahead must live
        // until the call returns.
        auto with = ingestor.assemblePageLayout(bookId, "試験の本", pdf, base, ocrPages(), progress, {}, nullptr, &ahead);
        mainActor.runUntilIdle();
        EXPECT_FALSE(with.issue);
        EXPECT_EQ(with.summary, without.summary) << pages.size();
        EXPECT_EQ(with.run.layouts.size(), without.run.layouts.size());
        EXPECT_EQ(with.run.skippedPages, without.run.skippedPages);
        EXPECT_EQ(chatRequests(), 3u);
    }
}

TEST_F(PageLayoutStageTest, WithoutARunTheStageGivesTheEmptyRunAndAnIssueToRetry) {
    struct Case {
        const char* name;
        bool brokenPDF;
        std::optional<std::string> baseContent; // nothing: the file is missing
        // Whether a builder still comes back. It depends on the base document alone: a source PDF
        // that does not open leaves it usable, while a missing or malformed document does not.
        bool builder;
    };
    const Case cases[] = {
        {"source PDF that does not open", true, "", true},
        {"missing base document", false, std::nullopt, false},
        {"base document that is not JSON", false, "{\"pages\": ", false},
        {"base document that is not an object", false, "[1, 2]", false},
        {"base document that is not UTF-8", false, "\xff\xfe{}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own book, since exactly one entry is expected below for each.
        bookId = SharedActivityLogFile::uniqueBookId();
        auto pdf = sourcePDF();
        if (c.brokenPDF) files::writeFileAtomically(pdf, "%PDF-1.4 nothing else");
        // An empty string gives the valid default document and nullopt a path with no file, so the
        // first case fails on its PDF alone.
        auto base = c.baseContent ? baseDocument(*c.baseContent) : dir / "absent.json";
        if (!c.baseContent) files::removeQuietly(base);
        auto log = std::make_shared<PipelineRunLog>(std::nullopt, bookId);
        auto bound = PipelineRunLog::current.bind(log);
        model().clearLog();

        const auto result = assemble(pdf, base);
        EXPECT_EQ(result.run, DoclingPageLayoutRun::empty());
        EXPECT_FALSE(result.summary);
        EXPECT_EQ(static_cast<bool>(result.builder), c.builder);
        ASSERT_TRUE(result.issue);
        // The issue names all four pages of the book, including the one without text, because no
        // page was assembled.
        expectStageIssue(*result.issue, "4ページ");
        EXPECT_EQ(chatRequests(), 0u);
        EXPECT_FALSE(log->snapshot().pageLayout);
        const auto unavailable = SharedActivityLogFile::entries(bookId, "page-layout.unavailable");
        ASSERT_EQ(unavailable.size(), 1u);
        EXPECT_EQ(unavailable[0].level, TomeletLogLevel::warning);
        EXPECT_EQ(unavailable[0].subsystem, "ingest");
        EXPECT_FALSE(unavailable[0].jobId);
        EXPECT_TRUE(SharedActivityLogFile::entries(bookId, "page-layout.finished").empty());
    }
}

TEST_F(PageLayoutStageTest, AModelThatCannotBeReachedGivesTheIssueAndKeepsTheBuilder) {
    // Nothing is expected to listen there, and with no retry delays set on the analyzer the
    // failure comes at once. The inputs are both good, so the builder is kept and only the run is
    // empty.
    testing::ScopedEnvironment unreachable("TOMELET_OLLAMA_BASE_URL", "http://127.0.0.1:1");
    const auto result = assemble(sourcePDF(), baseDocument());
    EXPECT_EQ(result.run, DoclingPageLayoutRun::empty());
    EXPECT_TRUE(result.builder);
    ASSERT_TRUE(result.issue);
    expectStageIssue(*result.issue, "4ページ");
    EXPECT_EQ(SharedActivityLogFile::entries(bookId, "page-layout.unavailable").size(), 1u);
}

TEST_F(PageLayoutStageTest, CancellationEndsTheStageWithoutAWarning) {
    std::stop_source stop;
    // The stop is requested before the stage begins, so no request may reach the model in either
    // round.
    stop.request_stop();
    // Also with inputs that would otherwise give an issue.
    for (bool brokenPDF : {false, true}) {
        // In the second round the PDF is broken as well; cancellation has to win, or a user who
        // cancels would be shown an issue to retry.
        auto pdf = sourcePDF();
        if (brokenPDF) files::writeFileAtomically(pdf, "not a PDF");
        EXPECT_THROW(assemble(pdf, baseDocument(), stop.get_token()), CancellationError);
    }
    EXPECT_EQ(chatRequests(), 0u);
    EXPECT_TRUE(SharedActivityLogFile::entries(bookId, "page-layout.unavailable").empty());
    EXPECT_TRUE(SharedActivityLogFile::entries(bookId, "page-layout.finished").empty());
}

TEST(PageLayoutFinished, CountsTheRunAndNamesAtMostFiftyFailedPagesInRunOrder) {
    SharedActivityLogFile::pointSharedLogHere();
    struct Case {
        DoclingPageLayoutRun run;
        TomeletLogLevel level;
        LogMetadata metadata;
    };
    DoclingPageLayoutRun many = run(5, 0, 2, 3);
    std::string fifty;
    // Failures run downwards from 160 to 101, sixty in all, so sorting them would show. The entry
    // must count all 60 but name just the first fifty, 160 to 111.
    for (int page = 160; page > 100; --page) many.failures.push_back(failure(page));
    for (int page = 160; page > 110; --page) fifty += (fifty.empty() ? "" : ",") + std::to_string(page);
    // Any failure raises the level to warning, even where no issue is due: two failures out of
    // three attempts stay within the limit of three. The assembled count includes reused pages, so
    // 4 fresh and 1 reused give 5.
    const Case cases[] = {
        {run(4, 0, 1, 2), TomeletLogLevel::info,
         {{"assemble", "5"}, {"failed", "0"}, {"skipped", "2"}, {"reused", "1"}, {"failedPages", ""}}},
        {run(1, 2), TomeletLogLevel::warning,
         {{"assemble", "1"}, {"failed", "2"}, {"skipped", "0"}, {"reused", "0"}, {"failedPages", "2,3"}}},
        {many, TomeletLogLevel::warning,
         {{"assemble", "7"}, {"failed", "60"}, {"skipped", "3"}, {"reused", "2"}, {"failedPages", fifty}}},
    };
    for (const auto& c : cases) {
        const auto bookId = SharedActivityLogFile::uniqueBookId();
        PDFIngestor::logPageLayoutFinished(c.run, bookId);
        const auto entries = SharedActivityLogFile::entries(bookId, "page-layout.finished");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, c.level);
        EXPECT_EQ(entries[0].subsystem, "ingest");
        EXPECT_EQ(entries[0].message, "Codex page layout assembly finished");
        EXPECT_FALSE(entries[0].jobId);
        EXPECT_EQ(entries[0].metadata, c.metadata);
    }
}

} // namespace
} // namespace tomelet
