// Where the concurrency governor's inputs come from on Linux: memory pressure
// stall information, the thermal zones, the platform power profile and the
// kernel's memory counters, each optional and read fresh at every sample.
#pragma once

#include "local/local_adaptive_concurrency_controller.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// One sample of the machine's state. Implementations must be safe to call from
// any worker thread.
class LocalConditionsSampler {
public:
    virtual ~LocalConditionsSampler() = default;
    virtual LocalConcurrencyConditions sample() = 0;
};

// Reads the files of the running kernel below `root` ("/" in production; a
// fake tree in tests):
// - proc/pressure/memory: "full" avg10 ≥ 10 % is critical, "some" avg10 ≥ 10 %
//   a warning; an unreadable file is normal;
// - sys/class/thermal/thermal_zone*: the hottest zone against its own trip
//   points (critical → critical, hot → serious, passive → fair); no zone is
//   nominal;
// - sys/firmware/acpi/platform_profile "low-power" or "quiet": low-power mode
//   (the power-profile service drives this file, so no message bus is needed);
// - proc/meminfo: MemAvailable × 100 / MemTotal as the memory status level.
// The avg10 figure of the "some" or "full" line of a pressure file.
std::optional<double> pressureAverage(const std::string& text, std::string_view kind);

class LinuxConditionsSampler final : public LocalConditionsSampler {
public:
    explicit LinuxConditionsSampler(std::filesystem::path root = "/");
    LocalConcurrencyConditions sample() override;

    LocalMemoryPressureLevel memoryPressure() const;
    LocalThermalState thermalState() const;
    bool lowPowerMode() const;
    std::optional<std::int64_t> memoryStatusLevel() const;

private:
    std::filesystem::path root_;
};

} // namespace tomelet
