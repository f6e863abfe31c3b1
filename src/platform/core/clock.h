// Injectable time: a monotonic clock for deadlines and pauses, the wall clock
// for timestamps, and a manual clock tests move by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tomelet {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Waits for `d` or until `stop` fires; false when stopped.
    virtual bool sleepFor(Duration d, std::stop_token stop = {}) = 0;

    // The real clock; tests may replace it.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
    bool sleepFor(Duration d, std::stop_token stop = {}) override;
};

// Time moves only through advance(); sleepers wake when it passes their deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::time_point{});
    TimePoint now() const override;
    std::chrono::system_clock::time_point wallNow() const override;
    bool sleepFor(Duration d, std::stop_token stop = {}) override;
    void advance(Duration d);
    // Moves the wall clock alone, either way (a computer whose clock is set
    // differently); the monotonic clock doesn't move.
    void shiftWall(std::chrono::system_clock::duration d);
    // How many threads are inside sleepFor right now (to hand-step them in tests).
    int sleepers() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any cv_;
    Duration elapsed_{};
    std::chrono::system_clock::time_point wallStart_;
    int sleepers_ = 0;
};

template <class Rep, class Period>
double seconds(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration<double>(d).count();
}

inline Duration fromSeconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

} // namespace tomelet
