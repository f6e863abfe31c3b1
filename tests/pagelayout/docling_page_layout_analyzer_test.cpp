/*
 * Runs the page-layout analyzer from request to result against a fake Ollama server, and against a
 * fake signed-out Codex where the run has to stop. The fixture builds a book of OCR pages with a
 * matching PDF, and the chat handlers read a page's input back out of its prompt, so each answer
 * fits the page asked for in whatever order the workers arrive. Analyzers made within one test
 * share the fixture's cache, which is how a second run can reuse the first one's pages. Retry
 * waits are recorded instead of slept, and the clock moves only when a test moves it. A test that
 * needs another book calls book() before request().
 */
#include "pagelayout/docling_page_layout_analyzer.h"

#include "model/llm_provider_error.h"
#include "pagelayout/resume_cache_keeping_page_layout_analyzer.h"

#include "diagnostics/activity_log.h"
#include "llm/codex_app_server.h"
#include "llm/structured_completion.h"
#include "model/codex_app_server_error.h"
#include "platform/core/files.h"

#include "fake_ollama.h"
#include "ocr_line_builder.h"
#include "fake_codex.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tomelet::pagelayout {
namespace {

using json::Json;
namespace fs = std::filesystem;

// Reports whatever a test has put into `conditions`, so the heat of the machine running the tests
// plays no part. The lock covers samples taken on other threads.
class FakeConditions final : public LocalConditionsSampler {
public:
    LocalConcurrencyConditions sample() override {
        std::lock_guard lock(mutex);
        return conditions;
    }
    std::mutex mutex;
    LocalConcurrencyConditions conditions;
};

// The input JSON of a page prompt (the line after "入力JSON:").
Json promptInput(const Json& chat) {
    // The page prompt is the second message of the chat.
    const std::string prompt = chat["messages"][1]["content"];
    const std::string marker = "入力JSON:\n";
    auto start = prompt.find(marker) + marker.size();
    // The input has to stand on a single line: it is cut at the first line break after the marker.
    return Json::parse(prompt.substr(start, prompt.find('\n', start) - start));
}

// An answer that passes validation: every line its own text block.
std::string validAnswer(const Json& input) {
    Json blocks = Json::array();
    for (const auto& line : input["lines"]) {
        // The identifier is made from the size before the block is added, so the blocks are b1, b2
        // and so on.
        blocks.push_back({{"id", "b" + std::to_string(blocks.size() + 1)}, {"label", "text"},
                          {"lines", Json::array({line["id"]})}});
    }
    return Json{{"page", input["page"]}, {"blocks", blocks}, {"discard_docling_refs", Json::array()}}.dump();
}

// An answer with nine unknown line references (nine reasons at least).
std::string invalidAnswer(const Json& input) {
    // Page number and form are right, so only the references Z0 to Z8 give cause for refusal. Nine
    // is one more than the eight reasons that a failure reports.
    Json blocks = Json::array();
    for (int i = 0; i < 9; ++i) {
        blocks.push_back({{"id", "x" + std::to_string(i)}, {"label", "text"}, {"lines", Json::array({"Z" + std::to_string(i)})}});
    }
    return Json{{"page", input["page"]}, {"blocks", blocks}, {"discard_docling_refs", Json::array()}}.dump();
}

// Members are initialized in the order they stand: the folder comes first because the environment,
// settings, log and cache all take paths inside it, and it is removed last.
class DoclingPageLayoutAnalyzerTest : public ::testing::Test {
protected:
    tomelet::testing::TemporaryDirectory dir;
    // With the temporary folder moved into the test's own, expectNoWorkFolders() sees only what
    // this test left behind. SetUp() creates the folder.
    tomelet::testing::ScopedEnvironment tmp{"TMPDIR", (dir / "tmp").string()};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    tomelet::testing::FakeOllama ollama;
    TomeletActivityLog activityLog{dir / "events.ndjson"};
    DoclingPageLayoutCache cache{dir / "PageLayouts"};
    std::shared_ptr<FakeConditions> conditions = std::make_shared<FakeConditions>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Owned here and lent to requests as plain pointers. book() replaces both, so a request made
    // before it must not be used after it.
    std::unique_ptr<DoclingPageLayoutInputBuilder> builder;
    std::unique_ptr<DoclingPageLayoutImageRenderer> renderer;
    // The waits asked for by the analyzer, in order. Workers add to them from their own threads,
    // hence the mutex.
    std::vector<Duration> sleeps;
    std::mutex sleepsMutex;

    void SetUp() override {
        fs::create_directories(dir / "tmp");
        settings->set(llm::settingsKeys::provider, "ollama");
        settings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
        // Three pages with text unless a test builds another book.
        book({1, 2, 3}, {});
    }

    // A book whose pages `withText` carry one OCR line each, `blank` only a
    // blank line; the PDF has as many pages as the highest number.
    void book(const std::vector<std::int64_t>& withText, const std::vector<std::int64_t>& blank) {
        std::vector<AppleOCRPage> pages;
        std::int64_t last = 0;
        for (auto n : withText) {
            AppleOCRPage page;
            page.pageNumber = n;
            // Two lines to a page, so a valid answer has two blocks.
            page.lines = {tomelet::testing::ocrLine("本文" + std::to_string(n), 0.1, 0.5, 0.8, 0.05),
                          tomelet::testing::ocrLine("続き" + std::to_string(n), 0.1, 0.4, 0.8, 0.05)};
            pages.push_back(page);
            last = std::max(last, n);
        }
        // Blank pages are added after those with text, so the list needn't be in page order:
        // book({1, 3}, {2}) gives 1, 3, 2.
        for (auto n : blank) {
            AppleOCRPage page;
            page.pageNumber = n;
            page.lines = {tomelet::testing::ocrLine("  ", 0.1, 0.5, 0.8, 0.05)};
            pages.push_back(page);
            last = std::max(last, n);
        }
        // The document has no pages and no children, so the text can only come from the OCR lines.
        Json doc{{"schema_name", "DoclingDocument"}, {"pages", Json::object()},
                 {"body", {{"self_ref", "#/body"}, {"children", Json::array()}}}};
        builder = std::make_unique<DoclingPageLayoutInputBuilder>(doc.dump(), pages);
        std::vector<tomelet::testing::TinyPdfPage> pdfPages;
        // The PDF gets one page even when both lists are empty. The square sits one point higher
        // on each page, so no two pages have the same content.
        for (std::int64_t n = 1; n <= std::max<std::int64_t>(last, 1); ++n) {
            pdfPages.push_back({"0 0 595 842", {}, 0, "0 0 0 rg 50 " + std::to_string(50 + n) + " 100 100 re f"});
        }
        files::writeFileAtomically(dir / "book.pdf", tomelet::testing::tinyPdf(pdfPages));
        renderer = std::make_unique<DoclingPageLayoutImageRenderer>(dir / "book.pdf", 512);
    }

    // Each call makes a new analyzer, but cache, log, clock and conditions are the fixture's. What
    // one analyzer stored, the next one finds.
    DoclingPageLayoutAnalyzer analyzer(std::int64_t concurrency = 8, llm::CodexAppServer* codex = nullptr) {
        llm::ProviderSelectionContext context;
        // The empty environment keeps variables of the machine running the tests from choosing
        // another provider or model.
        context.settings = llm::AISettingsSources{Environment::empty(), settings};
        context.codex = codex;
        DoclingPageLayoutAnalyzer a;
        a.maximumConcurrency = concurrency;
        a.completion = std::make_shared<SelectedProviderPageLayoutCompletion>(context);
        a.cache = &cache;
        // Three waits allow four tries in all: the first and one after each wait.
        a.transientRetryDelays = {std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(45)};
        // Records the wait and returns at once. The result is false once a stop has been
        // requested, which tells the caller that the wait was cut off.
        a.sleeper = [this](Duration d, std::stop_token stop) {
            std::lock_guard lock(sleepsMutex);
            sleeps.push_back(d);
            return !stop.stop_requested();
        };
        a.conditions = conditions;
        a.clock = clock;
        a.activityLog = &activityLog;
        return a;
    }

    // No set means every page of the book; an empty set means none.
    DoclingPageLayoutRequest request(std::optional<std::set<std::int64_t>> pages = std::nullopt) {
        return {"book-1", "試験の本", builder.get(), std::string(64, 'd'), renderer.get(), std::move(pages)};
    }

    // Keeps each progress call as pages done, pages in all and message. The callback holds a
    // pointer to this object, which therefore has to outlive the run.
    struct Progress {
        std::mutex mutex;
        std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> calls;
        DoclingPageLayoutProgress callback() {
            return [this](std::int64_t c, std::int64_t t, const std::string& m) {
                std::lock_guard lock(mutex);
                calls.emplace_back(c, t, m);
            };
        }
    };

    // Reads the failures back from the activity log, independently of those listed in the run's
    // result.
    std::vector<TomeletLogEntry> pageFailures() {
        std::vector<TomeletLogEntry> out;
        for (auto& entry : activityLog.entries(TomeletLogQuery{})) {
            if (entry.event == "page-layout.page-failed") out.push_back(entry);
        }
        return out;
    }

    void expectNoWorkFolders() {
        for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
            // rfind() from position 0 gives 0 only for names that begin with the prefix, so other
            // entries in the folder are allowed.
            EXPECT_NE(entry.path().filename().string().rfind("tomelet-page-layout-", 0), 0u) << entry.path();
        }
    }

    void answerValid() {
        ollama.setChatHandler([](const Json& chat) {
            return tomelet::testing::FakeOllamaReply::answer(validAnswer(promptInput(chat)));
        });
    }
};

// Takes any list whose items have a `page`, so layouts, failures and page logs can be compared
// alike. The order is kept, and so is checked too.
std::vector<std::int64_t> pagesOf(const auto& list) {
    std::vector<std::int64_t> out;
    for (const auto& item : list) out.push_back(item.page);
    return out;
}

TEST_F(DoclingPageLayoutAnalyzerTest, PagesWithoutTextAndEmptySelectionsReturnAtOnce) {
    book({}, {1, 2});
    Progress progress;
    auto run = analyzer().analyzePages(request(), progress.callback());
    EXPECT_EQ(run.skippedPages, (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(run.layouts.empty());
    // With no page to ask about, not even the model settings are looked up, and the server sees no
    // request of any kind.
    EXPECT_FALSE(run.settings);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(ollama.requests().empty());

    book({1, 3}, {2});
    auto none = analyzer().analyzePages(request(std::set<std::int64_t>{}), progress.callback());
    // Equal to an empty run as a whole: page 2 is blank but wasn't requested, so it isn't listed
    // as skipped either.
    EXPECT_EQ(none, DoclingPageLayoutRun{});
    // A requested page without an OCR page is in no list.
    answerValid();
    // Page 3 has text, page 2 is blank, and page 9 isn't in the book.
    auto some = analyzer().analyzePages(request(std::set<std::int64_t>{2, 3, 9}), progress.callback());
    EXPECT_EQ(pagesOf(some.layouts), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(some.skippedPages, (std::vector<std::int64_t>{2}));
    EXPECT_TRUE(some.failures.empty());
}

TEST_F(DoclingPageLayoutAnalyzerTest, FreshRunThenEveryPageReusedFromTheCache) {
    answerValid();
    Progress first;
    auto run = analyzer(8).analyzePages(request(), first.callback());
    EXPECT_EQ(pagesOf(run.layouts), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(run.failures.empty());
    EXPECT_TRUE(run.reusedPages.empty());
    ASSERT_TRUE(run.settings);
    EXPECT_EQ(run.settings->provider, "ollama:qwen3-vl");
    EXPECT_EQ(run.layouts[0].provider, "ollama:qwen3-vl");
    EXPECT_EQ(run.layouts[0].blocks.size(), 2u);
    // One call before the first page and one after each of the three. The message names three at a
    // time although eight are allowed, since there are only three pages.
    ASSERT_EQ(first.calls.size(), 4u);
    EXPECT_EQ(std::get<2>(first.calls[0]), "本文の組み立て 0 / 3 ページ（" + run.settings->providerLabel + "・推論" +
                                               run.settings->reasoningEffort + "・最大3並列）");
    EXPECT_EQ(std::get<0>(first.calls.back()), 3);
    // The pages named by the provider that assembled them (Ollama here).
    EXPECT_EQ(std::get<2>(first.calls.back()).substr(0, std::string("本文の組み立て 3 / 3 ページ（Ollama 3・再利用 0・失敗 0）・現在").size()),
              "本文の組み立て 3 / 3 ページ（Ollama 3・再利用 0・失敗 0）・現在");
    // The status of a freshly assembled page is "codex" whichever provider answered; here it was
    // Ollama.
    for (const auto& log : run.pageLogs) {
        EXPECT_EQ(log.status, "codex");
        EXPECT_EQ(log.codexCalls, 1);
        EXPECT_FALSE(log.retried);
    }
    // The logs are in page order although the pages were in flight together.
    EXPECT_EQ(pagesOf(run.pageLogs), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(ollama.chatRequests().size(), 3u);
    // The page picture went with the request.
    EXPECT_EQ(ollama.chatRequests()[0]["messages"][1]["images"].size(), 1u);
    expectNoWorkFolders();

    Progress second;
    auto again = analyzer(8).analyzePages(request(), second.callback());
    // The count hasn't moved since the first run, so no page was asked for again.
    EXPECT_EQ(ollama.chatRequests().size(), 3u);
    EXPECT_EQ(again.reusedPages, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(again.layouts, run.layouts);
    for (const auto& log : again.pageLogs) {
        EXPECT_EQ(log.status, "reused");
        EXPECT_EQ(log.codexCalls, 0);
    }
    EXPECT_NE(std::get<2>(second.calls.back()).find("（Ollama 0・再利用 3・失敗 0）"), std::string::npos);

    // A cache file that no longer decodes is assembled afresh and replaced.
    DoclingPageLayoutCacheKey probe;
    // A cache file's name begins with its page number in five digits, so this spoils page 2 alone.
    for (const auto& entry : fs::directory_iterator(cache.bookDirectory("book-1"))) {
        if (entry.path().filename().string().rfind("p00002-", 0) == 0) files::writeFileAtomically(entry.path(), "{");
    }
    auto third = analyzer(8).analyzePages(request(), second.callback());
    EXPECT_EQ(third.reusedPages, (std::vector<std::int64_t>{1, 3}));
    // Three requests from the first run and one for the spoiled page.
    EXPECT_EQ(ollama.chatRequests().size(), 4u);
    // Page 2 is reused again, which shows that its broken file was overwritten.
    EXPECT_EQ(analyzer(8).analyzePages(request(), second.callback()).reusedPages, (std::vector<std::int64_t>{1, 2, 3}));

    analyzer().discardCachedLayouts("book-1");
    EXPECT_FALSE(fs::exists(cache.bookDirectory("book-1")));
    // Discarding a book that was never cached must not throw.
    analyzer().discardCachedLayouts("never-seen");
}

TEST_F(DoclingPageLayoutAnalyzerTest, RejectedAnswersAreAskedForOnceMoreWithTheReasons) {
    book({1, 2}, {});
    std::mutex mutex;
    std::map<std::int64_t, int> asked;
    // Page 1: invalid, then valid. Page 2: invalid twice (unreadable, then nine bad references).
    ollama.setChatHandler([&](const Json& chat) {
        const auto input = promptInput(chat);
        // Two pages are in flight at once, so the handler can run on two threads; the lock guards
        // the counters.
        std::lock_guard lock(mutex);
        const int n = ++asked[input["page"].get<std::int64_t>()];
        if (input["page"] == 1) {
            return tomelet::testing::FakeOllamaReply::answer(n == 1 ? invalidAnswer(input) : validAnswer(input));
        }
        return tomelet::testing::FakeOllamaReply::answer(n == 1 ? "not json" : invalidAnswer(input));
    });
    auto run = analyzer(2).analyzePages(request(), {});
    ASSERT_EQ(pagesOf(run.layouts), (std::vector<std::int64_t>{1}));
    ASSERT_EQ(pagesOf(run.failures), (std::vector<std::int64_t>{2}));
    ASSERT_EQ(run.pageLogs.size(), 2u);
    // The rejected answer and the accepted one both count as calls.
    EXPECT_EQ(run.pageLogs[0].codexCalls, 2);
    EXPECT_TRUE(run.pageLogs[0].retried);
    EXPECT_EQ(run.pageLogs[0].status, "codex");
    EXPECT_EQ(run.pageLogs[1].status, "failed");
    EXPECT_EQ(run.pageLogs[1].failureReason, run.failures[0].reason);

    const auto& reason = run.failures[0].reason;
    ASSERT_EQ(reason.rfind("validation: ", 0), 0u) << reason;
    std::size_t separators = 0;
    // Counts the separators between reasons: eight reasons joined by " / " have seven. The search
    // goes on one character past the last hit so that it moves forward.
    for (auto at = reason.find(" / "); at != std::string::npos; at = reason.find(" / ", at + 1)) ++separators;
    EXPECT_EQ(separators, 7u) << reason; // the first 8 reasons
    EXPECT_EQ(run.failures[0].provider, "ollama:qwen3-vl");
    EXPECT_TRUE(pageFailures().empty()); // rejected answers are not logged

    // The second request carries the first answer's reasons; the first none.
    std::vector<std::string> pageOnePrompts;
    // Requests of both pages are mixed in the server's list, so page 1's are picked out by their
    // input. They stay in the order they arrived.
    for (const auto& chat : ollama.chatRequests()) {
        if (promptInput(chat)["page"] == 1) pageOnePrompts.push_back(chat["messages"][1]["content"]);
    }
    ASSERT_EQ(pageOnePrompts.size(), 2u);
    EXPECT_EQ(pageOnePrompts[0].find("前回の出力は次の理由で検証を通りませんでした"), std::string::npos);
    EXPECT_NE(pageOnePrompts[1].find("前回の出力は次の理由で検証を通りませんでした"), std::string::npos);
    // The reason names the reference that was refused, so the model can tell what to change.
    EXPECT_NE(pageOnePrompts[1].find("Z0"), std::string::npos);
    expectNoWorkFolders();
}

TEST_F(DoclingPageLayoutAnalyzerTest, ProviderErrorsFailOnlyTheirPageAndPassingOnesAreRetried) {
    std::mutex mutex;
    std::map<std::int64_t, int> asked;
    ollama.setChatHandler([&](const Json& chat) {
        const auto input = promptInput(chat);
        std::lock_guard lock(mutex);
        const int n = ++asked[input["page"].get<std::int64_t>()];
        // Page 2 fails for good with a 400. Page 3 is overloaded on its first two requests and
        // answered on the third.
        if (input["page"] == 2) return tomelet::testing::FakeOllamaReply::failure(400, "model refuses this page");
        if (input["page"] == 3 && n <= 2) return tomelet::testing::FakeOllamaReply::failure(503, "server overloaded");
        return tomelet::testing::FakeOllamaReply::answer(validAnswer(input));
    });
    auto run = analyzer(3).analyzePages(request(), {});
    EXPECT_EQ(pagesOf(run.layouts), (std::vector<std::int64_t>{1, 3}));
    ASSERT_EQ(pagesOf(run.failures), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(run.failures[0].reason.rfind("error: ", 0), 0u) << run.failures[0].reason;
    EXPECT_EQ(asked[2], 1); // not transient: no retry
    ASSERT_EQ(run.pageLogs.size(), 3u);
    // Requests repeated after a passing error are counted apart: page 3 took three requests,
    // logged as one call and two retries.
    EXPECT_EQ(run.pageLogs[2].transientRetries, 2);
    EXPECT_EQ(run.pageLogs[2].codexCalls, 1);
    {
        std::lock_guard lock(sleepsMutex);
        // Only page 3 waits, so the order is certain. The bounds leave a quarter either way: 5 s
        // gives 3.75 to 6.25 s, and 15 s gives at least 11.25 s.
        ASSERT_EQ(sleeps.size(), 2u);
        EXPECT_GE(sleeps[0], std::chrono::milliseconds(3750));
        EXPECT_LE(sleeps[0], std::chrono::milliseconds(6250));
        EXPECT_GE(sleeps[1], std::chrono::milliseconds(11250));
    }
    auto failures = pageFailures();
    // Page 3's passing errors leave no entry, because the page succeeded in the end.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].metadata["page"], "2");
    EXPECT_EQ(failures[0].subsystem, "ingest");
    EXPECT_EQ(failures[0].bookId, "book-1");
    expectNoWorkFolders();
}

// A server answering web pages instead of JSON ends the run after the first
// page's tries, naming the provider and the page it sent: not one call after
// another for every page.
TEST_F(DoclingPageLayoutAnalyzerTest, AServerAnsweringWebPagesEndsTheRunAfterAFewTries) {
    book({1, 2, 3, 4, 5, 6, 7, 8}, {});
    struct Case {
        int status;
        std::string title;
        std::size_t calls;  // 502 is a gateway's page, worth the retries
    };
    // The page sent with status 200 isn't retried. The one sent with 502 uses up all three waits,
    // which makes four requests.
    for (const auto& c : {Case{200, "Welcome to nginx!", 1}, Case{502, "502 Bad Gateway", 4}}) {
        SCOPED_TRACE(c.status);
        // The server keeps the requests of the earlier case, so only the difference counts.
        const auto before = ollama.chatRequests().size();
        ollama.setChatHandler([&](const Json&) {
            return tomelet::testing::FakeOllamaReply::page(
                c.status, "<html>\r\n<head><title>" + c.title + "</title></head>\r\n<body>nginx</body></html>");
        });
        try {
            // One page at a time, so no other page's request can add to the count when the run
            // ends.
            analyzer(1).analyzePages(request(), {});
            FAIL() << "the run went on";
        } catch (const LLMProviderError& e) {
            EXPECT_EQ(e.errorCase(), LLMProviderError::Case::nonJSONResponse);
            EXPECT_NE(e.errorDescription().find("Ollama"), std::string::npos) << e.errorDescription();
            EXPECT_NE(e.errorDescription().find("text/html: " + c.title), std::string::npos) << e.errorDescription();
        }
        EXPECT_EQ(ollama.chatRequests().size() - before, c.calls);
        // An error that ends the run is thrown to the caller and not logged as the failure of a
        // page.
        EXPECT_TRUE(pageFailures().empty());
        expectNoWorkFolders();
    }
}

TEST_F(DoclingPageLayoutAnalyzerTest, CancellingEndsTheRunWithoutPageFailures) {
    std::stop_source stop;
    answerValid();
    // The first page is assembled and cached; the second request cancels.
    std::atomic<int> count{0};
    ollama.setChatHandler([&](const Json& chat) {
        // A 503 would normally be retried. The stop is requested before the reply goes out, so the
        // run has to end as cancelled and not go on with another try.
        if (++count == 2) {
            stop.request_stop();
            return tomelet::testing::FakeOllamaReply::failure(503, "service unavailable");
        }
        return tomelet::testing::FakeOllamaReply::answer(validAnswer(promptInput(chat)));
    });
    EXPECT_THROW(analyzer(1).analyzePages(request(), {}, stop.get_token()), CancellationError);
    EXPECT_TRUE(pageFailures().empty());
    expectNoWorkFolders();
    // What was stored before the cancel stays.
    answerValid();
    auto run = analyzer(1).analyzePages(request(), {});
    // Only page 1 was finished before the cancel; pages 2 and 3 are assembled now.
    EXPECT_EQ(run.reusedPages, (std::vector<std::int64_t>{1}));
}

TEST_F(DoclingPageLayoutAnalyzerTest, SeriousHeatHalvesThePagesInFlight) {
    book({1, 2, 3, 4, 5, 6, 7, 8}, {});
    // Set before any worker runs, so it needs no lock.
    conditions->conditions.thermalState = LocalThermalState::serious;
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    ollama.setChatHandler([&](const Json& chat) {
        const int now = ++inFlight;
        int seen = most.load();
        // Raises the maximum without a lock. When another thread got in first, `seen` takes its
        // value and the comparison is made again: with 3 in flight and 4 already stored, the loop
        // ends and 4 stays.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        // Long enough for every free worker to have a request in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        --inFlight;
        return tomelet::testing::FakeOllamaReply::answer(validAnswer(promptInput(chat)));
    });
    // Idle workers wait on the manual clock: keep moving it until the run ends.
    std::atomic<bool> done{false};
    // The clock needs a thread of its own because analyzePages() blocks this one until the last
    // page is done.
    std::thread ticker([&] {
        while (!done) {
            clock->advance(std::chrono::milliseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto run = analyzer(8).analyzePages(request(), {});
    // Has to come before the join, as the ticker runs until it sees the flag.
    done = true;
    ticker.join();
    // Heat slows the run but drops no page.
    EXPECT_EQ(run.layouts.size(), 8u);
    // Half of the eight allowed. Only the upper bound is checked, since how many requests overlap
    // depends on the machine.
    EXPECT_LE(most.load(), 4);
}

TEST_F(DoclingPageLayoutAnalyzerTest, ASignedOutCodexEndsTheRun) {
    // An account of null makes the fake server report that nobody is signed in.
    llm::CodexAppServer codex(tomelet::testing::fakeCodexOptions(dir, Json{{"account", nullptr}}, activityLog, settings));
    settings->set(llm::settingsKeys::provider, "codex");
    Progress progress;
    try {
        analyzer(2, &codex).analyzePages(request(), progress.callback());
        FAIL() << "the run went on";
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::signInRequired);
    }
    // The run ends before its first progress call, so the caller never sees a run that has begun.
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(pageFailures().empty());
    expectNoWorkFolders();
}

TEST_F(DoclingPageLayoutAnalyzerTest, TheDryRunWrapperKeepsTheCacheForTheNextRun) {
    answerValid();
    Progress progress;
    // The wrapper gets an analyzer that points to the fixture's cache, so the test can look at the
    // cache folder directly.
    ResumeCacheKeepingPageLayoutAnalyzer wrapper(std::make_shared<DoclingPageLayoutAnalyzer>(analyzer(8)));
    auto run = wrapper.analyzePages(request(), progress.callback());
    EXPECT_EQ(pagesOf(run.layouts), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(progress.calls.empty());  // the same callback reached the analyzer
    EXPECT_EQ(ollama.chatRequests().size(), 3u);

    // Through the wrapper, discarding leaves the cache alone, whether the book is cached, unknown
    // or has an empty identifier.
    for (const auto* book : {"book-1", "", "never-seen"}) wrapper.discardCachedLayouts(book);
    EXPECT_TRUE(fs::exists(cache.bookDirectory("book-1")));

    auto again = wrapper.analyzePages(request(), progress.callback());
    EXPECT_EQ(again.reusedPages, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(again.layouts, run.layouts);
    // Still the three requests of the first run: the second was served wholly from the kept cache.
    EXPECT_EQ(ollama.chatRequests().size(), 3u);
}

TEST_F(DoclingPageLayoutAnalyzerTest, TheDryRunWrapperPassesErrorsOnUnchanged) {
    llm::CodexAppServer codex(tomelet::testing::fakeCodexOptions(dir, Json{{"account", nullptr}}, activityLog, settings));
    settings->set(llm::settingsKeys::provider, "codex");
    Progress progress;
    ResumeCacheKeepingPageLayoutAnalyzer wrapper(std::make_shared<DoclingPageLayoutAnalyzer>(analyzer(2, &codex)));
    // The error has to arrive with its own type and case; one wrapped in another type would not be
    // caught here and would fail the test.
    try {
        wrapper.analyzePages(request(), progress.callback());
        FAIL() << "the run went on";
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::signInRequired);
    }
}

} // namespace
} // namespace tomelet::pagelayout
