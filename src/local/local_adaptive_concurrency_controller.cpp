/*
 * Derives a target width from the sampled conditions and moves the current width towards it, down
 * at once and up by one step after enough successes. The success count carries over between calls,
 * so one controller must serve a whole run.
 */
#include "local/local_adaptive_concurrency_controller.h"

#include <algorithm>

namespace tomelet {

std::int64_t LocalAdaptiveConcurrencyController::adjust(const LocalConcurrencyConditions& conditions, bool completed) {
    const std::int64_t half = maximum >= 2 ? maximum / 2 : 1;
    std::int64_t target = maximum;
    if (conditions.thermalState == LocalThermalState::critical ||
        conditions.memoryPressure == LocalMemoryPressureLevel::critical) {
        target = 1;
    } else if (conditions.thermalState == LocalThermalState::serious ||
               conditions.memoryPressure == LocalMemoryPressureLevel::warning) {
        target = half;
    } else if (conditions.thermalState == LocalThermalState::fair) {
        target = std::max<std::int64_t>(maximum - 1, 1);
    }
    // Can only lower the target: a critical state keeps its 1.
    if (conditions.lowPowerMode || (conditions.memoryStatusLevel && *conditions.memoryStatusLevel < 20)) {
        target = std::min(target, half);
    }

    if (target < current) {
        current = target;
        stableCompletions = 0;
    } else if (target == current) {
        stableCompletions = 0;
    } else {
        if (completed) stableCompletions += 1;
        // Going up from 2 takes three successes, from 5 it takes five. A failed item leaves the
        // count as it is.
        if (stableCompletions >= std::max<std::int64_t>(3, current)) {
            current += 1;
            stableCompletions = 0;
        }
    }
    return current;
}

} // namespace tomelet
