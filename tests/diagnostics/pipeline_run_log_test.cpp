// The run log of one pipeline run: its files, their assembly and the
// recorder's rewrites. The parallel-recording test is meant to be run under
// ThreadSanitizer too:
//   cmake -S . -B build-tsan -G Ninja -DTOMELET_SANITIZE=thread
//   cmake --build build-tsan -j3 --target diagnostics_tests
//   build-tsan/tests/bin/diagnostics_tests --gtest_filter='PipelineRunRecorder.*'
#include "diagnostics/pipeline_run_log.h"

#include "diagnostics/dry_run_writes.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using json::Json;

// Comparing parsed values leaves key order and spacing out of it; tests that care about the layout
// read the text instead.
Json readJSON(const fs::path& path) { return json::parse(files::readFile(path)); }

// The log and the test share the clock by pointer, so advance() moves the time the log sees. The
// start is 2027-01-15T08:00:00Z.
std::shared_ptr<ManualClock> manualClock() {
    // A fixed, whole-second start so dates in the files are predictable.
    return std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
}

// Builds a call as a recording site would hand it over: stage stays unset, because recordCodexCall
// fills it in from the stage open at that moment.
PipelineRunLog::CodexCall call(std::string kind, double seconds, bool succeeded, std::int64_t images,
                               std::int64_t imageBytes, std::optional<CodexTokenUsage> usage) {
    PipelineRunLog::CodexCall c;
    c.kind = std::move(kind);
    c.seconds = seconds;
    c.succeeded = succeeded;
    if (!succeeded) c.error = "失敗";
    c.images = images;
    c.imageBytes = imageBytes;
    c.promptBytes = 100;
    c.tokenUsage = usage;
    return c;
}

// Ids and pages belong together by position, and pages may be the shorter list; a figure without a
// page at its position is logged with page 0.
PipelineRunLog::FigureRequest figureRequest(std::string stage, std::vector<std::string> ids,
                                            std::vector<std::int64_t> pages, double seconds, std::int64_t retries,
                                            std::string outcome) {
    PipelineRunLog::FigureRequest r;
    r.stage = std::move(stage);
    r.figureIds = std::move(ids);
    r.pages = std::move(pages);
    r.seconds = seconds;
    r.transientRetries = retries;
    r.outcome = std::move(outcome);
    return r;
}

TEST(PipelineRunLog, EmptyRunWritesTheThreeRunningFiles) {
    TemporaryDirectory dir;
    auto clock = manualClock();
    PipelineRunLog log(std::nullopt, "book-1", clock);
    // 1.25 seconds shows two different treatments in the summary: totalSeconds is rounded to 1.3,
    // while generatedAt drops the fraction and reads 08:00:01.
    clock->advance(std::chrono::milliseconds(1250));
    const auto out = dir / "nested/book-1";
    // The log was built without an output folder, but an explicit writeFiles still writes to the
    // folder it is given and creates the missing parents.
    log.writeFiles(out, "book-1");

    // Compared as text, which pins the readable layout as well as the content; the two files below
    // are compared as values.
    EXPECT_EQ(files::readFile(out / "structure-log.json"), json::writeReadable(Json::parse(R"({"codexCalls":[]})")));
    EXPECT_EQ(readJSON(out / "figure-log.json"), Json::parse(R"({"figures":[],"requests":[],"codexCalls":[]})"));
    EXPECT_EQ(readJSON(out / "summary.json"), Json::parse(R"({
        "bookId":"book-1","mode":"dry-run","generatedAt":"2027-01-15T08:00:01Z","totalSeconds":1.3,
        "status":"running","stages":[],"codexUsageByStage":{},"issues":[],"skippedWrites":[]})"));
    EXPECT_FALSE(fs::exists(out / "page-layout-log.json"));
    EXPECT_FALSE(fs::exists(out / "metadata.json"));
    // Private: the files carry error texts and names from the reader's book.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0700));
    // The mode is checked on the file too, not just on its folder.
    EXPECT_EQ(fs::status(out / "summary.json").permissions() & fs::perms::all, fs::perms(0600));
}

TEST(PipelineRunLog, SecondsAreRoundedToTenthsHalfAwayFromZero) {
    // 12.25 is an exact tie in binary, so rounding half to even would give 12.2 instead of 12.3.
    // 12.35 is stored slightly below its decimal value and must still go up to 12.4. The negative
    // case shows that ties move away from zero, not upwards.
    const std::vector<std::pair<double, double>> cases{
        {0.05, 0.1}, {0.04, 0}, {12.34, 12.3}, {12.25, 12.3}, {12.35, 12.4}, {0, 0}, {-0.05, -0.1}};
    for (auto [in, out] : cases) EXPECT_EQ(roundedToTenth(in), out) << in;

    TemporaryDirectory dir;
    auto clock = manualClock();
    PipelineRunLog log(std::nullopt, "b", clock);
    log.beginStage("source-download", "保存済みPDFの読み込み");
    clock->advance(std::chrono::milliseconds(50));
    // Beginning a stage closes the one before it: the first stage ends at 50 ms and is written as
    // 0.1, the second lasts 40 ms and is written as 0.
    log.beginStage("page-layout", "ページレイアウト");
    clock->advance(std::chrono::milliseconds(40));
    log.beginStage("structure-analysis", "構造解析");
    log.writeFiles(dir.path(), "b");
    auto stages = readJSON(dir / "summary.json")["stages"];
    ASSERT_EQ(stages.size(), 3u);
    EXPECT_EQ(stages[0]["seconds"], 0.1);
    EXPECT_EQ(stages[1]["seconds"], 0);
    EXPECT_EQ(stages[0]["label"], "保存済みPDFの読み込み");
    EXPECT_EQ(stages[0]["startedAt"], "2027-01-15T08:00:00Z");
    EXPECT_FALSE(stages[2].contains("seconds"));  // still open
    // The state keeps the unrounded duration.
    EXPECT_DOUBLE_EQ(*log.snapshot().stages[0].seconds, 0.05);
}

TEST(PipelineRunLog, UsageIsSummedPerStageOrKind) {
    auto clock = manualClock();
    PipelineRunLog log(std::nullopt, "b", clock);
    // Before any stage: summed under the call's kind.
    log.recordCodexCall(call("structure", 1.25, true, 0, 0, CodexTokenUsage{10, 2, 3, 1, 13}));
    log.beginStage("page-layout", "ページレイアウト");
    // From here the open stage decides the group. The call's own kind is used only when no stage
    // was open.
    log.recordCodexCall(call("page-layout", 2.04, true, 1, 500, CodexTokenUsage{100, 20, 30, 10, 130}));
    // A failed call counts everywhere but in the tokens.
    log.recordCodexCall(call("page-layout", 0.05, false, 2, 900, std::nullopt));
    // A successful call may also come without usage. It adds to calls, seconds and images but
    // leaves the token sums alone.
    log.recordCodexCall(call("page-layout", 1.0, true, 1, 100, std::nullopt));

    auto state = log.snapshot();
    // Works on a snapshot and the values passed in, so a summary can be checked without writing
    // files. The last three arguments are the outcome, the error and the dry run's writes, all
    // absent here.
    auto summary = PipelineRunLog::assembleSummary(state, "b", log.startedAt(), clock->wallNow(), std::nullopt,
                                                   nullptr, nullptr);
    ASSERT_EQ(summary.codexUsageByStage.size(), 2u);
    const auto& before = summary.codexUsageByStage.at("structure");
    EXPECT_EQ(before.calls, 1);
    EXPECT_EQ(before.totalTokens, 13);
    const auto& layout = summary.codexUsageByStage.at("page-layout");
    // One call with usage, one failed and one without usage.
    EXPECT_EQ(layout.calls, 3);
    EXPECT_EQ(layout.failedCalls, 1);
    EXPECT_DOUBLE_EQ(layout.seconds, 3.1);  // 2.0 + 0.1 + 1.0, rounded after each addition
    EXPECT_EQ(layout.images, 4);
    // The largest single request, not a sum: 500, 900 and 100 give 900, and the failed call takes
    // part.
    EXPECT_EQ(layout.maximumRequestImageBytes, 900);
    // Equal to the usage of the first page-layout call, the only one of the three that reported
    // any.
    EXPECT_EQ((std::vector<std::int64_t>{layout.inputTokens, layout.cachedInputTokens, layout.outputTokens,
                                         layout.reasoningOutputTokens, layout.totalTokens}),
              (std::vector<std::int64_t>{100, 20, 30, 10, 130}));
    // A call made before any stage keeps an unset stage in the state; the fallback to its kind
    // happens when the summary is assembled.
    EXPECT_FALSE(state.codexCalls[0].stage);
    EXPECT_EQ(state.codexCalls[1].stage, "page-layout");
}

TEST(PipelineRunLog, SummaryStatusAndIssues) {
    ProcessingIssue issue;
    issue.stage = "figure-description";
    issue.stageLabel = "図の説明";
    issue.target = "図 3";
    issue.message = "説明を作れませんでした";
    DryRunIngestionWrites writes;
    writes.reportedIssues = {issue};
    writes.skippedCalls = {"uploadPages", "complete"};
    ProcessingOutcome clean{"b", {}, true, DoclingPageLayoutSummary{3, 1, 0, 2}};
    ProcessingOutcome withIssue{"b", {issue}, true, std::nullopt};
    auto error = TomeletError::invalidResponse();

    // The pointers refer to the locals error and writes above, which outlive the cases; null means
    // that the argument is absent.
    struct Case {
        std::optional<ProcessingOutcome> outcome;
        const Error* error;
        const DryRunIngestionWrites* writes;
        std::string status;
        std::size_t issues;
    };
    // The rows fix the precedence: an error gives "failed" even beside a clean outcome, then an
    // outcome's issues give "needs-review", an outcome without issues gives "completed", and with
    // neither outcome nor error the run is still "running".
    const std::vector<Case> cases{
        {std::nullopt, nullptr, nullptr, "running", 0},
        {clean, nullptr, nullptr, "completed", 0},
        {withIssue, nullptr, nullptr, "needs-review", 1},
        {clean, &error, nullptr, "failed", 0},
        {std::nullopt, &error, &writes, "failed", 1},  // no outcome: the dry run's reported issues
        {clean, nullptr, &writes, "completed", 0},     // the outcome's issues win
    };
    auto clock = manualClock();
    PipelineRunLog log(std::nullopt, "b", clock);
    for (const auto& c : cases) {
        auto s = PipelineRunLog::assembleSummary(log.snapshot(), "b", log.startedAt(), clock->wallNow(), c.outcome,
                                                 c.error, c.writes);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.issues.size(), c.issues) << c.status;
        EXPECT_EQ(s.error.has_value(), c.error != nullptr);
        // Skipped calls come from the writes whether or not there is an outcome, unlike the
        // issues, which come from the writes only without one.
        EXPECT_EQ(s.skippedWrites.size(), c.writes ? 2u : 0u);
        EXPECT_EQ(s.pageLayout, c.outcome ? c.outcome->pageLayout : std::nullopt);
    }
    // Builds the fifth row again to look at the texts, which the loop only counts.
    auto s = PipelineRunLog::assembleSummary(log.snapshot(), "b", log.startedAt(), clock->wallNow(), std::nullopt,
                                             &error, &writes);
    EXPECT_EQ(s.error, error.description());
    EXPECT_EQ(s.issues[0], (PipelineRunLog::SummaryIssue{"figure-description", "図の説明", "図 3", "説明を作れませんでした"}));
}

TEST(PipelineRunLog, FigureLogGathersEachFigureOverItsRequests) {
    TemporaryDirectory dir;
    PipelineRunLog log(std::nullopt, "b", manualClock());
    // f1 pairs with page 4 and f2 with page 5. The outcome "transient-fallback" is what puts
    // "crop-review:transient" into the fallbacks of both figures.
    log.recordFigureRequest(figureRequest("crop-review", {"f1", "f2"}, {4, 5}, 1.04, 1, "transient-fallback"));
    // Two ids but one page: position 0 gives f2 page 9, and f3 has none. The failed outcome marks
    // both figures as failed.
    log.recordFigureRequest(figureRequest("description", {"f2", "f3"}, {9}, 2.02, 2, "failed"));
    log.recordFigureRequest(figureRequest("crop-verification", {"f1"}, {8}, 0.5, 0, "ok"));
    PipelineRunLog::FigureSummary summary;
    summary.candidates = 4;
    summary.figures = 3;
    // Maps a stage to the figures whose result was replaced after validation. Each pair becomes a
    // "stage:validation" entry on its figure, provided some request named that figure.
    summary.validationFallbacks = {{"crop-review", {"f3", "unmentioned"}}, {"crop-verification", {"f1"}}};
    summary.outcome = "described";
    log.recordFigureSummary(summary);
    log.recordCodexCall(call("figures", 1, true, 1, 1, std::nullopt));
    // A "structure" call does not belong in the figure log, so two of the three calls recorded
    // here remain there.
    log.recordCodexCall(call("structure", 1, true, 0, 0, std::nullopt));
    log.recordCodexCall(call("crop-review", 1, true, 1, 1, std::nullopt));
    DryRunIngestionWrites writes;
    writes.figureImages = {{"f2", "0002-f2.png"}};

    log.writeFiles(dir.path(), "b", std::nullopt, nullptr, &writes);
    auto figureLog = json::decode<PipelineRunLog::FigureLog>(readJSON(dir / "figure-log.json"));
    using PerFigure = PipelineRunLog::FigureLog::PerFigure;
    ASSERT_EQ(figureLog.figures.size(), 3u);  // "unmentioned" gets no entry
    // The page is that of the first request, 4 and not the later 8. The seconds are 1.04 + 0.5 =
    // 1.54, written as 1.5. The transient fallback comes before the validation one.
    EXPECT_EQ(figureLog.figures[0], (PerFigure{"f1", 4, {"crop-review", "crop-verification"}, 1.5, 1,
                                               {"crop-review:transient", "crop-verification:validation"}, false, {}}));
    // The seconds are summed first and rounded once: 1.04 + 2.02 = 3.06 gives 3.1, where rounding
    // each part would give 3.0. Usage per stage works the other way and rounds after each
    // addition. The retries add up to 1 + 2 = 3, and the image name comes from the dry run's
    // writes.
    EXPECT_EQ(figureLog.figures[1], (PerFigure{"f2", 5, {"crop-review", "description"}, 3.1, 3,
                                               {"crop-review:transient"}, true, "0002-f2.png"}));
    // Its first request has no page at its position.
    EXPECT_EQ(figureLog.figures[2], (PerFigure{"f3", 0, {"description"}, 2.0, 2, {"crop-review:validation"}, true, {}}));
    // The requests are kept as they were recorded, next to the view per figure.
    EXPECT_EQ(figureLog.requests.size(), 3u);
    EXPECT_EQ(figureLog.summary, summary);
    ASSERT_EQ(figureLog.codexCalls.size(), 2u);
    EXPECT_EQ(figureLog.codexCalls[1].kind, "crop-review");
    // The writes go to "metadata.json" as they stand.
    EXPECT_EQ(json::decode<DryRunIngestionWrites>(readJSON(dir / "metadata.json")), writes);
    EXPECT_EQ(readJSON(dir / "summary.json")["figures"], 3);
}

TEST(PipelineRunLog, PageLayoutLogIsWrittenOnlyForARecordedRun) {
    TemporaryDirectory dir;
    // Stands for the result of an earlier run in the same folder. Without a recorded page layout,
    // writeFiles must neither remove nor overwrite it.
    files::writeFileAtomically(dir / "page-layout-log.json", "earlier");
    PipelineRunLog log(std::nullopt, "b", manualClock());
    log.writeFiles(dir.path(), "b");
    EXPECT_EQ(files::readFile(dir / "page-layout-log.json"), "earlier");

    DoclingPageLayoutRun run;
    run.pageLogs = {{1, "codex", 1.25, 1, false, 0, std::nullopt, {CodexTokenUsage{1, 0, 1, 0, 2}}}};
    // The digest, duration and prompt version are passed beside the run and end up at the top
    // level of the file; 3.04 seconds is written as 3.0.
    log.recordPageLayout(run, "abc123", 3.04, "page-layout-v7");
    log.writeFiles(dir.path(), "b");
    auto file = readJSON(dir / "page-layout-log.json");
    // This file uses snake_case keys, while summary.json uses camelCase.
    EXPECT_EQ(file["base_document_sha256"], "abc123");
    EXPECT_EQ(file["prompt_version"], "page-layout-v7");
    EXPECT_EQ(file["total_seconds"], 3.0);
    EXPECT_EQ(file["provider"], "openai-codex-app-server");
    // Values that are not set are left out of the file instead of being written as null.
    EXPECT_FALSE(file.contains("source_document_sha256"));
    EXPECT_FALSE(file.contains("requested_pages"));
}

TEST(PipelineRunLog, ErrorTextsAreRedactedInEveryFile) {
    TemporaryDirectory dir;
    // Holds two things to hide, a user name inside a home path and a bearer token. The same text
    // then enters through each record that carries an error, so a route that skips the redaction
    // shows up in its file.
    const std::string secret = "failed reading /home/alice/books/secret.pdf with Authorization: Bearer abc.DEF-123";
    PipelineRunLog log(std::nullopt, "b", manualClock());
    auto failed = call("structure", 1, false, 0, 0, std::nullopt);
    failed.error = secret;
    log.recordCodexCall(failed);
    PipelineRunLog::StructureRecord structure;
    structure.outcome = "failed";
    structure.error = secret;
    log.recordStructure(structure);
    auto request = figureRequest("description", {"f"}, {1}, 1, 0, "failed");
    request.error = secret;
    log.recordFigureRequest(request);
    PipelineRunLog::FigureSummary figures;
    figures.outcome = "failed";
    figures.error = secret;
    log.recordFigureSummary(figures);
    DoclingPageLayoutRun run;
    // A page-layout run carries error text in two places, the failures and the page logs; both
    // have to be redacted.
    run.failures = {{2, secret, "m", "p", "high"}};
    run.pageLogs = {{2, "failed", 1, 1, false, 0, secret, {}}};
    log.recordPageLayout(run, "d", 1, "v");
    // The run's own error is not recorded beforehand; it is handed to writeFiles and goes into the
    // summary.
    Error error("TestError", "test", 1, secret);

    log.writeFiles(dir.path(), "b", std::nullopt, &error);
    for (const auto* name : {"structure-log.json", "figure-log.json", "summary.json", "page-layout-log.json"}) {
        auto text = files::readFile(dir / name);
        EXPECT_EQ(text.find("alice"), std::string::npos) << name;
        EXPECT_EQ(text.find("abc.DEF-123"), std::string::npos) << name;
        // The marker has to be present as well, otherwise a file that simply dropped its error
        // text would pass.
        EXPECT_NE(text.find("[REDACTED]"), std::string::npos) << name;
    }
    // Slashes stay unescaped.
    EXPECT_NE(files::readFile(dir / "summary.json").find("/home/[REDACTED]/"), std::string::npos);
}

TEST(PipelineRunLog, AFolderThatCannotBeMadeIsThrownAndNothingIsWritten) {
    TemporaryDirectory dir;
    // A regular file stands where a parent folder is needed, so creating file/sub must fail. An
    // explicit writeFiles reports that to its caller, unlike the rewrites made while recording.
    files::writeFileAtomically(dir / "file", "x");
    PipelineRunLog log(std::nullopt, "b", manualClock());
    EXPECT_THROW(log.writeFiles(dir / "file/sub", "b"), Error);
    EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

TEST(PipelineRunLog, RecordsReadBackFromTheirJSON) {
    // The start is a whole second because the written date has no fraction; anything finer would
    // not survive the round trip.
    PipelineRunLog::StageEntry stage{"figure-detection", "図の検出",
                                     std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)), 2.5};
    EXPECT_EQ(json::decode<PipelineRunLog::StageEntry>(stage.toJSON()), stage);
    auto c = call("figures", 1.5, true, 2, 300, CodexTokenUsage{1, 2, 3, 4, 10});
    c.stage = "figure-description";
    EXPECT_EQ(json::decode<PipelineRunLog::CodexCall>(c.toJSON()), c);
    // The usage inside a call has snake_case keys although the call's own keys are camelCase.
    EXPECT_TRUE(c.toJSON()["tokenUsage"].contains("reasoning_output_tokens"));
    PipelineRunLog::StructureRecord s{12, {3, 4}, -2, 900, 2048, 4.2, 7, "analyzed", std::nullopt};
    EXPECT_EQ(json::decode<PipelineRunLog::StructureRecord>(s.toJSON()), s);
    EXPECT_FALSE(s.toJSON().contains("error"));
    // A date that cannot be read must be a decoding error, not a default time.
    EXPECT_THROW(json::decode<PipelineRunLog::StageEntry>(Json::parse(
                     R"({"stage":"a","label":"b","startedAt":"yesterday"})")),
                 json::DecodingError);
}

// ------------------------------------------------------------------ recorder

class PipelineRunRecorder : public ::testing::Test {
protected:
    TemporaryDirectory dir;
    std::shared_ptr<ManualClock> clock = manualClock();
    // Given an output folder, this log rewrites its files as records arrive. The slash in the book
    // id must reach the summary unchanged.
    std::shared_ptr<PipelineRunLog> log = std::make_shared<PipelineRunLog>(dir / "out", "book/1", clock);

    // Whether the files were rewritten since the last call.
    bool rewritten() {
        // Looks for summary.json and then deletes it, so the next call reports only what was
        // written in between. The check therefore changes the folder and should be made once per
        // step. Removing a file that isn't there is not an error.
        bool written = fs::exists(dir / "out/summary.json");
        fs::remove(dir / "out/summary.json");
        return written;
    }
};

TEST_F(PipelineRunRecorder, FigureRequestsRewriteAtMostEveryFiveSeconds) {
    auto request = figureRequest("description", {"f"}, {1}, 1, 0, "ok");
    log->recordFigureRequest(request);
    EXPECT_TRUE(rewritten());  // the first one always
    // 4.9 seconds after the last rewrite is too soon; the further 100 ms make exactly 5 seconds,
    // which counts as due.
    clock->advance(std::chrono::milliseconds(4900));
    log->recordFigureRequest(request);
    EXPECT_FALSE(rewritten());
    clock->advance(std::chrono::milliseconds(100));
    log->recordFigureRequest(request);
    EXPECT_TRUE(rewritten());
    // A stage change rewrites at once and leaves the throttle where it was.
    clock->advance(std::chrono::seconds(2));
    log->beginStage("figure-description", "図の説明");
    EXPECT_TRUE(rewritten());
    // 2 + 3 seconds since the last rewrite caused by a figure request. Had the stage change
    // restarted the interval, just 3 seconds would have passed and this request would not be
    // written.
    clock->advance(std::chrono::seconds(3));
    log->recordFigureRequest(request);
    EXPECT_TRUE(rewritten());
    // Each stage record rewrites at once.
    log->recordStructure({});
    EXPECT_TRUE(rewritten());
    log->recordFigureSummary({});
    EXPECT_TRUE(rewritten());
    log->recordPageLayout({}, "d", 1, "v");
    EXPECT_TRUE(rewritten());
    // A Codex call alone does not.
    log->recordCodexCall(call("figures", 1, true, 0, 0, std::nullopt));
    // The call is held in memory and goes out with the next rewrite.
    EXPECT_FALSE(rewritten());
    // Includes the request made at 4.9 seconds: the throttle delays writing and loses no record.
    EXPECT_EQ(log->snapshot().figureRequests.size(), 4u);
}

TEST_F(PipelineRunRecorder, StagesAndSlotsAsTheRunGoes) {
    log->beginStage("source-download", "保存済みPDFの読み込み");
    clock->advance(std::chrono::seconds(3));
    log->beginStage("page-layout", "ページレイアウト");
    // A call that started before the stage but ended after it carries it.
    log->recordCodexCall(call("page-layout", 9, true, 1, 1, std::nullopt));
    // There is one slot for the structure, so the second record replaces the failed first one.
    // Codex calls and figure requests are appended instead.
    PipelineRunLog::StructureRecord first;
    first.outcome = "failed";
    PipelineRunLog::StructureRecord second;
    second.outcome = "analyzed";
    second.sections = 4;
    log->recordStructure(first);
    log->recordStructure(second);
    clock->advance(std::chrono::seconds(2));
    // Finishing closes the open stage, here after 2 seconds, and fixes the end of the run.
    log->finish(clock->wallNow());

    auto state = log->snapshot();
    EXPECT_EQ(state.codexCalls[0].stage, "page-layout");
    EXPECT_EQ(state.structure, second);
    EXPECT_EQ(state.stages[0].seconds, 3.0);
    EXPECT_EQ(state.stages[1].seconds, 2.0);
    EXPECT_EQ(state.finishedAt, clock->wallNow());

    // The end of the run, not the time of writing, dates the summary.
    clock->advance(std::chrono::seconds(60));
    log->writeFiles(dir / "out", log->bookId(), ProcessingOutcome{"book/1", {}, true, std::nullopt});
    auto summary = readJSON(dir / "out/summary.json");
    // 3 + 2 seconds up to finish(); the 60 seconds before writing don't count.
    EXPECT_EQ(summary["totalSeconds"], 5.0);
    EXPECT_EQ(summary["status"], "completed");
    EXPECT_EQ(summary["bookId"], "book/1");
    // The number of sections is taken from the structure record that was kept, the second one.
    EXPECT_EQ(summary["structureSections"], 4);
}

TEST_F(PipelineRunRecorder, FinishWithoutStagesOnlySetsTheEnd) {
    // With no open stage to close, finish must cope with an empty stage list and not add an entry.
    log->finish(clock->wallNow());
    auto state = log->snapshot();
    EXPECT_TRUE(state.stages.empty());
    EXPECT_TRUE(state.finishedAt);
}

TEST_F(PipelineRunRecorder, WithoutAnOutputFolderNothingIsWritten) {
    TemporaryDirectory cwd;
    auto previous = fs::current_path();
    // An empty working directory would catch a write to a relative path, such as one built from a
    // missing output folder.
    fs::current_path(cwd.path());
    {
        PipelineRunLog memoryOnly(std::nullopt, "b", clock);
        memoryOnly.beginStage("page-layout", "ページレイアウト");
        memoryOnly.recordFigureRequest(figureRequest("description", {"f"}, {1}, 1, 0, "ok"));
        memoryOnly.recordStructure({});
        memoryOnly.recordFigureSummary({});
        memoryOnly.recordPageLayout({}, "d", 1, "v");
        // Asking directly for a partial write must do nothing either when there is no folder.
        memoryOnly.writePartialIfDue();
        memoryOnly.finish(clock->wallNow());
        EXPECT_EQ(memoryOnly.snapshot().figureRequests.size(), 1u);
    }
    // The working directory belongs to the whole process, so it is put back before cwd is deleted
    // and before other tests run.
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST_F(PipelineRunRecorder, RewriteErrorsNeverReachTheRun) {
    // As the parent of the output folder is a regular file, every rewrite fails. The records below
    // must swallow that, because a log that cannot be written must not stop the run it describes.
    files::writeFileAtomically(dir / "blocked", "x");
    PipelineRunLog blocked(dir / "blocked/out", "b", clock);
    EXPECT_NO_THROW(blocked.beginStage("page-layout", "ページレイアウト"));
    EXPECT_NO_THROW(blocked.recordFigureRequest(figureRequest("description", {"f"}, {1}, 1, 0, "ok")));
    // The record itself is kept although its rewrite failed.
    EXPECT_EQ(blocked.snapshot().stages.size(), 1u);
}

TEST_F(PipelineRunRecorder, ParallelWorkersRecordIntoTheBoundLog) {
    constexpr int kWorkers = 8;
    constexpr int kEach = 50;
    EXPECT_EQ(PipelineRunLog::current.get(), nullptr);
    {
        // The pool is created before the log is bound, so its threads cannot have the binding from
        // their start; it has to travel with each submitted task.
        WorkerPool pool(kWorkers);
        std::vector<std::future<void>> done;
        // Declared last of the three, so it is destroyed first: the binding is gone when the block
        // ends, as checked right after it.
        auto scope = PipelineRunLog::current.bind(log);
        for (int w = 0; w < kWorkers; ++w) {
            done.push_back(pool.submit([w] {
                auto bound = PipelineRunLog::current.get();
                // A fatal assertion returns from the lambda, so it ends this task and not the
                // whole test.
                ASSERT_NE(bound, nullptr);
                for (int i = 0; i < kEach; ++i) {
                    bound->recordCodexCall(call("figures", 0.1, true, 1, i, std::nullopt));
                    // Worker and index make each id unique, which is why the figure log must end
                    // up with 8 * 50 = 400 figures.
                    bound->recordFigureRequest(
                        figureRequest("description", {"w" + std::to_string(w) + "-" + std::to_string(i)}, {i}, 0.1, 0, "ok"));
                    // True for 0, 10, 20, 30 and 40, so each worker begins 5 stages and the run
                    // has 40.
                    if (i % 10 == 0) bound->beginStage("stage-" + std::to_string(w), "工程");
                }
            }));
        }
        // A thread of its own records too, alongside the pool.
        auto extra = spawnThread([](std::stop_token) {
            // spawnThread has to carry the binding like the pool does. If it didn't, this call
            // would be skipped silently and the total below would be 400 instead of 401.
            if (auto bound = PipelineRunLog::current.get()) bound->recordCodexCall(call("structure", 1, true, 0, 0, std::nullopt));
        });
        // Writing while records arrive.
        for (int i = 0; i < 5; ++i) log->writeFiles(dir / "out", log->bookId());
        // get() waits for the task and passes on its exception. After these and the join no
        // recording is under way, so the counts below are final.
        for (auto& f : done) f.get();
        extra.join();
    }
    EXPECT_EQ(PipelineRunLog::current.get(), nullptr);
    auto state = log->snapshot();
    EXPECT_EQ(state.codexCalls.size(), static_cast<std::size_t>(kWorkers * kEach + 1));
    EXPECT_EQ(state.figureRequests.size(), static_cast<std::size_t>(kWorkers * kEach));
    EXPECT_EQ(state.stages.size(), static_cast<std::size_t>(kWorkers * kEach / 10));
    // Every stage but the last was closed by the next one.
    for (std::size_t i = 0; i + 1 < state.stages.size(); ++i) EXPECT_TRUE(state.stages[i].seconds);
    // The earlier writes saw partial states, so the files are written once more before the figures
    // are counted.
    log->writeFiles(dir / "out", log->bookId());
    EXPECT_EQ(readJSON(dir / "out/figure-log.json")["figures"].size(), static_cast<std::size_t>(kWorkers * kEach));
}

TEST(PipelineRunLogBinding, UnboundWorkRecordsNothing) {
    // The pattern every recording site follows: look up, record only when bound.
    auto log = std::make_shared<PipelineRunLog>(std::nullopt, "b", manualClock());
    // Takes no log as an argument; it depends entirely on the binding in force where it runs.
    auto record = [] {
        if (auto bound = PipelineRunLog::current.get()) bound->beginStage("page-layout", "ページレイアウト");
    };
    // A single worker thread runs all three tasks, so a binding left behind by the second would be
    // noticed by the third.
    WorkerPool pool(1);
    pool.submit(record).get();
    // The binding holds while the callback runs. The task is both submitted and awaited inside it.
    PipelineRunLog::current.withValue(log, [&] { pool.submit(record).get(); });
    pool.submit(record).get();
    // Exactly one stage: the submissions before and after the binding left no trace.
    EXPECT_EQ(log->snapshot().stages.size(), 1u);
}

} // namespace
} // namespace tomelet
