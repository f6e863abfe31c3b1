// Runs the request batches of one figure stage in parallel: a fixed set of
// workers under this run's own adaptive concurrency governor, results in batch
// order, the first error ends the run, and a watchdog ends it when no batch has
// completed for the stall limit. Knows nothing of figures.
#pragma once

#include "diagnostics/activity_log.h"
#include "local/local_system_conditions.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace tomelet {

// The stall limit of the figure stages: $TOMELET_FIGURE_STALL_MINUTES (blanks
// trimmed, an optionally signed whole number, held to 1–240) minutes, 30 when
// missing, empty or not a number. Read afresh for every run.
Duration figureStallLimit(const Environment& env = Environment::process());

struct FigureBatchRunOptions {
    // Times the pauses of workers above the governor's limit and the watchdog.
    std::shared_ptr<Clock> clock = Clock::shared();
    // The machine state the run's governor follows.
    std::shared_ptr<LocalConditionsSampler> sampler = std::make_shared<LinuxConditionsSampler>();
    // Receives the "stage.stalled" entry; the shared log when null.
    TomeletActivityLog* activityLog = nullptr;
    // The caller's cancellation: workers take no further batch and the run
    // ends with CancellationError.
    std::stop_token stop;
};

namespace detail {
// Runs batches 0..count-1 through `runBatch(index, stop)`; the stop token fires
// when the run ends early (another batch failed, a stall, the caller's stop).
void runFigureBatchIndices(std::size_t count, std::int64_t concurrency,
                           const std::function<void(std::size_t index, std::stop_token stop)>& runBatch,
                           Duration stallLimit, const FigureBatchRunOptions& options);

template <class Operation, class Element>
decltype(auto) invokeBatch(Operation& operation, const std::vector<Element>& batch, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Operation&, const std::vector<Element>&, std::stop_token>) {
        return operation(batch, stop);
    } else {
        return operation(batch);
    }
}
} // namespace detail

// The results of every batch, concatenated in batch order. Empty batches are
// dropped; with none left nothing starts. Width: max(1, min(batches,
// concurrency)) workers. `operation` takes one batch (and, when it accepts
// one, a stop token that fires when the run ends early, so a long request can
// give up) and returns its results; its first error ends the run unchanged.
// A stall ends it with FigureStageStalledError after one "stage.stalled" log
// entry. Blocks until every worker and the watchdog have ended: a batch that
// ignores its stop token is waited for.
template <class Element, class Operation>
auto runFigureBatches(const std::vector<std::vector<Element>>& batches, std::int64_t concurrency,
                      Operation operation, Duration stallLimit, const FigureBatchRunOptions& options = {}) {
    using Results = std::decay_t<decltype(detail::invokeBatch(operation, batches.front(), std::stop_token{}))>;
    std::vector<const std::vector<Element>*> work;
    for (const auto& batch : batches) {
        if (!batch.empty()) work.push_back(&batch);
    }
    Results output;
    if (work.empty()) return output;
    std::vector<std::optional<Results>> results(work.size());
    detail::runFigureBatchIndices(
        work.size(), concurrency,
        [&](std::size_t index, std::stop_token stop) {
            results[index] = detail::invokeBatch(operation, *work[index], stop);
        },
        stallLimit, options);
    for (auto& result : results) {
        output.insert(output.end(), std::make_move_iterator(result->begin()), std::make_move_iterator(result->end()));
    }
    return output;
}

} // namespace tomelet
