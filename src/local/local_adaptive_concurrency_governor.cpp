/*
 * Runs a fixed set of workers and lets only those numbered below the current width take items. The
 * governor samples the machine and applies the controller's rule under a lock; the worker loop
 * asks its gate before and after each item. A failure or a stop request reaches all workers
 * through one shared stop source.
 */
#include "local/local_adaptive_concurrency_governor.h"

#include "platform/core/error.h"
#include "platform/core/worker_pool.h"

#include <algorithm>
#include <exception>
#include <future>
#include <vector>

namespace tomelet {

LocalAdaptiveConcurrencyGovernor::LocalAdaptiveConcurrencyGovernor(std::int64_t maximumWidth,
                                                                   std::shared_ptr<LocalConditionsSampler> sampler)
    : sampler_(std::move(sampler)), controller_(std::max<std::int64_t>(maximumWidth, 1)) {}

std::int64_t LocalAdaptiveConcurrencyGovernor::currentLimit(bool completed) {
    // Sampling reads files; do it before taking the lock.
    const auto conditions = sampler_->sample();
    // Workers share the controller, and adjust both reads and changes its width and success count.
    std::lock_guard lock(mutex_);
    return controller_.adjust(conditions, completed);
}

LocalAdaptiveConcurrencyController LocalAdaptiveConcurrencyGovernor::controller() const {
    std::lock_guard lock(mutex_);
    return controller_;
}

void runGovernedWorkers(std::int64_t workerCount, LocalConcurrencyGate& gate, const std::function<bool()>& exhausted,
                        const std::function<std::optional<bool>(std::int64_t worker)>& processNext, Clock& clock,
                        std::stop_token stop, bool throwOnCancellation) {
    const std::int64_t count = std::max<std::int64_t>(workerCount, 1);
    // Ends the workers' pauses on a failure or a stop request alike.
    std::stop_source failed;
    // Declared after the stop source it uses, so it is destroyed first.
    std::stop_callback forwardStop(stop, [&] { failed.request_stop(); });
    std::mutex errorMutex;
    std::exception_ptr firstError;
    {
        WorkerPool pool(static_cast<std::size_t>(count));
        std::vector<std::future<void>> workers;
        for (std::int64_t number = 0; number < count; ++number) {
            workers.push_back(pool.submit([&, number] {
                try {
                    while (!stop.stop_requested() && !failed.stop_requested() && !exhausted()) {
                        // The governor's width never falls below 1, so worker 0 always passes and
                        // the stage keeps moving.
                        if (number >= gate.widthBeforeItem()) {
                            clock.sleepFor(LocalAdaptiveConcurrencyGovernor::kPollInterval, failed.get_token());
                            continue;
                        }
                        auto outcome = processNext(number);
                        if (!outcome) break;
                        gate.widthAfterItem(*outcome);
                    }
                } catch (...) {
                    std::lock_guard lock(errorMutex);
                    // Later exceptions are dropped; the first one is kept for the caller.
                    if (!firstError) firstError = std::current_exception();
                    failed.request_stop();
                }
            }));
        }
        // The tasks hold references to locals of this function, so it must not return before they
        // end.
        for (auto& worker : workers) worker.wait();
    }
    // A worker's failure takes precedence over a stop request.
    if (firstError) std::rethrow_exception(firstError);
    if (stop.stop_requested() && throwOnCancellation) throw CancellationError();
}

} // namespace tomelet
