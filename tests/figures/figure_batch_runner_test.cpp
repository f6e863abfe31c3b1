/*
 * Runs `runFigureBatches` on real threads and checks its width, result order, throttling, error
 * handling, cancellation and stall limit. A `Gate` holds batches in flight until a test grants a
 * permit or opens it, which turns thread timing into states that can be waited for.
 * `SettableConditions` feeds the governor a thermal state, and a manual clock moves the paused
 * workers and the watchdog only when a test advances it. Tests that use that clock must first wait
 * until the expected threads are asleep on it, then advance. Real-time waits are bounded at 20
 * seconds, so a broken run mostly shows up as a failed expectation.
 */
#include "figures/figure_batch_runner.h"

#include "local/local_adaptive_concurrency_governor.h"

#include "model/figure_stage_stalled_error.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace tomelet {
namespace {

using namespace std::chrono_literals;

// The workers sample while the test thread changes the state, so both sides take the mutex.
class SettableConditions final : public LocalConditionsSampler {
public:
    explicit SettableConditions(LocalThermalState state = LocalThermalState::nominal) : state_(state) {}
    LocalConcurrencyConditions sample() override {
        std::lock_guard lock(mutex_);
        LocalConcurrencyConditions c;
        c.thermalState = state_;
        return c;
    }
    void set(LocalThermalState state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }

private:
    std::mutex mutex_;
    LocalThermalState state_;
};

// Batch operations the tests hold and release: counts what is in flight and
// what has finished, and lets a batch through only on a granted permit (or
// freely once opened).
class Gate {
public:
    // Each `enter` must be followed by one `pass`, which takes the batch out of the in-flight
    // count again, even when it was stopped.
    void enter() {
        std::unique_lock lock(mutex_);
        ++inFlight_;
        maximumInFlight_ = std::max(maximumInFlight_, inFlight_);
        changed_.notify_all();
    }
    // Waits for a permit; false when `stop` fired first.
    bool pass(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        // The wait ends on a permit, on opening or on a stop. Waiting with a stop token is what
        // calls for `std::condition_variable_any` here.
        const bool permitted = changed_.wait(lock, stop, [&] { return open_ || permits_ > 0; });
        // An open gate uses up no permits; otherwise the count would fall below zero.
        if (permitted && !open_) --permits_;
        --inFlight_;
        // A stopped batch leaves the in-flight count but is not counted as finished, so
        // `finished_` holds only batches that were let through.
        if (permitted) ++finished_;
        changed_.notify_all();
        return permitted;
    }
    void grant(int n = 1) {
        std::lock_guard lock(mutex_);
        permits_ += n;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    template <class P>
    bool waitUntil(P predicate) {
        std::unique_lock lock(mutex_);
        // The predicate runs with the mutex held. It must work from its two arguments and not call
        // the gate's own methods, which would lock the same mutex again.
        return changed_.wait_for(lock, 20s, [&] { return predicate(inFlight_, finished_); });
    }
    // Until `width` batches are in flight together, or the gate is open.
    bool waitForWidth(int width) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return open_ || inFlight_ >= width; });
    }
    int inFlight() {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    int maximumInFlight() {
        std::lock_guard lock(mutex_);
        return maximumInFlight_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int inFlight_ = 0;
    int maximumInFlight_ = 0;
    int finished_ = 0;
    int permits_ = 0;
    bool open_ = false;
};

// For states no notification announces (threads asleep on the manual clock).
template <class P>
bool eventually(P predicate) {
    // The steady clock is used even in tests with a manual clock, because this deadline must pass
    // by itself.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::vector<int>> singletons(int count) {
    std::vector<std::vector<int>> batches;
    // One item per batch makes the item equal to the batch index: a count of 3 gives {0}, {1},
    // {2}.
    for (int i = 0; i < count; ++i) batches.push_back({i});
    return batches;
}

// The default system clock suits tests that never reach the stall limit. Tests that steer
// throttling or stalls pass their own sampler or manual clock and keep a pointer to it.
FigureBatchRunOptions optionsWith(std::shared_ptr<LocalConditionsSampler> sampler = std::make_shared<SettableConditions>(),
                                  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>()) {
    FigureBatchRunOptions options;
    options.sampler = std::move(sampler);
    options.clock = std::move(clock);
    return options;
}

// The four cases cover both bounds and the floor: 5 batches at 8 run 5 wide, 20 at 4 run 4 wide,
// and a concurrency of 0 or -3 still gives one worker.
TEST(FigureBatchRunner, WidthIsBatchesBoundedByConcurrencyAndAtLeastOne) {
    struct Case {
        int batches;
        std::int64_t concurrency;
        int width;
    } cases[] = {{5, 8, 5}, {20, 4, 4}, {3, 0, 1}, {2, -3, 1}};
    for (const auto& c : cases) {
        Gate gate;
        // Every batch holds until the whole width is in flight at once, so a
        // narrower run would never finish its first round.
        auto results = runFigureBatches(singletons(c.batches), c.concurrency,
                                        [&](const std::vector<int>& batch) {
                                            gate.enter();
                                            // If too few workers come, this gives up after 20
                                            // seconds and the peak checked below is too low. Once
                                            // the width is reached the gate opens, so the
                                            // remaining batches, such as the last 16 of 20, need
                                            // not fill a whole round.
                                            gate.waitForWidth(c.width);
                                            gate.open();
                                            gate.pass();
                                            return batch;
                                        },
                                        30min, optionsWith());
        EXPECT_EQ(results.size(), static_cast<std::size_t>(c.batches));
        EXPECT_EQ(gate.maximumInFlight(), c.width) << c.batches << " batches at " << c.concurrency;
    }
}

TEST(FigureBatchRunner, NoBatchesStartNothingAndResultsFollowBatchOrder) {
    std::atomic<int> calls = 0;
    auto count = [&](const std::vector<int>& b) {
        ++calls;
        return b;
    };
    EXPECT_TRUE(runFigureBatches(std::vector<std::vector<int>>{}, 4, count, 30min, optionsWith()).empty());
    // A list of nothing but empty batches counts as no work, just like an empty list.
    EXPECT_TRUE(runFigureBatches(std::vector<std::vector<int>>{{}, {}}, 4, count, 30min, optionsWith()).empty());
    EXPECT_EQ(calls, 0);

    // Batch 0 finishes last; its results still come first. The empty batch
    // between them is dropped.
    std::promise<void> laterDone;
    auto laterFuture = laterDone.get_future().share();
    std::atomic<int> finishedLater = 0;
    // Three batches remain once the empty one is dropped, so a concurrency of 3 gives each its own
    // worker, and batch 0 can block without holding up the other two.
    const std::vector<std::vector<int>> batches{{1, 2}, {}, {3}, {4, 5}};
    auto results = runFigureBatches(
        batches, 3,
        [&](const std::vector<int>& batch) {
            if (batch.front() == 1) {
                laterFuture.wait();
            } else if (++finishedLater == 2) {
                laterDone.set_value();
            }
            std::vector<std::string> out;
            // Two items in a batch give two results, which shows that the results are joined flat
            // and not kept per batch.
            for (int v : batch) out.push_back("r" + std::to_string(v));
            return out;
        },
        30min, optionsWith());
    EXPECT_EQ(results, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
}

TEST(FigureBatchRunner, GovernorPausesWorkersAndWidensOneStepAfterStableSuccesses) {
    auto conditions = std::make_shared<SettableConditions>(LocalThermalState::serious);
    auto clock = std::make_shared<ManualClock>();
    Gate gate;
    auto run = std::async(std::launch::async, [&] {
        // Fourteen batches are enough to keep every width filled: by the last check 6 are done and
        // 4 in flight, which leaves 4 waiting.
        return runFigureBatches(singletons(14), 4,
                                [&](const std::vector<int>& batch) {
                                    gate.enter();
                                    gate.pass();
                                    return batch;
                                },
                                30min, optionsWith(conditions, clock));
    });
    // Every worker not in a batch is paused on the clock, beside the watchdog.
    auto allAsleep = [&] { return clock->sleepers() == 4 - gate.inFlight() + 1; };
    // Lets the paused workers (and the watchdog) look at the limit again.
    auto pollOnce = [&] {
        // Advancing before all are asleep could miss a thread that is just about to sleep; it
        // would then wait for a later advance and the counts would drift.
        ASSERT_TRUE(eventually(allAsleep));
        clock->advance(LocalAdaptiveConcurrencyGovernor::kPollInterval);
    };
    // First waits for the exact pair of counts, then polls three times to prove that the width is
    // stable and not just passing through.
    auto expectSettledAt = [&](int width, int finished) {
        ASSERT_TRUE(gate.waitUntil([&](int inFlight, int done) { return inFlight == width && done == finished; }))
            << "width " << width;
        for (int i = 0; i < 3; ++i) pollOnce();
        // Polling wakes no further worker: what is in flight stays.
        ASSERT_TRUE(eventually(allAsleep));
        EXPECT_EQ(gate.inFlight(), width);
    };
    // Serious with maximum 4: half, so workers 2 and 3 take nothing.
    expectSettledAt(2, 0);
    // The better state alone widens nothing: the limit also needs successes, one step at a time.
    conditions->set(LocalThermalState::nominal);
    // Three successes at 2 raise the limit to 3; three more at 3 to 4.
    for (int i = 1; i <= 3; ++i) {
        // Permits go out one by one. The freed worker takes the next batch, so the in-flight count
        // returns to 2, while the paused workers can't notice a raised limit until the clock
        // moves.
        gate.grant();
        ASSERT_TRUE(gate.waitUntil([&](int inFlight, int done) { return done == i && inFlight == 2; }));
    }
    pollOnce();
    expectSettledAt(3, 3);
    for (int i = 4; i <= 6; ++i) {
        gate.grant();
        ASSERT_TRUE(gate.waitUntil([&](int inFlight, int done) { return done == i && inFlight == 3; }));
    }
    pollOnce();
    expectSettledAt(4, 6);
    // The remaining batches run through freely, and all 14 results must arrive in spite of the
    // pauses.
    gate.open();
    EXPECT_EQ(run.get().size(), 14u);
}

TEST(FigureBatchRunner, FirstBatchErrorEndsTheRunWhileOthersAreBusy) {
    Gate gate;
    std::atomic<bool> stopSeen = false;
    auto options = optionsWith();
    try {
        runFigureBatches(singletons(2), 2,
                         [&](const std::vector<int>& batch, std::stop_token stop) {
                             if (batch.front() == 0) {
                                 // Batch 0 never enters the gate, so a count of 1 means that batch
                                 // 1 is busy. Failing earlier could end the run before batch 1 had
                                 // started, and the stop would go unseen.
                                 gate.waitUntil([](int inFlight, int) { return inFlight == 1; });
                                 throw TomeletError::invalidFigureDescriptions();
                             }
                             gate.enter();
                             // No permit is ever granted here, so only the stop token can end this
                             // wait.
                             if (!gate.pass(stop)) {
                                 stopSeen = true;
                                 // The busy batch ends with an error of its own, yet the run must
                                 // report the first one, not this cancellation that followed from
                                 // it.
                                 throw CancellationError();
                             }
                             return batch;
                         },
                         30min, options);
        FAIL() << "the run must fail";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidFigureDescriptions);
    }
    EXPECT_TRUE(stopSeen) << "the busy batch is told to give up";
}

TEST(FigureBatchRunner, CallerStopEndsWithCancellation) {
    std::stop_source stop;
    // The stop is requested before the run begins, so not even the first batch may be called.
    stop.request_stop();
    auto options = optionsWith();
    options.stop = stop.get_token();
    std::atomic<int> calls = 0;
    EXPECT_THROW(runFigureBatches(singletons(3), 2,
                                  [&](const std::vector<int>& b) {
                                      ++calls;
                                      return b;
                                  },
                                  30min, options),
                 CancellationError);
    EXPECT_EQ(calls, 0);
}

TEST(FigureBatchRunner, StallOnTheManualClockEndsTheRunAndLogsOnce) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "figure-stall-log";
    // An older log in the shared temporary folder would add entries and break the count of one
    // below.
    std::filesystem::remove_all(folder);
    TomeletActivityLog log(folder / "events.ndjson", TomeletActivityLog::kDefaultMaximumBytes, Environment::empty());
    auto clock = std::make_shared<ManualClock>();
    auto options = optionsWith(std::make_shared<SettableConditions>(), clock);
    options.activityLog = &log;
    Gate gate;
    gate.grant(); // the first batch completes; the second hangs until the run ends
    auto run = std::async(std::launch::async, [&] {
        // With one worker the batches run in turn: the first uses the only permit, the second
        // hangs and the third never starts, which gives 1 of 3 completed.
        return runFigureBatches(singletons(3), 1,
                                [&](const std::vector<int>& batch, std::stop_token stop) {
                                    gate.enter();
                                    if (!gate.pass(stop)) throw CancellationError();
                                    return batch;
                                },
                                1min, options);
    });
    ASSERT_TRUE(gate.waitUntil([&](int inFlight, int done) { return done == 1 && inFlight == 1; }));
    // The only worker is inside its batch, so the one sleeper is the watchdog.
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
    // 59 seconds stay below the limit of one minute; the 2 seconds added later bring the idle time
    // to 61. A stop would let the hanging batch out of the gate, so an in-flight count of 1 shows
    // that none was sent.
    clock->advance(59s);
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
    EXPECT_EQ(gate.inFlight(), 1) << "below the limit nothing happens";
    clock->advance(2s);
    try {
        run.get();
        FAIL() << "a stalled run must fail";
    } catch (const FigureStageStalledError& e) {
        EXPECT_EQ(e.completedRequests(), 1);
        EXPECT_EQ(e.totalRequests(), 3);
        EXPECT_GE(e.stalledSeconds(), 60);
        const auto entries = log.entries({});
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].event, "stage.stalled");
        EXPECT_EQ(entries[0].subsystem, "figures");
        EXPECT_EQ(entries[0].level, TomeletLogLevel::error);
        // The log must carry the same seconds as the error, so the value is taken from the error
        // and not fixed here.
        EXPECT_EQ(entries[0].metadata, (LogMetadata{{"completedRequests", "1"},
                                                    {"totalRequests", "3"},
                                                    {"stalledSeconds", std::to_string(e.stalledSeconds())}}));
    }
}

TEST(FigureStallLimit, FromTheEnvironment) {
    // Whole numbers are trimmed and held between 1 and 240 minutes: "0" and "-5" give 1, "500"
    // gives 240. Text that is not entirely a number, such as "12m", falls back to 30. A number too
    // large for 64 bits still counts as large and gives 240, not the default.
    const std::pair<std::optional<std::string>, std::chrono::minutes> cases[] = {
        {std::nullopt, 30min}, {"0", 1min},   {" 45 ", 45min}, {"\t7\t", 7min}, {"500", 240min},
        {"x", 30min},          {"", 30min},   {"  ", 30min},   {"-5", 1min},    {"+12", 12min},
        {"12m", 30min},        {"99999999999999999999", 240min},
    };
    for (const auto& [value, expected] : cases) {
        // An unset variable and an empty one are separate cases, though both end at 30 minutes.
        const Environment env = value ? Environment{{"TOMELET_FIGURE_STALL_MINUTES", *value}} : Environment::empty();
        EXPECT_EQ(figureStallLimit(env), expected) << (value ? "\"" + *value + "\"" : "unset");
    }
}

} // namespace
} // namespace tomelet
