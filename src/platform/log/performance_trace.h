// Timing of launch milestones, the library and book opening for developers:
// each measurement writes interval marks and a line with the elapsed
// milliseconds to the system log under the category "Performance".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tomelet {

// Stateless apart from the shared logger; every function may be called from
// any thread and never fails.
class PerformanceTrace {
public:
    // The state of one open interval, shared by every copy of its span.
    struct IntervalState {
        std::uint64_t id = 0;
        std::atomic<bool> open{true};
    };

    struct Span {
        std::string name;
        std::shared_ptr<IntervalState> state;
        std::chrono::steady_clock::time_point start;
    };

    // Marks the start of an interval ("signpost begin <name> id=<n>", debug).
    static Span begin(std::string_view name);
    // Marks its end and logs "<name> <ms> ms <detail>". A second end of the
    // same interval is marked with "[Error] Interval already ended" and still
    // logs the (longer) elapsed time.
    static void end(const Span& span, std::string_view detail);
    // Logs "<name> <ms> ms since process start <detail>" (-1.0 when the
    // process start time can't be read).
    static void markSinceLaunch(std::string_view name, std::string_view detail);

    // Milliseconds with exactly one decimal ("1.3").
    static std::string formatMilliseconds(double milliseconds);
    // Milliseconds since this process started, from the start time in
    // /proc/self/stat and the boot-time clock; -1 when it can't be read.
    static double millisecondsSinceProcessStart(const std::filesystem::path& statFile = "/proc/self/stat");
    // The lines themselves, for tests.
    static std::string intervalLine(std::string_view name, double milliseconds, std::string_view detail);
    static std::string sinceLaunchLine(std::string_view name, double milliseconds, std::string_view detail);
};

} // namespace tomelet
