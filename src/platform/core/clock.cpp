/*
 * Holds the process's shared clock behind a mutex and implements the waits on real and on manual
 * time. Both waits use a condition variable that a stop request can wake. ManualClock guards its
 * times and its sleeper count with one mutex, so readers never see a half-made change.
 */
#include "platform/core/clock.h"

#include <thread>

namespace tomelet {

namespace {
std::mutex sharedMutex;
std::shared_ptr<Clock> sharedClock;
} // namespace

std::shared_ptr<Clock> Clock::shared() {
    std::lock_guard lock(sharedMutex);
    // Made on demand, so after setShared(nullptr) the next call installs a new SystemClock.
    if (!sharedClock) sharedClock = std::make_shared<SystemClock>();
    return sharedClock;
}

void Clock::setShared(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(sharedMutex);
    sharedClock = std::move(clock);
}

bool SystemClock::sleepFor(Duration d, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (d <= Duration::zero()) return true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so a spurious wake can't end the pause early. wait_for gives
    // false for a timeout and a stop alike; the second test tells them apart.
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart) : wallStart_(wallStart) {}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return TimePoint{} + elapsed_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualClock::sleepFor(Duration d, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    auto deadline = elapsed_ + d;
    // Counted under the lock that the wait releases, with the deadline already set, so an advance
    // made after sleepers() shows this thread can't be missed.
    ++sleepers_;
    cv_.notify_all();
    bool done = cv_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
    --sleepers_;
    return done;
}

void ManualClock::advance(Duration d) {
    {
        std::lock_guard lock(mutex_);
        elapsed_ += d;
    }
    cv_.notify_all();
}

void ManualClock::shiftWall(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mutex_);
    wallStart_ += d;
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

} // namespace tomelet
