/*
 * Checks the retry loop around a completion call and the rule that decides which errors are worth
 * another attempt. The loop tests pass a callable that counts its calls and throws chosen errors,
 * and most replace the sleeper, so that pauses are recorded or simulated instead of waited for. An
 * attempt's error goes through the classification first; a transient one then needs a delay left
 * in the list, room under the total limit and a pause that isn't cancelled. The last test checks
 * the classification alone, as a table.
 */
#include "llm/transient_retry.h"

#include "diagnostics/codex_request_trace.h"
#include "model/codex_app_server_error.h"
#include "model/llm_provider_error.h"
#include "model/page_layout_records.h"
#include "model/tomelet_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tomelet::llm {
namespace {

using namespace std::chrono_literals;

TEST(TransientRetryTest, DefaultDelaysGiveFourAttemptsWithJitteredPausesAndCountRetries) {
    std::vector<double> pauses;
    TransientRetryOptions options;
    // Returning true tells the loop that the pause ran to its end, so the next attempt follows at
    // once and the test takes no real time.
    options.sleeper = [&](Duration d, std::stop_token) {
        pauses.push_back(seconds(d));
        return true;
    };
    auto trace = std::make_shared<CodexRequestTrace>();
    int attempts = 0;
    // The trace isn't passed to the retry call, which finds it as the current one. The binding is
    // kept in a variable so that it lasts through the call.
    auto scope = CodexRequestTrace::current.bind(trace);
    EXPECT_THROW(withTransientRetries(options,
                                      [&]() -> int {
                                          ++attempts;
                                          throw CodexAppServerError::requestTimedOut("turn/start");
                                      }),
                 CodexAppServerError);
    EXPECT_EQ(attempts, 4);
    // This must stop the test on a mismatch, because the lines below index three elements.
    ASSERT_EQ(pauses.size(), 3u);
    // The bounds are 5, 15 and 45 s, each with a quarter either way: 5 s gives 3.75 to 6.25, 15 s
    // gives 11.25 to 18.75 and 45 s gives 33.75 to 56.25.
    EXPECT_GE(pauses[0], 3.75);
    EXPECT_LE(pauses[0], 6.25);
    EXPECT_GE(pauses[1], 11.25);
    EXPECT_LE(pauses[1], 18.75);
    EXPECT_GE(pauses[2], 33.75);
    EXPECT_LE(pauses[2], 56.25);
    auto state = trace->state();
    // Four attempts make three retries, since the first attempt isn't one and no retry follows the
    // last failure.
    EXPECT_EQ(state.retries, 3);
    EXPECT_EQ(state.error, "Codex app-serverが turn/start に時間内に応答しませんでした。");
}

TEST(TransientRetryTest, SucceedsAfterARetryAndStopsOnNonTransientOrEmptyDelays) {
    TransientRetryOptions options;
    // Two delays allow up to three attempts. They are zero because this test keeps the default
    // sleeper.
    options.delays = {0s, 0s};
    int calls = 0;
    auto value = withTransientRetries(options, [&] {
        if (++calls == 1) throw URLError(URLErrorCode::timedOut);
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(calls, 2);

    // Two delays are still available here, so the single call shows that the kind of error ended
    // the loop, not a lack of attempts.
    calls = 0;
    EXPECT_THROW(withTransientRetries(options,
                                      [&]() -> int {
                                          ++calls;
                                          throw CodexAppServerError::turnTimedOut();
                                      }),
                 CodexAppServerError);
    EXPECT_EQ(calls, 1);

    // Without delays even a transient error reaches the caller after the first attempt, unchanged
    // in type.
    options.delays.clear();
    calls = 0;
    EXPECT_THROW(withTransientRetries(options,
                                      [&]() -> int {
                                          ++calls;
                                          throw URLError(URLErrorCode::timedOut);
                                      }),
                 URLError);
    EXPECT_EQ(calls, 1);
}

// Attempts that each take long end the retries once the next pause would
// pass the total limit.
TEST(TransientRetryTest, TheRetriesOfOneCallEndWithinTheirTotalLimit) {
    auto clock = std::make_shared<ManualClock>();
    auto previous = Clock::shared();
    // The loop measures its total limit on the shared clock, so the manual one must be in place
    // before the call and the previous one put back afterwards, or later tests would run on a
    // clock that stands still.
    Clock::setShared(clock);
    TransientRetryOptions options;
    // Six delays would allow seven attempts, so only the total limit can end the loop as early as
    // expected.
    options.delays = {10s, 10s, 10s, 10s, 10s, 10s};
    options.totalLimit = 100s;
    options.sleeper = [&](Duration d, std::stop_token) {
        // The pause has to move the clock too, or it wouldn't count towards the limit.
        clock->advance(d);
        return true;
    };
    int attempts = 0;
    EXPECT_THROW(withTransientRetries(options,
                                      [&]() -> int {
                                          ++attempts;
                                          clock->advance(45s);  // a slow gateway
                                          throw URLError(URLErrorCode::timedOut);
                                      }),
                 URLError);
    Clock::setShared(previous);
    // 45 s, a pause of 7.5 to 12.5 s, 45 s: the next pause would end past 100 s.
    EXPECT_EQ(attempts, 2);
}

TEST(TransientRetryTest, CancellationDuringAPauseEndsAtOnce) {
    std::stop_source stop;
    TransientRetryOptions options;
    options.stop = stop.get_token();
    // Requests the stop and reports a broken-off pause, as a real sleeper would when cancelled
    // midway. The caller must then get a cancellation and not the network error that led to the
    // pause.
    options.sleeper = [&](Duration, std::stop_token) {
        stop.request_stop();
        return false;
    };
    int calls = 0;
    EXPECT_THROW(withTransientRetries(options,
                                      [&]() -> int {
                                          ++calls;
                                          throw URLError(URLErrorCode::networkConnectionLost);
                                      }),
                 CancellationError);
    EXPECT_EQ(calls, 1);
}

TEST(TransientRetryTest, Classification) {
    struct Row {
        // The rows mix error classes, so each holds a clone through the base class, which keeps
        // the concrete type that the classification looks at.
        std::shared_ptr<const Error> error;
        bool transient;
    };
    // Several rows set a type or status against its text. "401 Unauthorized, try again" and a 403
    // with "rate limit" stay final despite the wording, and so does a bad server response that
    // mentions 503. ENOENT is final alone but transient with "try again later". For a non-JSON
    // response the status decides: 502 is retried, 200 isn't.
    const Row rows[] = {
        {CodexAppServerError::rpc("401 Unauthorized, try again").clone(), false},
        {CodexAppServerError::rpc("SERVICE UNAVAILABLE").clone(), true},
        {CodexAppServerError::rpc("status 1500").clone(), true},
        {CodexAppServerError::turnTimedOut().clone(), false},
        {CodexAppServerError::requestTimedOut("model/list").clone(), true},
        {CodexAppServerError::processExited(1).clone(), true},
        {CodexAppServerError::signInRequired().clone(), false},
        {PosixError(ECONNRESET).clone(), true},
        {PosixError(ENOENT, "try again later").clone(), true},
        {PosixError(ENOENT).clone(), false},
        {URLError(URLErrorCode::badServerResponse, "503 service unavailable").clone(), false},
        {URLError(URLErrorCode::cannotFindHost).clone(), true},
        {CancellationError().clone(), false},
        {TomeletError::http(503, "").clone(), true},
        {TomeletError::http(403, "rate limit").clone(), false},
        // A rejected page answer is asked for again with its reasons, not
        // retried, even when a reason reads like a passing failure (a line
        // "L503", a time-out).
        {DoclingPageLayoutValidationError({"L503 がどのブロックにも入っていません"}).clone(), false},
        {DoclingPageLayoutValidationError({"gateway timeout"}).clone(), false},
        {ForeignError("X", "gateway timeout").clone(), true},
        // By case, in every language: an invalid answer is not asked again.
        {LLMProviderError::malformedResponse("Ollama").clone(), false},
        {LLMProviderError::nonJSONResponse("Ollama", 502, "text/html: 502 Bad Gateway").clone(), true},
        {LLMProviderError::nonJSONResponse("Ollama", 200, "text/html: Welcome").clone(), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isTransientCompletionError(*row.error), row.transient) << row.error->description();
    }
}

} // namespace
} // namespace tomelet::llm
