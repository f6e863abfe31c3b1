// The rule that sets how many parallel workers may take new work: drop at once
// to the target the machine's state allows, climb back one step at a time after
// a run of successful items.
#pragma once

#include <cstdint>
#include <optional>

namespace tomelet {

enum class LocalThermalState { nominal, fair, serious, critical };

enum class LocalMemoryPressureLevel { normal = 0, warning = 1, critical = 2 };

// The machine's state sampled for one decision.
struct LocalConcurrencyConditions {
    LocalThermalState thermalState = LocalThermalState::nominal;
    LocalMemoryPressureLevel memoryPressure = LocalMemoryPressureLevel::normal;
    bool lowPowerMode = false;
    // Percentage of memory still available (0–100), when known.
    std::optional<std::int64_t> memoryStatusLevel;
};

struct LocalAdaptiveConcurrencyController {
    std::int64_t maximum = 1;
    std::int64_t current = 1;
    std::int64_t stableCompletions = 0;

    explicit LocalAdaptiveConcurrencyController(std::int64_t maximumWidth)
        : maximum(maximumWidth), current(maximumWidth) {}

    // Applies the conditions; `completed` is true right after an item finished
    // successfully. Returns the width now allowed.
    std::int64_t adjust(const LocalConcurrencyConditions& conditions, bool completed);
};

} // namespace tomelet
