// Reprocessing a stored book: the retry the backend must agree to, the
// stored source, and a failure path that reports and never deletes.
#include "tail_support.h"

#include "diagnostics/pipeline_stage.h"

namespace tomelet::testing {
namespace {

// The tests share one pattern: store a book, run reprocessBook on it, then judge the run by the
// outcome or exception, by the requests the backend logged, and by the book's status afterwards.
class ReprocessTest : public PipelineTailTest {
protected:
    // A stored book whose source the backend and the local cache hold.
    std::string storedBook() {
        const auto bookId = newBook("保存済み");
        api_->uploadSource(bookId, testDataPath("fixtures/text-book-ja.pdf"), "保存済み.pdf");
        return bookId;
    }
};

TEST_F(ReprocessTest, ARefusedRetryEndsTheRunBeforeAnyStage) {
    const auto bookId = storedBook();
    // The fault goes in after storedBook has made its own requests, so it only has to meet the
    // retry call that reprocessBook makes.
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/processing/retry"}, {"status", 409}});
    auto ingest = ingestor();
    EXPECT_ANY_THROW(ingest->reprocessBook(bookId, "保存済み.pdf", true, {}));
    // A refused retry leaves by exception and reports no failure to the backend, unlike the
    // provider test below, which gets an outcome with an issue and one report.
    EXPECT_TRUE(requests("POST", "/processing/failures").empty());
    EXPECT_TRUE(requests("GET", "/source").empty());
}

// The provider is named as what failed, not the saved PDF.
TEST_F(ReprocessTest, AProviderThatIsNotReadyIsOneRetryableIssueNamingIt) {
    const auto bookId = storedBook();
    // The variable is set before ingestor() is called, so the address is in place whether it is
    // read when the ingestor is built or during the run.
    ScopedEnvironment unreachable("TOMELET_OLLAMA_BASE_URL", "http://127.0.0.1:9");
    auto ingest = ingestor();
    const auto outcome = ingest->reprocessBook(bookId, "保存済み.pdf", true, {});
    // This has to be an ASSERT: the lines below index issues[0], which is undefined on an empty
    // list.
    ASSERT_EQ(outcome.issues.size(), 1u);
    EXPECT_EQ(outcome.issues[0].stage, "provider-readiness");
    EXPECT_EQ(outcome.issues[0].stageLabel, "AIの接続確認");
    EXPECT_EQ(outcome.issues[0].target, "Ollama（このコンピュータのモデル）");
    EXPECT_EQ(pipelineStageReviewMessage(outcome.issues[0]),
              "Ollama（このコンピュータのモデル）に接続できませんでした。起動しているかと、設定の接続先を確認してください。");
    EXPECT_TRUE(outcome.issues[0].canRetry);
    EXPECT_FALSE(outcome.issues[0].canExclude);
    EXPECT_EQ(requests("POST", "/books/" + bookId + "/processing/failures").size(), 1u);
    // No page upload means the run stopped at the readiness check, before any page result was
    // sent.
    EXPECT_TRUE(requests("POST", "/pages/uploads").empty());
}

TEST_F(ReprocessTest, ACancelledReprocessingReportsNothingKeepsTheBookAndEndsWithTheCancellation) {
    enum class Where { pages, figures };
    for (const auto where : {Where::pages, Where::figures}) {
        SCOPED_TRACE(where == Where::pages ? "page stage" : "figure stage");
        // Both rounds share the backend's log. Clearing it keeps the first round's requests out of
        // the second round's checks.
        backend().clearLog();
        const auto bookId = storedBook();
        // The book is brought to "ready" first, because that is the status the cancelled run must
        // leave in place. The ASSERT below confirms this starting point.
        api_->complete(bookId, 8);
        ASSERT_EQ(api_->fetchBook(bookId).status, "ready");
        // Each round needs its own stop source, since a requested stop cannot be withdrawn.
        std::stop_source stop;
        auto ingest = where == Where::pages ? ingestor() : ingestor(nullptr, nullptr, std::make_shared<StoppingFigures>(stop));
        bool cancelled = false;
        try {
            onWorker(
                [&](const PDFIngestor::Progress& progress) {
                    return ingest->reprocessBook(bookId, "保存済み.pdf", true, progress, stop.get_token());
                },
                [&](const std::string& message) {
                    // The page round stops from inside a progress report, so the request lands
                    // while the run is under way. In the figure round this condition is false and
                    // StoppingFigures holds the stop source instead.
                    if (where == Where::pages && message.find("ページ再解析済み") != std::string::npos)
                        stop.request_stop();
                });
        } catch (const CancellationError&) {
            // onWorker rethrows on this thread what the run threw on its own. Another exception
            // type is not caught here and fails the test.
            cancelled = true;
        }
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(requests("POST", "/processing/failures").empty());
        EXPECT_TRUE(requests("DELETE", "").empty());
        // The book is as the user left it.
        EXPECT_EQ(api_->fetchBook(bookId).status, "ready");
        EXPECT_TRUE(processingIssues(api_->fetchBook(bookId)).empty());
        const auto messages = progressMessages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                                [](const auto& m) { return m.find("再解析しています") != std::string::npos; }));
    }
}

TEST_F(ReprocessTest, WithoutFigureDescriptionTheStoredBookIsProcessedAgainSkippingTheFigureStage) {
    const auto bookId = storedBook();
    auto figures = std::make_shared<ScriptedFigures>();
    auto ingest = ingestor(nullptr, nullptr, figures);
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, bookId);
    // The log is bound before the run starts, and the test keeps its own pointer to read the
    // recorded stages afterwards.
    auto scope = PipelineRunLog::current.bind(log);
    const auto outcome = onWorker([&](const PDFIngestor::Progress& progress) {
        return ingest->reprocessBook(bookId, "保存済み.pdf", false, progress);
    });
    // Each issue becomes a failure that shows its stage and message, which tells more than a bare
    // count would.
    for (const auto& issue : outcome.issues) ADD_FAILURE() << issue.stage << ": " << issue.message;
    EXPECT_TRUE(outcome.doclingDocumentAvailable);
    // The skip is checked twice: the scripted figures were not called, and further down no
    // "figure-description" stage was recorded.
    EXPECT_EQ(figures->script.calls(), 0);
    std::vector<std::string> stages;
    for (const auto& stage : log->snapshot().stages) stages.push_back(stage.stage);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "figure-description"), 0);
    EXPECT_EQ(stages.front(), "source-download");
    EXPECT_EQ(stages.back(), "completion");
    EXPECT_EQ(requests("POST", "/books/" + bookId + "/processing/retry").size(), 1u);
    EXPECT_TRUE(requests("POST", "/source/uploads").size() <= 1u); // only the test's own upload
    // storedBook does not complete the book, so "ready" here is the work of this run and not left
    // over from the setup.
    EXPECT_EQ(api_->fetchBook(bookId).status, "ready");
    const auto messages = progressMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "再解析完了");
}

} // namespace
} // namespace tomelet::testing
