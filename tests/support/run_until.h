// Runs a manual main actor until a condition holds, for tests whose work runs
// on other threads and reports back through the main actor.
#pragma once

#include "platform/core/main_actor.h"

#include <chrono>
#include <thread>

namespace tomelet::testing {

// False when `done` still doesn't hold after 20 s.
template <class P>
bool runUntil(ManualMainActor& actor, P done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        actor.runUntilIdle();
        if (done()) break;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a manual main actor until `count` posted tasks have run, for work on
// other threads that reports back once a piece; false when fewer ran in 20 s.
inline bool runTasks(ManualMainActor& actor, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t ran = 0;
    while ((ran += actor.runUntilIdle()) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tomelet::testing
