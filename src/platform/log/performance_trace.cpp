/*
 * Times intervals with the steady clock and writes the results through one shared logger. begin
 * hands out a span with its name, start time and shared state; end takes that span, closes the
 * state and logs the elapsed time. markSinceLaunch needs no span, as it measures from the process
 * start the kernel reports. The signpost marks go out at debug level, the lines with milliseconds
 * at notice level.
 */
#include "platform/log/performance_trace.h"

#include "platform/core/decimal_number.h"
#include "platform/log/platform_log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tomelet {

namespace {

const platformlog::Logger& performanceLogger() {
    static const platformlog::Logger logger("Performance");
    return logger;
}

// Numbering starts at 1, which leaves 0 for end to write when a span carries no state.
std::uint64_t nextSignpostID() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

void signpost(std::string_view kind, std::string_view name, std::uint64_t id, std::string_view message = {}) {
    std::string line = "signpost ";
    line += kind;
    line += ' ';
    line += name;
    line += " id=" + std::to_string(id);
    if (!message.empty()) {
        line += ' ';
        line += message;
    }
    performanceLogger().log(platformlog::LogType::debug, line);
}

} // namespace

std::string PerformanceTrace::formatMilliseconds(double milliseconds) { return formatFixedNumber(milliseconds, 1); }

std::string PerformanceTrace::intervalLine(std::string_view name, double milliseconds, std::string_view detail) {
    return std::string(name) + " " + formatMilliseconds(milliseconds) + " ms " + std::string(detail);
}

std::string PerformanceTrace::sinceLaunchLine(std::string_view name, double milliseconds, std::string_view detail) {
    return std::string(name) + " " + formatMilliseconds(milliseconds) + " ms since process start " + std::string(detail);
}

PerformanceTrace::Span PerformanceTrace::begin(std::string_view name) {
    auto state = std::make_shared<IntervalState>();
    state->id = nextSignpostID();
    signpost("begin", name, state->id);
    return Span{std::string(name), std::move(state), std::chrono::steady_clock::now()};
}

void PerformanceTrace::end(const Span& span, std::string_view detail) {
    // exchange reads and clears the flag in one step, so when several threads end copies of one
    // span, exactly one finds it open. A span without state counts as already ended.
    bool wasOpen = span.state ? span.state->open.exchange(false) : false;
    signpost("end", span.name, span.state ? span.state->id : 0, wasOpen ? "" : "[Error] Interval already ended");
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - span.start;
    performanceLogger().log(platformlog::LogType::notice, intervalLine(span.name, elapsed.count(), detail));
}

void PerformanceTrace::markSinceLaunch(std::string_view name, std::string_view detail) {
    signpost("event", name, nextSignpostID());
    performanceLogger().log(platformlog::LogType::notice,
                            sinceLaunchLine(name, millisecondsSinceProcessStart(), detail));
}

double PerformanceTrace::millisecondsSinceProcessStart(const std::filesystem::path& statFile) {
    try {
        std::ifstream in(statFile);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name may hold blanks and parentheses: fields are counted
        // from the last ")". The start time is field 22, the 20th after it.
        auto close = stat.rfind(')');
        // A file that can't be opened leaves the text empty, so it ends here as well.
        if (close == std::string::npos) return -1;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // The first word read is field 3, so the twentieth is field 22. With fewer words the
        // stream fails and the check below returns -1.
        for (int i = 0; i < 20 && fields >> field; ++i) {
        }
        if (!fields) return -1;
        const auto parsedTicks = parseDecimalNumber(field);
        long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        timespec now{};
        if (!parsedTicks || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
        // Both times count from boot, suspended time included. With 100 ticks per second, a start
        // at tick 5000 lies 50 s after boot, so a clock reading of 51.5 s gives 1500 ms.
        double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
                         *parsedTicks / static_cast<double>(ticksPerSecond);
        return seconds * 1000.0;
    } catch (...) {
        return -1;
    }
}

} // namespace tomelet
