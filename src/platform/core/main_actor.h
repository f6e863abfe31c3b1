// The main actor: one thread with a task queue and timers, where the state
// objects live. The window app binds it to Qt's event loop, the command line
// to RunLoopMainActor, tests to ManualMainActor with a virtual clock.
#pragma once

#include "platform/core/clock.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tomelet {

using TimerId = std::uint64_t;

class MainActor {
public:
    virtual ~MainActor() = default;

    // Runs `task` on the main actor's thread, after the tasks already posted.
    // Callable from any thread. The task runs in the poster's task context.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` once `delay` has passed on the actor's clock.
    virtual TimerId postAfter(Duration delay, std::function<void()> task) = 0;
    virtual void cancel(TimerId timer) = 0;
    virtual bool isCurrentThread() const = 0;
    virtual Clock& clock() = 0;

    // The process's main actor. Set once at start-up (or by a test).
    static MainActor& shared();
    static MainActor* sharedIfSet();
    static void setShared(MainActor* actor);

    // Debug check that the caller is on the main actor.
    void assertIsCurrent() const;
};

// Queue and timers shared by the plain loops below.
class QueuedMainActor : public MainActor {
public:
    void post(std::function<void()> task) override;
    TimerId postAfter(Duration delay, std::function<void()> task) override;
    void cancel(TimerId timer) override;

protected:
    // Runs every posted task and due timer; returns how many ran. A timer
    // that is due runs before the tasks posted after its deadline, so a
    // chain of tasks re-posting themselves can't hold it back.
    std::size_t drain();
    std::optional<TimePoint> nextDeadline() const;
    virtual void wake() = 0;

    mutable std::mutex mutex_;
    struct Task {
        TimePoint posted;
        std::function<void()> run;
    };
    std::deque<Task> tasks_;
    struct Timer {
        TimePoint deadline;
        std::uint64_t order;
        std::function<void()> task;
    };
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
};

// The command line's loop: the thread that calls run() is the main actor.
// It sleeps on an event counter rather than a condition variable, so that a
// signal handler, which may take no lock, can wake it too.
class RunLoopMainActor final : public QueuedMainActor {
public:
    explicit RunLoopMainActor(std::shared_ptr<Clock> clock = Clock::shared());
    ~RunLoopMainActor() override;
    RunLoopMainActor(const RunLoopMainActor&) = delete;
    RunLoopMainActor& operator=(const RunLoopMainActor&) = delete;
    // Runs tasks and timers until quit(); returns the code given to quit().
    int run();
    void quit(int code);
    bool isCurrentThread() const override;
    Clock& clock() override { return *clock_; }

    // The task the loop runs, on its own thread, after signalFromHandler().
    // Set before the handler that calls it is installed.
    void onSignal(std::function<void()> task);
    // Async-signal-safe (an atomic and one write): the loop runs the onSignal
    // task once it is back between two of its tasks, once for every call.
    void signalFromHandler() noexcept;

private:
    void wake() override;
    void sleep(std::optional<TimePoint> until);
    void runSignalTasks();
    std::shared_ptr<Clock> clock_;
    int wakeFd_ = -1;
    std::atomic<int> signals_{0};
    std::function<void()> onSignal_;
    std::optional<int> exitCode_;
    std::thread::id thread_;
};

// For tests: nothing runs until the test says so, and time is virtual.
class ManualMainActor final : public QueuedMainActor {
public:
    ManualMainActor();
    // Runs everything that is due now, repeatedly, until nothing is.
    std::size_t runUntilIdle();
    // Moves the virtual clock forward in steps, running what falls due on the way.
    void advance(Duration d);
    bool isCurrentThread() const override;
    Clock& clock() override { return *clock_; }
    ManualClock& manualClock() { return *clock_; }
    std::size_t pendingTimers() const;

private:
    void wake() override {}
    std::shared_ptr<ManualClock> clock_;
    std::thread::id thread_;
};

} // namespace tomelet
