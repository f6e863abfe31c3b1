// A child process held at a known point by the work it has done: a drawing
// or conversion child idles on its input until it is asked, spending no
// processor time, so one that has spent some since is at work on what it was
// asked. A test that must end such a child mid-work waits for that instead of
// a fixed time, which a fast machine outruns and a busy one never reaches.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <thread>

namespace tomelet::testing {

// The processor time `pid` has spent so far; nothing once it is gone.
inline std::optional<std::chrono::nanoseconds> processorTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Returns once `pid` has spent `work` more processor time than `before`
// (read before it was asked): true then, false when it ended first or still
// hasn't after ten minutes of waiting, which only catches a child never
// asked.
inline bool waitUntilAtWork(pid_t pid, std::chrono::nanoseconds before,
                            std::chrono::nanoseconds work = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto now = processorTimeOf(pid);
        if (!now) return false;
        if (*now - before >= work) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace tomelet::testing
