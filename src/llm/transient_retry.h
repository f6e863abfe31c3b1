// Repeats a language-model call after failures that pass (overload, rate
// limits, dropped connections, a dead Codex child), with jittered pauses.
#pragma once

#include "platform/core/clock.h"
#include "model/transient_error_text.h"
#include "platform/core/error.h"
#include "platform/core/task_context.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::llm {

// 5 s, 15 s, 45 s: three retries, four attempts at most.
std::vector<Duration> defaultTransientRetryDelays();

// Whether an error says that no further call to the same provider can
// succeed (it answers with web pages, not JSON): a run of many calls ends
// with it instead of asking again for each of its items.
bool providerCannotAnswer(const Error& error);

// The providers whose gateway answered one of a run's calls with its error
// pages (502, 503, 504) until that call's retries gave up. Bound around a
// whole run (an import, a reprocess) and seen by every call it makes: the
// later calls to such a provider get one attempt, without the pauses between
// retries, so a model down behind its gateway ends the run within about one
// call's retries instead of one ladder for each step.
class GatewayOutages {
public:
    static const TaskLocal<GatewayOutages> current;

    void record(const std::string& provider);
    bool recorded(const std::string& provider) const;

    // The providers (by origin, "http://127.0.0.1:11434") one of the run's
    // calls gave up on for not answering within its time-out: a model that
    // trickles its answer costs the run one call's time-out, not one for
    // each of its steps, as the later calls to it are not sent at all.
    void recordUnanswered(const std::string& origin);
    bool unanswered(const std::string& origin) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> providers_;
    std::set<std::string> unanswered_;
};

// "scheme://host:port" of a URL, as GatewayOutages keeps a provider that
// did not answer; empty for a text that is no URL.
std::string providerOrigin(std::string_view url);

// Throws the time-out the run's earlier call got (URLError timedOut on
// `url`), without sending anything, when the run gave up on this provider
// for not answering in time.
void throwIfUnansweredBefore(const std::string& url);

// Whether an error is worth another attempt.
bool isTransientCompletionError(const Error& error);
bool isTransientCompletionError(const std::exception_ptr& error);
using tomelet::transientErrorMessageMatches;

// Pauses for a duration; false when `stop` ended the pause early.
using RetrySleeper = std::function<bool(Duration, std::stop_token)>;

struct TransientRetryOptions {
    std::vector<Duration> delays = defaultTransientRetryDelays();
    // No retry starts whose pause would end later than this after the first
    // attempt began: ten minutes, past which a slow model is not asked again.
    Duration totalLimit = std::chrono::seconds(600);
    // Called before each retry's pause (the page-layout tally counts it).
    std::function<void()> onRetry;
    // The monotonic clock's sleep by default.
    RetrySleeper sleeper;
    std::stop_token stop;
};

namespace detail {
// Records a retry in the bound request trace, runs the hook, and pauses.
// Throws CancellationError when the pause is cut short by `stop`, and
// rethrows the error being handled when the pause would end past the total limit.
void prepareRetry(const TransientRetryOptions& options, std::size_t attempt, const Error& error, TimePoint started);
// The run's outages: a gateway's page of a provider the run has given up on
// before is not asked again; one after which this call gives up is recorded.
bool gaveUpBefore(const Error& error);
void recordGivingUp(const Error& error);
} // namespace detail

// Runs `operation` until it succeeds, a failure is not transient, the delays
// are used up or `stop` fires; the last error is rethrown unchanged.
template <class F>
auto withTransientRetries(const TransientRetryOptions& options, F&& operation) -> decltype(operation()) {
    const auto started = Clock::shared()->now();
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            return operation();
        } catch (...) {
            auto error = currentError();
            if (attempt >= options.delays.size() || options.stop.stop_requested() ||
                !isTransientCompletionError(*error) || detail::gaveUpBefore(*error)) {
                detail::recordGivingUp(*error);
                throw;
            }
            detail::prepareRetry(options, attempt, *error, started);
        }
    }
}

} // namespace tomelet::llm
