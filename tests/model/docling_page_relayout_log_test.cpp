/*
 * Checks how the outcome of a page layout run is condensed into a log and written as JSON. The
 * helpers build page rows and call the log's factory with fixed arguments, so each test varies
 * only the run or the total time. The tests then look at the rounded times, the counts, the
 * provider and finally the file text, which must decode back to an equal log.
 */
#include "model/docling_page_relayout_log.h"

#include "model/json_writer.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using json::Json;

// A fixed clock keeps the output repeatable: 1,800,000,000 seconds after the Unix epoch is
// 2027-01-15T08:00:00Z, the text FileForm expects.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

DoclingPageLayoutPageLog row(std::int64_t page, std::string status, double seconds, std::vector<std::int64_t> totals,
                             std::optional<std::string> reason = std::nullopt) {
    DoclingPageLayoutPageLog r;
    r.page = page;
    r.status = std::move(status);
    r.seconds = seconds;
    // One entry in totals stands for one call, so {5, 7} makes two calls.
    r.codexCalls = static_cast<std::int64_t>(totals.size());
    r.failureReason = std::move(reason);
    // The total goes into both the first and the last field, yet the log must count it once: {10}
    // and {5, 7} sum to 22, not 44.
    for (auto t : totals) r.tokenUsage.push_back({t, 0, 0, 0, t});
    return r;
}

// The two empty optionals are the source document hash and the requested pages; FileForm relies on
// both keys being absent then.
DoclingPageRelayoutLog make(const DoclingPageLayoutRun& run, double totalSeconds = 1) {
    return DoclingPageRelayoutLog::make("book-1", std::nullopt, "base", std::nullopt, run, totalSeconds, "v3", kNow);
}

TEST(DoclingPageRelayoutLog, TimesAreRoundedHalfAwayFromZero) {
    // 12.25 is exact in binary, so half-to-even rounding would show up as 12.2. 12.35 is stored
    // slightly below the tie and must still become 12.4.
    const std::vector<std::pair<double, double>> totals{{12.34, 12.3}, {12.25, 12.3}, {12.35, 12.4}, {0.04, 0}};
    for (auto [in, out] : totals) EXPECT_EQ(make({}, in).totalSeconds, out) << in;

    DoclingPageLayoutRun run;
    // Only the rows assembled in this run count towards the mean.
    run.pageLogs = {row(1, "codex", 1.25, {10}), row(2, "codex", 1.35, {}), row(3, "reused", 9, {}),
                    row(4, "failed", 9, {5, 7}, "timeout")};
    auto log = make(run);
    // (1.25 + 1.35) / 2 = 1.3. Counting the two nine-second rows as well would give 5.15.
    EXPECT_EQ(log.codexSecondsPerPage, 1.3);
    // A failed page's tokens were spent all the same.
    EXPECT_EQ(log.totalTokens, 22);
}

TEST(DoclingPageRelayoutLog, CountsAndSettings) {
    DoclingPageLayoutRun run;
    // Three layouts, all of them reused. Reused pages are not subtracted from the layouts, so both
    // counts in the summary are 3.
    run.layouts.resize(3);
    run.reusedPages = {1, 2, 3};
    run.skippedPages = {9};
    run.pageLogs = {row(1, "reused", 0, {}), row(2, "reused", 0, {}), row(3, "reused", 0, {})};
    auto log = make(run);
    EXPECT_EQ(log.summary, (DoclingPageLayoutSummary{3, 0, 1, 3}));
    // With no page to average, the mean is absent instead of a division by zero.
    EXPECT_FALSE(log.codexSecondsPerPage);
    EXPECT_EQ(log.totalTokens, 0);
    // No settings: no model, the default provider.
    EXPECT_FALSE(log.model);
    EXPECT_FALSE(log.reasoningEffort);
    EXPECT_EQ(log.provider, "openai-codex-app-server");

    run.settings = DoclingPageLayoutModelSettings{"gemma3:12b", "default", "ollama:gemma3:12b", "Ollama"};
    log = make(run);
    EXPECT_EQ(log.provider, "ollama:gemma3:12b");
    EXPECT_EQ(log.model, "gemma3:12b");
    EXPECT_EQ(log.reasoningEffort, "default");
    run.settings = DoclingPageLayoutModelSettings{"gpt-5", "high", "openai-codex-app-server", "Codex"};
    EXPECT_EQ(make(run).provider, "openai-codex-app-server");
}

TEST(DoclingPageRelayoutLog, FileForm) {
    // For an empty run the optional values leave their keys out, while the lists, the summary and
    // the token total are still written as empty or zero.
    auto empty = json::writeReadable(make({}, 12.34).toJSON());
    auto parsed = Json::parse(empty);
    EXPECT_EQ(parsed["total_tokens"], 0);
    EXPECT_FALSE(parsed.contains("codex_seconds_per_page"));
    EXPECT_FALSE(parsed.contains("model"));
    EXPECT_FALSE(parsed.contains("source_document_sha256"));
    EXPECT_FALSE(parsed.contains("requested_pages"));
    EXPECT_EQ(parsed["pages"], Json::array());
    EXPECT_EQ(parsed["failures"], Json::array());
    EXPECT_EQ(parsed["generated_at"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(parsed["summary"], Json::parse(
        R"({"pagesAssembledByCodex":0,"pagesFailed":0,"pagesSkipped":0,"pagesReusedFromCache":0})"));

    DoclingPageLayoutRun run;
    run.failures = {{4, "no file /tmp/x/page-4.png", "m", "p", "high"}};
    run.pageLogs = {row(4, "failed", 0.5, {3}, "no file /tmp/x/page-4.png")};
    auto log = DoclingPageRelayoutLog::make("b", "src", "base", std::vector<std::int64_t>{2, 4}, run, 1, "v3", kNow);
    auto text = json::writeReadable(log.toJSON());
    // Keys in sorted order, slashes as they are.
    EXPECT_LT(text.find("\"base_document_sha256\""), text.find("\"book_id\""));
    // The searched text includes the closing brace, so it matches only where the key ends the
    // object. The rfind below proves there is no later occurrence.
    EXPECT_GT(text.find("\"total_tokens\" : 3\n}"), text.find("\"total_seconds\""));
    EXPECT_EQ(text.rfind("\"total_tokens\""), text.find("\"total_tokens\" : 3\n}"));
    EXPECT_NE(text.find("no file /tmp/x/page-4.png"), std::string::npos);
    EXPECT_NE(text.find("\"failure_reason\""), std::string::npos);
    EXPECT_NE(text.find("\"requested_pages\""), std::string::npos);
    EXPECT_EQ(json::decode<DoclingPageRelayoutLog>(Json::parse(text)), log);
}

} // namespace
} // namespace tomelet
