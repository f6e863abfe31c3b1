/*
 * Exercises the wrappers that send batches of figures to a provider and log each request's
 * outcome. Most tests bind the fixture's log as the current PipelineRunLog, run a request through
 * a trace function with a lambda standing in for the provider, then compare the logged entries.
 * The bound scope has to stay alive until the request is over, because the wrappers find the log
 * through that binding. One test binds a CodexRequestTrace directly to check the fallback rules,
 * and the last binds nothing, showing that results do not depend on recording.
 */
#include "figures/figure_request_tracing.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

FigureAnalysisCandidate candidate(std::string id, std::int64_t page) {
    FigureAnalysisCandidate c;
    c.figure.id = std::move(id);
    c.figure.pageNumber = page;
    return c;
}

// Copies just the id and page, so the stub answers and the expected results are built the same way
// and compare equal.
BookFigureUpsert upsertOf(const FigureAnalysisCandidate& c) {
    BookFigureUpsert u;
    u.id = c.figure.id;
    u.pageNumber = c.figure.pageNumber;
    return u;
}

std::vector<BookFigureUpsert> upserts(std::span<const FigureAnalysisCandidate> batch) {
    std::vector<BookFigureUpsert> out;
    for (const auto& c : batch) out.push_back(upsertOf(c));
    return out;
}

URLError timedOut(std::string detail) { return URLError(URLErrorCode::timedOut, std::move(detail)); }

// The shared retry as the providers run it, without its pauses.
llm::TransientRetryOptions retryOptions(std::vector<Duration> delays = llm::defaultTransientRetryDelays()) {
    llm::TransientRetryOptions options;
    // The number of delays limits the retries: a list with one entry allows one retry and then
    // lets the error through.
    options.delays = std::move(delays);
    // Returning true at once lets the next attempt start without waiting.
    options.sleeper = [](Duration, std::stop_token) { return true; };
    return options;
}

// The order matters, since the tests compare ids (f1, f2), pages (3, 5) and results in sequence.
const std::vector<FigureAnalysisCandidate> kCandidates{candidate("f1", 3), candidate("f2", 5)};

class FigureRequestTracing : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so entries never carry over. The log receives
    // nothing until a test binds it.
    std::shared_ptr<PipelineRunLog> log = std::make_shared<PipelineRunLog>(std::nullopt, "book-1");
    std::vector<PipelineRunLog::FigureRequest> recorded() const { return log->snapshot().figureRequests; }
};

TEST_F(FigureRequestTracing, OkRequestsCountTheirTransientRetries) {
    auto scope = PipelineRunLog::current.bind(log);
    EXPECT_EQ(traceCropReviewRequest("crop-review", kCandidates, [] { return 7; }), 7);

    int attempts = 0;
    std::string lastFailure;
    const auto value = traceCropVerificationRequest("crop-verification", kCandidates, [&] {
        return llm::withTransientRetries(retryOptions(), [&] {
            // Attempts 1 and 2 throw and attempt 3 returns, which makes the two retries expected
            // below.
            if (++attempts <= 2) {
                const auto error = timedOut("attempt " + std::to_string(attempts));
                // Overwritten on each failure, so it ends as the description of attempt 2, the one
                // the log entry must hold.
                lastFailure = error.description();
                throw error;
            }
            return std::string("done");
        });
    });
    EXPECT_EQ(value, "done");

    const auto requests = recorded();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].stage, "crop-review");
    EXPECT_EQ(requests[0].figureIds, (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(requests[0].pages, (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(requests[0].outcome, "ok");
    EXPECT_EQ(requests[0].transientRetries, 0);
    EXPECT_FALSE(requests[0].error);
    // Elapsed time varies between runs, so only the lower bound can be checked.
    EXPECT_GE(requests[0].seconds, 0);

    EXPECT_EQ(requests[1].stage, "crop-verification");
    EXPECT_EQ(requests[1].outcome, "ok");
    EXPECT_EQ(requests[1].transientRetries, 2);
    EXPECT_EQ(requests[1].error, lastFailure) << "a failure a retry overcame is still named";
}

TEST_F(FigureRequestTracing, TransientBatchFailureFallsBackFigureByFigure) {
    auto scope = PipelineRunLog::current.bind(log);
    std::vector<std::string> perFigureCalls;
    const auto batchError = timedOut("batch");
    const auto results = traceFigureDescriptionRequest(
        "description", kCandidates,
        [&](std::span<const FigureAnalysisCandidate>) -> std::vector<BookFigureUpsert> {
            // One retry inside the provider, then the failure reaches the batch.
            return llm::withTransientRetries(retryOptions({Duration::zero()}),
                                             [&]() -> std::vector<BookFigureUpsert> { throw batchError; });
        },
        [&](const FigureAnalysisCandidate& c) {
            perFigureCalls.push_back(c.figure.id);
            // Each figure yields its own vector; the fallback joins them in candidate order, which
            // gives the same list a successful batch would.
            return std::vector{upsertOf(c)};
        });
    EXPECT_EQ(results, upserts(kCandidates));
    EXPECT_EQ(perFigureCalls, (std::vector<std::string>{"f1", "f2"}));
    const auto requests = recorded();
    // The two batch attempts and the two per-figure calls all belong to one logged request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].outcome, "transient-fallback");
    EXPECT_EQ(requests[0].transientRetries, 1) << "retries before the fallback stay counted";
    EXPECT_EQ(requests[0].error, batchError.description());
}

TEST_F(FigureRequestTracing, InvalidAnswersSplitTheBatchBeforeAnyFallback) {
    auto scope = PipelineRunLog::current.bind(log);
    std::vector<std::size_t> sentSizes;
    const auto results = traceFigureDescriptionRequest(
        "description", kCandidates,
        [&](std::span<const FigureAnalysisCandidate> batch) {
            // Noted before the throw, so rejected sends are counted too.
            sentSizes.push_back(batch.size());
            // Only single-figure batches succeed. The pair is refused twice, then f1 and f2 go out
            // alone, giving sizes 2, 2, 1, 1.
            if (batch.size() > 1) throw TomeletError::invalidFigureDescriptions();
            return upserts(batch);
        },
        {});
    // The per-figure operation is left empty, so these results can only come from the split
    // batches.
    EXPECT_EQ(results, upserts(kCandidates));
    EXPECT_EQ(sentSizes, (std::vector<std::size_t>{2, 2, 1, 1})) << "two sends of the whole list, then halves";
    ASSERT_EQ(recorded().size(), 1u);
    // Splitting stays within the one request, and since it ends with a full answer the outcome is
    // not a fallback.
    EXPECT_EQ(recorded()[0].outcome, "ok");
}

TEST_F(FigureRequestTracing, FailuresAreRecordedCutAndRethrownUnchanged) {
    auto scope = PipelineRunLog::current.bind(log);
    std::string longText;
    for (int i = 0; i < 400; ++i) longText += "が"; // two code points, one character
    const Error failure("ProviderTestError", "Tomelet.ProviderTestError", 42, longText);
    try {
        traceCropReviewRequest("crop-review", kCandidates, [&]() -> int { throw failure; });
        FAIL() << "the error must reach the caller";
    } catch (const Error& e) {
        EXPECT_EQ(e.typeName(), "ProviderTestError");
        EXPECT_EQ(e.code(), 42);
        // The caller gets all 400 characters; only the logged copy is shortened.
        EXPECT_EQ(e.description(), longText);
    }
    // A non-transient batch failure in the description takes no fallback.
    int perFigureCalls = 0;
    EXPECT_THROW(traceFigureDescriptionRequest(
                     "description", kCandidates,
                     [](std::span<const FigureAnalysisCandidate>) -> std::vector<BookFigureUpsert> {
                         throw TomeletError::invalidBookExport();
                     },
                     [&](const FigureAnalysisCandidate& c) {
                         ++perFigureCalls;
                         return std::vector{upsertOf(c)};
                     }),
                 TomeletError);
    EXPECT_EQ(perFigureCalls, 0);

    const auto requests = recorded();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].outcome, "failed");
    // The cut counts whole characters, so 300 of them keep 600 code points. A cut at 300 code
    // points would leave only 150 characters.
    EXPECT_EQ(requests[0].error, text::graphemePrefix(longText, 300));
    EXPECT_EQ(text::graphemeCount(*requests[0].error), 300u);
    EXPECT_EQ(requests[1].outcome, "failed");
    EXPECT_EQ(requests[1].error, TomeletError::invalidBookExport().description());
}

TEST_F(FigureRequestTracing, FallbackRulesAndEmptyCandidates) {
    auto trace = std::make_shared<CodexRequestTrace>();
    auto bound = CodexRequestTrace::current.bind(trace);
    // The fallback takes an error that was already caught, and rethrows it when no fallback is
    // allowed.
    const auto transient = std::make_exception_ptr(timedOut("gone"));
    const FigureOperation<int> perFigure = [](const FigureAnalysisCandidate& c) {
        return std::vector<int>{static_cast<int>(c.figure.pageNumber)};
    };

    // A cancelled task gets the error back, not the fallback.
    std::stop_source cancelled;
    // Requested before the call, so the token already reports a stop when the fallback looks at
    // it.
    cancelled.request_stop();
    EXPECT_THROW(runFigureBatchWithTransientFallback<int>(transient, kCandidates, perFigure, cancelled.get_token()),
                 URLError);
    // So do a missing per-figure operation, a cancellation and any error that
    // is not transient.
    EXPECT_THROW(runFigureBatchWithTransientFallback<int>(transient, kCandidates, {}), URLError);
    EXPECT_THROW(runFigureBatchWithTransientFallback<int>(std::make_exception_ptr(CancellationError()), kCandidates,
                                                          perFigure),
                 CancellationError);
    // Must be checked before the next call, which is the first one allowed to fall back and sets
    // the flag.
    EXPECT_FALSE(trace->state().fallback);

    // With no candidates there is nothing to call, yet the fallback still counts as taken and its
    // error is kept.
    EXPECT_TRUE(runFigureBatchWithTransientFallback<int>(transient, {}, perFigure).empty());
    EXPECT_TRUE(trace->state().fallback);
    EXPECT_EQ(trace->state().error, timedOut("gone").description());
    EXPECT_EQ(runFigureBatchWithTransientFallback<int>(transient, kCandidates, perFigure), (std::vector{3, 5}));

    // The first per-figure failure ends the fallback.
    int calls = 0;
    // The per-figure error replaces the transient one, and f2 is never tried after f1 fails.
    EXPECT_THROW(runFigureBatchWithTransientFallback<int>(transient, kCandidates,
                                                          [&](const FigureAnalysisCandidate&) -> std::vector<int> {
                                                              ++calls;
                                                              throw TomeletError::invalidFigureDescriptions();
                                                          }),
                 TomeletError);
    EXPECT_EQ(calls, 1);
}

TEST_F(FigureRequestTracing, WithoutRunLogTheSameRequestsRunAndNothingIsRecorded) {
    int perFigureCalls = 0;
    // No log is bound here, yet the transient error still leads to one call per figure.
    const auto results = traceFigureDescriptionRequest(
        "description", kCandidates,
        [](std::span<const FigureAnalysisCandidate>) -> std::vector<BookFigureUpsert> { throw timedOut("batch"); },
        [&](const FigureAnalysisCandidate& c) {
            ++perFigureCalls;
            return std::vector{upsertOf(c)};
        });
    EXPECT_EQ(results, upserts(kCandidates));
    EXPECT_EQ(perFigureCalls, 2);
    EXPECT_EQ(traceCropReviewRequest("crop-review", kCandidates, [] {
                  // Checked inside the operation, because a trace would be bound only while the
                  // request runs.
                  EXPECT_FALSE(CodexRequestTrace::current.get()) << "no trace without a run log";
                  return 1;
              }),
              1);
    // Crop verification has no per-figure operation to turn to, so even a transient error reaches
    // the caller.
    EXPECT_THROW(traceCropVerificationRequest("crop-verification", kCandidates, []() -> int { throw timedOut("x"); }),
                 URLError);
    EXPECT_TRUE(recorded().empty());
}

} // namespace
} // namespace tomelet
