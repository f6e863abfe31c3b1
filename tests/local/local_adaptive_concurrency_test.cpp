/*
 * Checks how the number of local workers allowed to run at once follows the machine's state.
 * Sampled conditions reach a controller that turns them into a width between 1 and the maximum:
 * worse conditions narrow it on the next call, while recovery widens it by one after a run of
 * successful completions. That run is kept between calls, so the expectations in the governor
 * tests depend on their order. The Linux sampler is tested on a made-up file tree, and the worker
 * loop with a constant width and a clock that doesn't wait.
 */
#include "local/local_adaptive_concurrency_governor.h"
#include "local/local_system_conditions.h"

#include "platform/core/files.h"
#include "test_support.h"

#include "model/tomelet_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace tomelet {
namespace {

// The test and the governor share one instance through the shared_ptr, so a change to `conditions`
// takes effect at the governor's next sample.
class FakeSampler final : public LocalConditionsSampler {
public:
    LocalConcurrencyConditions conditions;
    LocalConcurrencyConditions sample() override { return conditions; }
};

// Successful completions needed before the width moves past `from`.
int completionsToGrow(LocalAdaptiveConcurrencyGovernor& governor, std::int64_t from) {
    // Each pass of the loop reports one success. The call that raises the width ends the loop
    // uncounted, hence the + 1: from 4, three calls return 4, the fourth returns 5, and the result
    // is 4. The next run therefore starts at zero. The cap of 100 keeps a width that never moves
    // from hanging the test.
    int count = 0;
    while (governor.currentLimit(true) == from) {
        ++count;
        EXPECT_LT(count, 100);
        if (count >= 100) break;
    }
    return count + 1;
}

TEST(LocalAdaptiveConcurrencyTest, SeriousHeatNarrowsAtOnceThenWidensStepByStep) {
    auto sampler = std::make_shared<FakeSampler>();
    sampler->conditions.memoryStatusLevel = 50;
    LocalAdaptiveConcurrencyGovernor governor(8, sampler);
    // At the maximum there is nothing to grow towards, so the successes among these calls leave
    // the run at 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(governor.currentLimit(i % 2 == 0), 8);
    EXPECT_EQ(governor.controller().stableCompletions, 0);

    sampler->conditions.thermalState = LocalThermalState::serious;
    // Narrowing needs no completed item: serious heat halves 8 to 4 even when the call reports
    // none.
    EXPECT_EQ(governor.currentLimit(false), 4);

    sampler->conditions.thermalState = LocalThermalState::nominal;
    // Asking before an item never raises the width.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(governor.widthBeforeItem(), 4);
    // The ten queries above added nothing to the run, so the full four successes are still needed.
    // From here each step takes as many successes as the current width.
    EXPECT_EQ(completionsToGrow(governor, 4), 4);
    EXPECT_EQ(completionsToGrow(governor, 5), 5);
    EXPECT_EQ(completionsToGrow(governor, 6), 6);
    EXPECT_EQ(completionsToGrow(governor, 7), 7);
    EXPECT_EQ(governor.currentLimit(true), 8);
}

TEST(LocalAdaptiveConcurrencyTest, CriticalStateAndFailuresOnASmallMaximum) {
    auto sampler = std::make_shared<FakeSampler>();
    LocalAdaptiveConcurrencyGovernor governor(4, sampler);
    sampler->conditions.thermalState = LocalThermalState::critical;
    // The success reported while narrowing isn't counted; the run of 2 checked below comes from
    // the two nominal calls that follow.
    EXPECT_EQ(governor.currentLimit(true), 1);
    sampler->conditions.thermalState = LocalThermalState::nominal;
    EXPECT_EQ(governor.currentLimit(true), 1);
    EXPECT_EQ(governor.currentLimit(true), 1);
    // Failures neither count nor reset the run.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(governor.widthAfterItem(false), 1);
    EXPECT_EQ(governor.controller().stableCompletions, 2);
    // The third success since the narrowing widens 1 to 2. Small widths need three successes, not
    // one or two, as the step from 2 shows as well.
    EXPECT_EQ(governor.currentLimit(true), 2);
    EXPECT_EQ(completionsToGrow(governor, 2), 3);
    EXPECT_EQ(completionsToGrow(governor, 3), 3);
    EXPECT_EQ(governor.currentLimit(true), 4);
}

TEST(LocalAdaptiveConcurrencyTest, TargetsForEachCondition) {
    struct Case {
        std::int64_t maximum;
        LocalConcurrencyConditions conditions;
        std::int64_t expected;
    };
    using T = LocalThermalState;
    using P = LocalMemoryPressureLevel;
    // Critical gives 1; warning, low power or a memory level under 20 gives half; fair gives one
    // less than the maximum. A level of exactly 20 or an unknown one doesn't narrow, and the
    // result stays at least 1, even for a maximum of 1 at fair.
    const std::vector<Case> cases{
        {12, {T::nominal, P::critical, false, {}}, 1},
        {12, {T::nominal, P::warning, false, {}}, 6},
        {12, {T::fair, P::normal, false, {}}, 11},
        {8, {T::nominal, P::normal, false, 19}, 4},
        {8, {T::nominal, P::normal, true, 50}, 4},
        {8, {T::nominal, P::normal, false, 20}, 8},
        {8, {T::nominal, P::normal, false, {}}, 8},
        {1, {T::critical, P::critical, true, 0}, 1},
        {1, {T::fair, P::normal, false, {}}, 1},
    };
    for (const auto& c : cases) {
        // A new controller for each case, since a width narrowed by one case would otherwise carry
        // over into the next.
        LocalAdaptiveConcurrencyController controller(c.maximum);
        EXPECT_EQ(controller.adjust(c.conditions, false), c.expected) << "maximum " << c.maximum;
    }
}

TEST(LocalAdaptiveConcurrencyTest, LinuxSamplerReadsPressureThermalPowerAndMemory) {
    testing::TemporaryDirectory root;
    // With none of the files present, each reading falls back to a value that doesn't narrow the
    // width.
    LinuxConditionsSampler empty(root.path());
    auto nothing = empty.sample();
    EXPECT_EQ(nothing.thermalState, LocalThermalState::nominal);
    EXPECT_EQ(nothing.memoryPressure, LocalMemoryPressureLevel::normal);
    EXPECT_FALSE(nothing.lowPowerMode);
    EXPECT_FALSE(nothing.memoryStatusLevel);

    auto write = [&](const std::string& path, const std::string& text) {
        files::writeFileAtomically(root / path, text);
    };
    write("proc/pressure/memory", "some avg10=12.50 avg60=3.00 avg300=1.00 total=5\n"
                                  "full avg10=2.00 avg60=0.00 avg300=0.00 total=1\n");
    // The level is the available share of the total, 150 of 1000 = 15 percent; using MemFree would
    // give 1.
    write("proc/meminfo", "MemTotal:       1000 kB\nMemFree:  10 kB\nMemAvailable:    150 kB\n");
    write("sys/firmware/acpi/platform_profile", "low-power\n");
    write("sys/class/thermal/thermal_zone0/temp", "45000\n");
    write("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    write("sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000\n");
    // Temperatures are in thousandths of a degree. This zone is past its passive (85) and hot (90)
    // trips but under critical (105), which makes it serious; the cool zone0 must not hide it.
    write("sys/class/thermal/thermal_zone1/temp", "91000\n");
    write("sys/class/thermal/thermal_zone1/trip_point_0_type", "passive\n");
    write("sys/class/thermal/thermal_zone1/trip_point_0_temp", "85000\n");
    write("sys/class/thermal/thermal_zone1/trip_point_1_type", "hot\n");
    write("sys/class/thermal/thermal_zone1/trip_point_1_temp", "90000\n");
    write("sys/class/thermal/thermal_zone1/trip_point_2_type", "critical\n");
    write("sys/class/thermal/thermal_zone1/trip_point_2_temp", "105000\n");
    LinuxConditionsSampler sampler(root.path());
    auto s = sampler.sample();
    EXPECT_EQ(s.memoryPressure, LocalMemoryPressureLevel::warning);
    EXPECT_EQ(s.thermalState, LocalThermalState::serious);
    EXPECT_TRUE(s.lowPowerMode);
    EXPECT_EQ(s.memoryStatusLevel, 15);

    write("proc/pressure/memory", "some avg10=40.00 avg60=3.00 avg300=1.00 total=5\n"
                                  "full avg10=11.00 avg60=0.00 avg300=0.00 total=1\n");
    write("sys/firmware/acpi/platform_profile", "balanced\n");
    // The same sampler sees the rewritten files, so it must read them afresh on each call.
    EXPECT_EQ(sampler.memoryPressure(), LocalMemoryPressureLevel::critical);
    EXPECT_FALSE(sampler.lowPowerMode());

    // The running machine's own files are readable (any values).
    LinuxConditionsSampler real;
    auto live = real.sample();
    // The level is optional, so its range is checked only where the machine supplies one.
    if (live.memoryStatusLevel) {
        EXPECT_GE(*live.memoryStatusLevel, 0);
        EXPECT_LE(*live.memoryStatusLevel, 100);
    }
}

// Pauses end at once: idle workers poll again immediately.
class InstantClock final : public Clock {
public:
    TimePoint now() const override { return TimePoint{}; }
    std::chrono::system_clock::time_point wallNow() const override { return {}; }
    // Counts the pause so a test can tell that a worker has idled, and returns false once a stop
    // is requested.
    bool sleepFor(Duration, std::stop_token stop = {}) override {
        ++pauses;
        std::this_thread::yield();
        return !stop.stop_requested();
    }
    std::atomic<int> pauses{0};
};

// Keeps the width constant whatever is reported and tallies the outcomes. The counters are atomic
// because several workers may report at once.
class FixedGate final : public LocalConcurrencyGate {
public:
    explicit FixedGate(std::int64_t width) : width_(width) {}
    std::int64_t widthBeforeItem() override { return width_; }
    std::int64_t widthAfterItem(bool succeeded) override {
        (succeeded ? successes : failures) += 1;
        return width_;
    }
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};

private:
    std::int64_t width_;
};

TEST(LocalAdaptiveConcurrencyTest, OnlyWorkersBelowTheWidthTakeItems) {
    FixedGate gate(3);
    // Its pause count holds the items back until a worker at or above the width has idled. Without
    // that wait, three quick workers could finish everything before the others were ever turned
    // away.
    InstantClock clock;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::set<std::int64_t> takers;
    runGovernedWorkers(
        6, gate, [&] { return next.load() >= 40; },
        [&](std::int64_t worker) -> std::optional<bool> {
            const int item = next++;
            // Several workers can pass the `next >= 40` check together and draw numbers beyond 39.
            // Returning nullopt marks these as no item, so the gate hears of exactly 40.
            if (item >= 40) return std::nullopt;
            // No item finishes before an idle worker has polled once.
            while (clock.pauses.load() == 0) std::this_thread::yield();
            std::lock_guard lock(mutex);
            takers.insert(worker);
            return item % 4 != 0;
        },
        clock);
    EXPECT_EQ(gate.successes + gate.failures, 40);
    // Items 0, 4, ... 36 fail, which makes ten; failures don't end the run.
    EXPECT_EQ(gate.failures, 10);
    for (auto worker : takers) EXPECT_LT(worker, 3);
}

TEST(LocalAdaptiveConcurrencyTest, AFailingItemEndsTheRunWithItsError) {
    FixedGate gate(4);
    InstantClock clock;
    std::atomic<int> next{0};
    // The items never run out: the run can only end through the failure.
    EXPECT_THROW(runGovernedWorkers(
                     4, gate, [] { return false; },
                     [&](std::int64_t) -> std::optional<bool> {
                         // The atomic increment gives the value 5 to a single call, so exactly one
                         // item throws while others may still be running.
                         if (next++ == 5) throw TomeletError::invalidResponse();
                         return true;
                     },
                     clock),
                 TomeletError);

    // The stop is requested before the run starts, and the items never run out, so only the stop
    // can end it. With the final argument true this surfaces as CancellationError.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(runGovernedWorkers(
                     2, gate, [] { return false; }, [](std::int64_t) -> std::optional<bool> { return true; }, clock,
                     stop.get_token(), true),
                 CancellationError);
    // Without that argument the same stop ends the run by a normal return.
    EXPECT_NO_THROW(runGovernedWorkers(
        2, gate, [] { return false; }, [](std::int64_t) -> std::optional<bool> { return true; }, clock, stop.get_token()));
}

} // namespace
} // namespace tomelet
