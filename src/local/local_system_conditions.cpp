/*
 * Reads how strained a Linux machine is from the text files the kernel offers under proc and sys:
 * heat, memory pressure, power profile and the share of memory available. sample() gathers all
 * four afresh on each call and stores nothing. Every path is built below root_, so another
 * directory tree of the same shape can be read instead. A missing file is no error: it leads to
 * the calm answer, or to no value for the memory level.
 */
#include "local/local_system_conditions.h"

#include "platform/core/decimal_number.h"
#include "platform/core/text.h"

#include <fstream>
#include <sstream>
#include <string_view>

namespace tomelet {
namespace {

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    // Streamed to the end rather than sized first, as files under proc report a length of zero. An
    // empty file gives an empty string, not nothing.
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::optional<long long> readInteger(const std::filesystem::path& path) {
    auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    try {
        std::size_t used = 0;
        // stoll stops at the first character that is no digit, so the newline after "47000" does
        // no harm; text without a number, or one out of range, throws and becomes nothing.
        long long value = std::stoll(*text, &used);
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// From "some avg10=12.34 avg60=5.00" the kind "some" gives 12.34, the percentage of the last ten
// seconds in which tasks stalled. The first line of that kind decides.
std::optional<double> pressureAverage(const std::string& text, std::string_view kind) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(std::string(kind) + " ", 0) != 0) continue;
        auto at = line.find("avg10=");
        if (at == std::string::npos) return std::nullopt;
        const std::string_view rest = std::string_view(line).substr(at + 6);
        return parseDecimalNumber(rest.substr(0, rest.find(' ')));
    }
    return std::nullopt;
}

LinuxConditionsSampler::LinuxConditionsSampler(std::filesystem::path root) : root_(std::move(root)) {}

LocalConcurrencyConditions LinuxConditionsSampler::sample() {
    return LocalConcurrencyConditions{thermalState(), memoryPressure(), lowPowerMode(), memoryStatusLevel()};
}

LocalMemoryPressureLevel LinuxConditionsSampler::memoryPressure() const {
    auto text = readSmallFile(root_ / "proc/pressure/memory");
    if (!text) return LocalMemoryPressureLevel::normal;
    // "full" goes first: its stalls count in "some" as well, so the other order would report
    // critical pressure as a warning.
    if (auto full = pressureAverage(*text, "full"); full && *full >= 10.0) return LocalMemoryPressureLevel::critical;
    if (auto some = pressureAverage(*text, "some"); some && *some >= 10.0) return LocalMemoryPressureLevel::warning;
    return LocalMemoryPressureLevel::normal;
}

LocalThermalState LinuxConditionsSampler::thermalState() const {
    std::error_code ec;
    const auto folder = root_ / "sys/class/thermal";
    LocalThermalState worst = LocalThermalState::nominal;
    // A folder that can't be opened sets `ec` and the loop is skipped, leaving nominal.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.rfind("thermal_zone", 0) != 0) continue;
        auto temperature = readInteger(it->path() / "temp");
        if (!temperature) continue;
        for (int trip = 0; trip < 32; ++trip) {
            auto type = readSmallFile(it->path() / ("trip_point_" + std::to_string(trip) + "_type"));
            // Trip points are numbered from 0, so the first missing one ends the zone.
            if (!type) break;
            auto limit = readInteger(it->path() / ("trip_point_" + std::to_string(trip) + "_temp"));
            // Both values are in thousandths of a degree and compare directly: 96000 passes a
            // passive trip at 95000 but not a critical one at 105000, which gives fair.
            if (!limit || *limit <= 0 || *temperature < *limit) continue;
            const auto kind = text::trimmed(*type);
            LocalThermalState state = LocalThermalState::nominal;
            if (kind == "critical") {
                state = LocalThermalState::critical;
            } else if (kind == "hot") {
                state = LocalThermalState::serious;
            } else if (kind == "passive") {
                state = LocalThermalState::fair;
            }
            // Relies on the enumerators rising with severity.
            if (state > worst) worst = state;
        }
    }
    return worst;
}

bool LinuxConditionsSampler::lowPowerMode() const {
    auto text = readSmallFile(root_ / "sys/firmware/acpi/platform_profile");
    if (!text) return false;
    // The file's text ends in a newline, which would defeat the comparisons.
    const auto profile = text::trimmed(*text);
    return profile == "low-power" || profile == "quiet";
}

std::optional<std::int64_t> LinuxConditionsSampler::memoryStatusLevel() const {
    auto text = readSmallFile(root_ / "proc/meminfo");
    if (!text) return std::nullopt;
    std::optional<long long> total, available;
    std::istringstream lines(*text);
    std::string key;
    long long value = 0;
    std::string unit;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> value)) continue;
        if (key == "MemTotal:") total = value;
        if (key == "MemAvailable:") available = value;
    }
    if (!total || !available || *total <= 0 || *available < 0) return std::nullopt;
    // Multiplied before dividing, or integer division would give 0 for nearly every reading:
    // 4096000 of 16384000 kB gives 25.
    const auto level = *available * 100 / *total;
    if (level > 100) return std::nullopt;
    return level;
}

} // namespace tomelet
