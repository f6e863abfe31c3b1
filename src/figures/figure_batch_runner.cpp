/*
 * Hands out batch indices one at a time to a group of workers and ends the run at the first
 * failure, stall or stop by the caller. Workers and watchdog share the next index, the progress
 * and the ending error under one mutex, while runStop tells running batches to give up. An error
 * is stored before runStop fires, and the outcome is decided only once workers and watchdog have
 * ended. figureStallLimit reads a limit for the watchdog from the environment.
 */
#include "figures/figure_batch_runner.h"

#include "local/local_adaptive_concurrency_governor.h"
#include "model/figure_stage_stalled_error.h"
#include "platform/core/error.h"
#include "platform/core/worker_pool.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <string>

namespace tomelet {

using namespace std::chrono_literals;

Duration figureStallLimit(const Environment& env) {
    constexpr std::int64_t kDefaultMinutes = 30;
    std::int64_t minutes = kDefaultMinutes;
    if (auto raw = env.get("TOMELET_FIGURE_STALL_MINUTES")) {
        const auto first = raw->find_first_not_of(" \t");
        const auto last = raw->find_last_not_of(" \t");
        if (first != std::string::npos) {
            std::string_view value(raw->data() + first, last - first + 1);
            // std::from_chars accepts a minus sign but no plus, so a leading plus is removed
            // first.
            if (value.starts_with('+')) value.remove_prefix(1);
            std::int64_t parsed = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (ec == std::errc::result_out_of_range) {
                // A huge number is still a number: beyond either bound.
                minutes = value.starts_with('-') ? 1 : 240;
            } else if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
                // Trailing text fails the check on end, so 20m keeps the default of 30; 0 and -5
                // become 1, and 500 becomes 240.
                minutes = std::clamp<std::int64_t>(parsed, 1, 240);
            }
        }
    }
    return std::chrono::minutes(minutes);
}

namespace detail {

void runFigureBatchIndices(std::size_t count, std::int64_t concurrency,
                           const std::function<void(std::size_t index, std::stop_token stop)>& runBatch,
                           Duration stallLimit, const FigureBatchRunOptions& options) {
    // Stays at 1 even for a concurrency of zero or less; 3 batches at concurrency 8 give 3
    // workers.
    const auto width = std::max<std::int64_t>(1, std::min<std::int64_t>(static_cast<std::int64_t>(count), concurrency));
    Clock& clock = options.clock ? *options.clock : *Clock::shared();
    LocalAdaptiveConcurrencyGovernor governor(width, options.sampler ? options.sampler
                                                                     : std::make_shared<LinuxConditionsSampler>());

    // The run's shared state: the next batch to hand out, the progress the
    // watchdog reads, and the error that ends the run (the first one wins).
    std::mutex mutex;
    std::size_t nextIndex = 0;
    std::int64_t completed = 0;
    TimePoint lastProgress = clock.now();
    std::exception_ptr endingError;

    std::stop_source runStop;
    // Declared after runStop and so destroyed before it, which keeps the callback from reaching a
    // dead source. If the caller has already asked to stop, it runs right here.
    std::stop_callback forwardCallerStop(options.stop, [&] { runStop.request_stop(); });
    auto endWith = [&](std::exception_ptr error) {
        {
            std::lock_guard lock(mutex);
            if (!endingError) endingError = std::move(error);
        }
        // Called with the mutex released, because request_stop runs the registered stop callbacks
        // on this thread.
        runStop.request_stop();
    };

    // A limit of nothing would make the watchdog spin; it still wakes often
    // enough to see such a limit pass at once.
    const Duration interval = std::max<Duration>(std::min<Duration>(1s, stallLimit / 4), 1ms);
    std::jthread watchdog = spawnThread([&](std::stop_token stop) {
        while (clock.sleepFor(interval, stop)) {
            std::int64_t done = 0;
            Duration elapsed{};
            {
                std::lock_guard lock(mutex);
                elapsed = clock.now() - lastProgress;
                done = completed;
            }
            // Only a completed batch counts as progress, so a single batch running longer than the
            // limit is a stall if no other finishes meanwhile.
            if (elapsed < stallLimit) continue;
            const auto stalledSeconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
            const auto total = static_cast<std::int64_t>(count);
            TomeletActivityLog& log = options.activityLog ? *options.activityLog : TomeletActivityLog::shared();
            log.log(TomeletLogLevel::error, "figures", "stage.stalled",
                    "No figure request completed within the watchdog limit", std::nullopt, std::nullopt,
                    {{"completedRequests", std::to_string(done)},
                     {"totalRequests", std::to_string(total)},
                     {"stalledSeconds", std::to_string(stalledSeconds)}});
            endWith(std::make_exception_ptr(FigureStageStalledError(done, total, stalledSeconds)));
            return;
        }
    });

    std::exception_ptr workersError;
    try {
        runGovernedWorkers(
            width, governor,
            [&] {
                std::lock_guard lock(mutex);
                return nextIndex >= count;
            },
            [&](std::int64_t worker) -> std::optional<bool> {
                (void)worker;
                std::size_t index = 0;
                {
                    std::lock_guard lock(mutex);
                    // Checked again under the lock that also advances the index: another worker
                    // may have taken the last batch since the earlier test, and no index may be
                    // handed out twice.
                    if (nextIndex >= count) return std::nullopt;
                    index = nextIndex++;
                }
                try {
                    runBatch(index, runStop.get_token());
                } catch (...) {
                    // A failed batch neither counts towards a wider limit nor
                    // keeps the run going.
                    governor.currentLimit(false);
                    // Stored before the rethrow, so errors from batches that give up because of
                    // the stop come later and do not replace it.
                    endWith(std::current_exception());
                    throw;
                }
                std::lock_guard lock(mutex);
                ++completed;
                lastProgress = clock.now();
                return true;
            },
            clock, runStop.get_token(), false);
    } catch (...) {
        workersError = std::current_exception();
    }
    // The watchdog must have ended before the outcome is read, since it may still be storing a
    // stall error.
    watchdog.request_stop();
    watchdog.join();

    std::exception_ptr error;
    {
        std::lock_guard lock(mutex);
        // workersError counts only when neither a batch nor the watchdog stored an error.
        error = endingError ? endingError : workersError;
    }
    if (error) std::rethrow_exception(error);
    // A stop by the caller is reported even if it came after the last batch had completed.
    if (options.stop.stop_requested()) throw CancellationError();
}

} // namespace detail
} // namespace tomelet
