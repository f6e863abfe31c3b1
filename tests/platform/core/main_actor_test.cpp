/*
 * Exercises the code that carries work between threads: the main actor's queue and timers, values
 * bound to a task, the worker pool, spawned and detached threads, and the clocks. Timers run on
 * virtual clocks that the tests advance by hand, so their results don't depend on the machine's
 * speed. Several tests with real threads first wait for a sign that the other thread has got far
 * enough, such as a flag, a promise or the clock's count of sleepers. The failure handler and the
 * count of detached work outlive a single test, so tests that set the handler clear it again, and
 * those that read the count first settle where it starts.
 */
#include "platform/core/main_actor.h"
#include "platform/core/error.h"
#include "platform/core/task_context.h"
#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tomelet {
namespace {

using namespace std::chrono_literals;

TEST(MainActorTest, PostAfterFiresOnlyOnceTheVirtualClockPassesTheDelay) {
    ManualMainActor actor;
    std::vector<std::string> log;
    actor.postAfter(fromSeconds(1.5), [&] { log.push_back("timer"); });
    actor.post([&] { log.push_back("task"); });
    actor.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"task"}));
    // One millisecond short of the 1500 ms delay; the next advance lands exactly on the deadline,
    // which already counts as due.
    actor.advance(1499ms);
    EXPECT_EQ(log.size(), 1u);
    actor.advance(1ms);
    EXPECT_EQ(log, (std::vector<std::string>{"task", "timer"}));
}

TEST(MainActorTest, TimersRunInDeadlineOrderAndCanBeCancelled) {
    ManualMainActor actor;
    std::vector<int> order;
    actor.postAfter(2s, [&] { order.push_back(2); });
    auto cancelled = actor.postAfter(1s, [&] { order.push_back(99); });
    actor.postAfter(1s, [&] { order.push_back(1); });
    // Fires at 1 s and sets a timer for 1.5 s, ahead of the one at 2 s. The order 1, 15, 2
    // therefore needs the clock to stand at each timer's own deadline while it runs, not already
    // at the end of the 3 s advance.
    actor.postAfter(1s, [&] {
        // A timer set from a timer falls due within the same advance.
        actor.postAfter(500ms, [&] { order.push_back(15); });
    });
    actor.cancel(cancelled);
    actor.advance(3s);
    EXPECT_EQ(order, (std::vector<int>{1, 15, 2}));
    EXPECT_EQ(actor.pendingTimers(), 0u);
}

TEST(MainActorTest, RunLoopQuitsWithCode) {
    RunLoopMainActor actor;
    // The worker may post before or after run() is entered; a quit queued early must still end the
    // loop with its code.
    auto worker = spawnThread([&] { actor.post([&] { actor.quit(7); }); });
    EXPECT_EQ(actor.run(), 7);
}

// A signal handler receives only the signal's number and can capture nothing, so it finds the loop
// through this pointer. It is set before the handler is installed and cleared after the old one is
// back, so the handler never meets null.
RunLoopMainActor* signalledLoop = nullptr;
extern "C" void wakeSignalledLoop(int) { signalledLoop->signalFromHandler(); }

// A handler, which can take no lock, wakes the sleeping loop; the loop runs
// the signal's task on its own thread.
TEST(MainActorTest, ASignalHandlerWakesTheRunLoopWhichRunsTheSignalsTaskOnItsThread) {
    RunLoopMainActor actor;
    std::thread::id ranOn;
    actor.onSignal([&] {
        ranOn = std::this_thread::get_id();
        actor.quit(4);
    });
    signalledLoop = &actor;
    struct sigaction action {}, previous {};
    action.sa_handler = wakeSignalledLoop;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    // Taken here so that the signal goes to the loop's own thread; one sent to the process could
    // be handled on another. It may also arrive before run() starts to wait, and must not be lost
    // then.
    const pthread_t loop = pthread_self();
    auto signaller = spawnThread([loop] { pthread_kill(loop, SIGUSR1); });
    EXPECT_EQ(actor.run(), 4);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    sigaction(SIGUSR1, &previous, nullptr);
    signalledLoop = nullptr;
}

// A chain of tasks each posting the next keeps the queue busy for as long
// as it runs; a timer that falls due meanwhile still gets its turn before
// the next link, on the command line's loop as on the test loop.
TEST(MainActorTest, ADueTimerRunsBetweenTheLinksOfABusyChain) {
    // Each link moves the clock by 1 ms, so the chain spans 5 s of virtual time and the timer
    // falls due early in it. A loop that emptied its queue before looking at timers would record
    // 5000 links instead of 10.
    constexpr int kLinks = 5000;
    struct Case {
        const char* name;
        MainActor& actor;
        ManualClock& clock;
        // How the last link ends the run: the run loop returns only when told to quit, while
        // runUntilIdle returns by itself once nothing is queued.
        std::function<void()> finish;
        std::function<void()> run;
    };
    auto runLoopClock = std::make_shared<ManualClock>();
    RunLoopMainActor runLoop(runLoopClock);
    ManualMainActor manual;
    const Case cases[] = {
        {"run loop", runLoop, *runLoopClock, [&] { runLoop.quit(0); }, [&] { EXPECT_EQ(runLoop.run(), 0); }},
        {"manual", manual, manual.manualClock(), [] {}, [&] { manual.runUntilIdle(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int links = 0;
        // Stays empty if the timer never runs, which a plain counter could not tell from a timer
        // that ran before the first link.
        std::optional<int> linksBeforeTimer;
        c.actor.postAfter(10ms, [&] { linksBeforeTimer = links; });
        std::function<void()> link = [&] {
            ++links;
            c.clock.advance(1ms);
            if (links < kLinks) c.actor.post(link);
            else c.finish();
        };
        c.actor.post(link);
        c.run();
        EXPECT_EQ(links, kLinks);
        // Due after the tenth link advanced the clock to 10 ms.
        EXPECT_EQ(linksBeforeTimer, 10);
    }
}

struct RunLog {
    std::string name;
};
const TaskLocal<RunLog> currentRunLog;

TEST(TaskContextTest, BoundValueFollowsPooledWorkAndIsGoneAfter) {
    WorkerPool pool(2);
    std::future<std::string> seen;
    {
        // The binding ends with this block, perhaps before a worker takes the task up. The task
        // must therefore carry the value from the moment it is submitted, not look it up in the
        // submitter's scope when it runs.
        auto scope = currentRunLog.bind(std::make_shared<RunLog>(RunLog{"run-1"}));
        seen = pool.submit([] {
            auto log = currentRunLog.get();
            return log ? log->name : std::string("none");
        });
    }
    EXPECT_EQ(seen.get(), "run-1");
    EXPECT_EQ(currentRunLog.get(), nullptr);
    auto after = pool.submit([] { return currentRunLog.get() == nullptr; });
    EXPECT_TRUE(after.get());
}

TEST(TaskContextTest, BindingsNestAndMainActorTasksKeepThePostersContext) {
    ManualMainActor actor;
    std::string seen;
    currentRunLog.withValue(std::make_shared<RunLog>(RunLog{"outer"}), [&] {
        currentRunLog.withValue(std::make_shared<RunLog>(RunLog{"inner"}), [&] {
            EXPECT_EQ(currentRunLog.get()->name, "inner");
        });
        EXPECT_EQ(currentRunLog.get()->name, "outer");
        // Runs only after both bindings have ended, yet sees "outer", the value in force where it
        // was posted; the inner one had already given way.
        actor.post([&] { seen = currentRunLog.get() ? currentRunLog.get()->name : "none"; });
    });
    actor.runUntilIdle();
    EXPECT_EQ(seen, "outer");
}

TEST(WorkerPoolTest, ExceptionsReachTheFutureAndStopTokensFire) {
    WorkerPool pool(1);
    auto failing = pool.submit([]() -> int { throw std::runtime_error("x"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    ManualClock clock;
    std::atomic<bool> started{false};
    auto sleeper = spawnThread([&](std::stop_token st) {
        started = true;
        // Nobody advances this clock, so the 10 s never pass and only the stop request can end the
        // sleep; false tells the caller it was cut short.
        EXPECT_FALSE(clock.sleepFor(10s, st));
    });
    while (clock.sleepers() == 0) std::this_thread::yield();
    sleeper.request_stop();
    sleeper.join();
    EXPECT_TRUE(started);
}

TEST(WorkerPoolTest, DestructionDropsQueuedWorkAndCancelsItsFutures) {
    std::atomic<int> ran{0};
    std::vector<std::future<void>> queued;
    std::future<void> running;
    {
        WorkerPool pool(1);
        std::promise<void> started;
        // Holds the only worker until the pool asks its work to stop.
        running = pool.submit([&started](std::stop_token st) {
            started.set_value();
            std::mutex mutex;
            std::condition_variable_any cv;
            std::unique_lock lock(mutex);
            // The predicate is never true, so only the stop token ends the wait. The task then
            // returns normally, which is why its future holds no error.
            cv.wait(lock, st, [] { return false; });
        });
        for (int i = 0; i < 6; ++i) queued.push_back(pool.submit([&ran] { ++ran; }));
        // Without this wait the pool could be destroyed before the worker took the first task,
        // which would then be dropped like the six behind it, and running.get() would throw.
        started.get_future().wait();
    }
    EXPECT_NO_THROW(running.get());
    EXPECT_EQ(ran, 0);
    for (auto& f : queued) {
        try {
            f.get();
            ADD_FAILURE() << "queued work ran";
        } catch (const Error& e) {
            EXPECT_TRUE(isCancellation(e));
        }
    }
}

// Nobody waits for detached work, so what escapes it is reported instead of
// ending the process; so is what escapes a joined thread.
TEST(SpawnTest, WhatEscapesASpawnedThreadIsReportedAndTheProcessGoesOn) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> reported;
    setSpawnedWorkFailureHandler([&](const Error& e) {
        std::lock_guard lock(mutex);
        reported.push_back(e.typeName() + ": " + e.description());
        cv.notify_all();
    });
    spawnDetached([] { throw std::runtime_error("detached"); });
    {
        // A detached thread can't be joined, so the test waits for its report. Doing so before the
        // joined threads start also fixes the order of the two reports.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return reported.size() == 1; }));
    }
    // Stopping on a cancellation is how work ends when asked to: no failure.
    spawnThread([] { throw CancellationError(); }).join();
    spawnThread([] { throw std::logic_error("joined"); }).join();
    setSpawnedWorkFailureHandler(nullptr);
    // Two entries for three escaped exceptions: the CancellationError left none. The list is read
    // without the lock because the joined thread has ended and the handler is gone.
    EXPECT_EQ(reported, (std::vector<std::string>{"std::runtime_error: detached", "std::logic_error: joined"}));
}

// Detached work counts until it has ended, its captures gone, failing work
// too; a lifelong thread never counts.
TEST(WorkerPoolTest, DetachedWorkCountsUntilItAndItsCapturesAreGone) {
    // The count covers the whole process, so the test compares against where it began instead of
    // against zero.
    const std::size_t before = detachedWorkInFlight();
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    struct Capture {
        std::shared_ptr<std::atomic<bool>> gone;
        ~Capture() {
            if (gone) *gone = true;
        }
    };
    auto waitForRelease = [&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
    };
    spawnDetached([&, capture = std::make_shared<Capture>(Capture{gone})] { waitForRelease(); });
    spawnDetached([&] {
        waitForRelease();
        throw std::runtime_error("counted anyway");
    });
    std::atomic<bool> lifelongStarted{false};
    // This thread outlives the test's locals. It touches the flag once, and the test waits for
    // that, so nothing of the test's is used after it returns.
    spawnLifelongThread([&lifelongStarted] {
        lifelongStarted = true;
        for (;;) std::this_thread::sleep_for(1h);
    });
    while (!lifelongStarted) std::this_thread::yield();
    EXPECT_EQ(detachedWorkInFlight(), before + 2);
    // Set before the release, so the error thrown by the second piece of work has a handler to go
    // to and does not disturb the output.
    setSpawnedWorkFailureHandler([](const Error&) {});
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (detachedWorkInFlight() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(detachedWorkInFlight(), before);
    EXPECT_TRUE(gone->load()) << "the work's captures are gone before it stops counting";
    setSpawnedWorkFailureHandler(nullptr);
}

// The wait at a program's end: bounded while work runs, over once it and
// the work it started have ended, their captures and task context gone.
TEST(WorkerPoolTest, TheWaitForDetachedWorkCoversWorkStartedMeanwhile) {
    // The end of this test expects a count of exactly zero, so earlier work must be gone first.
    // The lifelong thread started above still runs, and this wait would time out if it counted.
    ASSERT_TRUE(waitForDetachedWork(30s)) << "detached work of an earlier test is still running";
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    auto gone = std::make_shared<std::atomic<int>>(0);
    struct Capture {
        explicit Capture(std::shared_ptr<std::atomic<int>> counter) : gone(std::move(counter)) {}
        // make_shared builds each object in place, so there are no temporaries to add to the
        // counter: one object captured and one bound give exactly 2.
        ~Capture() { ++*gone; }
        std::shared_ptr<std::atomic<int>> gone;
    };
    static const TaskLocal<Capture> bound;
    {
        // A value bound to the task is released with the work, too.
        auto scope = bound.bind(std::make_shared<Capture>(gone));
        spawnDetached([&, capture = std::make_shared<Capture>(gone)] {
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
            }
            // Started while the outer work still counts, so the count can't touch zero between the
            // two. Its copy of the pointer keeps the captured object alive for another 50 ms.
            spawnDetached([capture] { std::this_thread::sleep_for(50ms); });
        });
    }
    EXPECT_FALSE(waitForDetachedWork(20ms));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(waitForDetachedWork(30s));
    EXPECT_EQ(detachedWorkInFlight(), 0u);
    EXPECT_EQ(gone->load(), 2) << "the work's captures and its task's values are gone before the wait ends";
}

TEST(ClockTest, ManualClockWakesSleepersWhenAdvanced) {
    ManualClock clock;
    std::atomic<bool> woke{false};
    auto t = spawnThread([&] {
        EXPECT_TRUE(clock.sleepFor(2s));
        woke = true;
    });
    while (clock.sleepers() == 0) std::this_thread::yield();
    // The sleeper is registered by now, with its deadline at 2 s. Had the clock moved before it
    // slept, the deadline would be 3 s, the clock would stop at 2 s and the join would hang.
    clock.advance(1s);
    EXPECT_FALSE(woke);
    clock.advance(1s);
    t.join();
    EXPECT_TRUE(woke);
}

// Work cut into parts covers every item once, in consecutive runs, and a
// part's failure comes back to the caller only once every part has ended.
TEST(WorkerPoolTest, WorkInPartsCoversEveryItemOnceAndRethrowsAfterAllEnded) {
    // hardware_concurrency may return 0 when the number isn't known, hence the lower bound: 0
    // gives 1 part, 2 gives 2 and 16 gives 4.
    const std::size_t most = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    for (const auto& [count, smallest, parts] : std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>{
             {0, 64, 1}, {63, 64, 1}, {128, 64, std::min<std::size_t>(2, most)}, {10'000, 64, most}, {5, 0, std::min<std::size_t>(4, most)}}) {
        EXPECT_EQ(partsFor(count, smallest), parts) << count << " " << smallest;
        std::vector<std::atomic<int>> seen(count);
        std::vector<std::pair<std::size_t, std::size_t>> runs(parts);
        inParts(count, parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
            // Each part writes only its own slot, so no lock is needed; the item counters are
            // atomic so that an item handed out twice shows as 2.
            runs[part] = {begin, end};
            for (auto i = begin; i < end; ++i) ++seen[i];
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
        for (std::size_t part = 0; part < parts; ++part)
            EXPECT_EQ(runs[part].first, part ? runs[part - 1].second : 0) << part;
        EXPECT_EQ(runs.back().second, count);
    }
    std::atomic<int> ended{0};
    EXPECT_THROW(inParts(8, 4,
                         [&](std::size_t part, std::size_t, std::size_t) {
                             // Fails at once while the other three parts sleep. A count of 3 after
                             // the throw shows that the caller was held until they had ended.
                             if (part == 0) throw std::runtime_error("first part");
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                             ++ended;
                         }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 3);
}

} // namespace
} // namespace tomelet
