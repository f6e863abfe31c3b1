// The live width of one run of a parallel stage (pages, page layouts, figure
// requests): how many of its workers may take an item right now. Thread-safe:
// every worker asks it before and after each item.
#pragma once

#include "local/local_adaptive_concurrency_controller.h"
#include "local/local_system_conditions.h"

#include "platform/core/clock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tomelet {

// What a governed stage asks of its gate.
class LocalConcurrencyGate {
public:
    virtual ~LocalConcurrencyGate() = default;
    // The width before taking an item (never raises it).
    virtual std::int64_t widthBeforeItem() = 0;
    // The width after an item finished; `succeeded` lets the width grow.
    virtual std::int64_t widthAfterItem(bool succeeded) = 0;
};

class LocalAdaptiveConcurrencyGovernor final : public LocalConcurrencyGate {
public:
    // How long a worker at or above the width waits before asking again.
    static constexpr std::chrono::milliseconds kPollInterval{200};

    // `maximumWidth` is the number of workers the stage starts (at least 1).
    explicit LocalAdaptiveConcurrencyGovernor(std::int64_t maximumWidth,
                                              std::shared_ptr<LocalConditionsSampler> sampler =
                                                  std::make_shared<LinuxConditionsSampler>());

    // Samples the machine, applies the rule and returns the width now allowed.
    std::int64_t currentLimit(bool completed);

    std::int64_t widthBeforeItem() override { return currentLimit(false); }
    std::int64_t widthAfterItem(bool succeeded) override { return currentLimit(succeeded); }

    // A copy of the rule's state, for progress texts and tests.
    LocalAdaptiveConcurrencyController controller() const;

private:
    std::shared_ptr<LocalConditionsSampler> sampler_;
    mutable std::mutex mutex_;
    LocalAdaptiveConcurrencyController controller_;
};

// How a parallel stage runs its workers under a gate: `workerCount` workers,
// numbered from 0, each looping: stop when `exhausted()` or `stop` fires; ask
// the width before an item; a worker whose number is below it takes and
// processes the next item (`processNext` gives nothing when another worker took
// the last one, else whether the item succeeded) and reports the outcome; a
// worker at or above the width sleeps one poll interval on `clock` and asks
// again. Items already running are never interrupted. The first exception of a
// worker stops the others and is rethrown once all have ended; a stop request
// ends the run quietly, or with CancellationError when `throwOnCancellation`.
// Blocks until every worker has ended.
void runGovernedWorkers(std::int64_t workerCount, LocalConcurrencyGate& gate, const std::function<bool()>& exhausted,
                        const std::function<std::optional<bool>(std::int64_t worker)>& processNext, Clock& clock,
                        std::stop_token stop = {}, bool throwOnCancellation = false);

} // namespace tomelet
