// The progress lines of one book on the virtual clock.
#include "agent/regeneration/progress_reporter.h"

#include "agent/regeneration/book_run_frame.h"

#include "platform/core/main_actor.h"

#include <gtest/gtest.h>

#include <thread>

namespace tomelet::TomeletAgentCLI {
namespace {

using namespace std::chrono_literals;

struct Lines {
    std::vector<std::string> written;
    RegenerationProgressReporter::Sink sink() {
        return [this](std::string_view text) { written.emplace_back(text); };
    }
};

TEST(RegenerationProgressReporter, StageKeyDropsEveryNumericCharacter) {
    const struct {
        const char* message;
        const char* key;
    } cases[] = {
        {"page 3/40", "page /"},
        {"ページ１２／４０", "ページ／"},      // full-width digits
        {"第三章を読んでいます", "第章を読んでいます"},  // CJK numeral
        {"図①と½", "図と"},                    // circled number, fraction
        {"十万字", "字"},
        {"1️⃣ keycap", " keycap"},              // the whole character goes with its digit
        {"", ""},
        {"1234", ""},
        {"no numbers, here.", "no numbers, here."},
    };
    for (const auto& c : cases) EXPECT_EQ(regenerationStageKey(c.message), c.key) << c.message;
    // Invalid UTF-8 is compared, never written from the key: no throw.
    EXPECT_NO_THROW(regenerationStageKey("\xff\xfe 3"));
}

TEST(RegenerationProgressReporter, OneLinePerStageEveryFiveSecondsAndAtOnceOnAChange) {
    ManualClock clock;
    Lines lines;
    RegenerationProgressReporter reporter("[2/5]", clock, lines.sink());

    reporter.report(0, 0, "DoclingDocumentを読み込んでいます");
    reporter.report(0, 0, "DoclingDocumentを読み込んでいます");  // same stage at once: dropped
    clock.advance(4999ms);
    reporter.report(0, 0, "DoclingDocumentを読み込んでいます");  // still within 5 s
    clock.advance(1ms);
    reporter.report(0, 0, "DoclingDocumentを読み込んでいます");  // exactly 5 s: written
    reporter.report(3, 40, "page 3/40");                        // a new stage: at once
    reporter.report(4, 40, "page 4/40");                        // the same stage by its key
    reporter.report(0, 0, "第三章");
    reporter.report(0, 0, "第四章");
    reporter.report(5, 40, "page 5/40");  // back to the earlier stage: only the last is remembered
    EXPECT_EQ(lines.written, (std::vector<std::string>{
                                 "[2/5] 0/0 DoclingDocumentを読み込んでいます",
                                 "[2/5] 0/0 DoclingDocumentを読み込んでいます",
                                 "[2/5] 3/40 page 3/40",
                                 "[2/5] 0/0 第三章",
                                 "[2/5] 5/40 page 5/40",
                             }));
}

TEST(RegenerationProgressReporter, TheFirstReportAlwaysWritesEvenAnEmptyKey) {
    ManualClock clock;
    Lines lines;
    RegenerationProgressReporter reporter("[1/1]", clock, lines.sink());
    reporter.report(7, 9, "42");
    reporter.report(8, 9, "43");
    EXPECT_EQ(lines.written, std::vector<std::string>{"[1/1] 7/9 42"});
}

TEST(RegenerationProgressReporter, ToolReportsReachTheReporterOnTheMainActorInOrder) {
    ManualMainActor actor;
    Lines lines;
    auto reporter = std::make_shared<RegenerationProgressReporter>("[1/2]", actor.clock(), lines.sink());
    MainActorRegenerationProgress progress(reporter, actor);
    std::thread tool([&] {
        progress.report(0, 0, "一");
        progress.report(0, 0, "埋め込み");
    });
    tool.join();
    EXPECT_TRUE(lines.written.empty());  // nothing runs until the main actor does
    actor.runUntilIdle();
    EXPECT_EQ(lines.written, (std::vector<std::string>{"[1/2] 0/0 一", "[1/2] 0/0 埋め込み"}));
}

// The issue lines a run prints: English, and a provider that could not be
// reached named, not taken for the reader's internet connection.
TEST(BookRunIssueTexts, AnUnreachableProviderIsNamed) {
    ProcessingIssue unreachable;
    unreachable.stage = "provider-readiness";
    unreachable.stageLabel = "AIの接続確認";
    unreachable.target = "Ollama";
    unreachable.message = "通信できませんでした。インターネット接続を確認してください。";
    ProcessingIssue page;
    page.stage = "page-processing";
    page.stageLabel = "AIの接続確認";
    page.message = "通信できませんでした。インターネット接続を確認してください。";
    EXPECT_EQ(issueTexts({unreachable, page}),
              (std::vector<std::string>{
                  "Checking the AI connection: Ollama could not be reached. Check that it is running and the address "
                  "in the settings. (Could not connect. Please check your internet connection.)",
                  "Checking the AI connection: Could not connect. Please check your internet connection."}));
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
