/*
 * Checks the text of timing lines and the records that intervals and launch marks leave in the
 * log. A Capture installs a log observer, the test runs its trace calls, and the collected records
 * are then compared by position, so their order matters as much as their text. Times vary from run
 * to run, so the logged lines are matched by their start and end around the number.
 */
#include "platform/log/performance_trace.h"

#include "platform/log/platform_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

namespace tomelet {
namespace {

// Collects what the Performance category logs while it lives.
class Capture {
public:
    Capture() {
        // The observer keeps a pointer to this object, so it must not outlive it.
        platformlog::setObserverForTesting([this](const platformlog::LogRecord& r) {
            std::lock_guard lock(mutex_);
            if (r.category == "Performance") records_.push_back(r);
        });
    }
    // Runs before the members are destroyed, so the observer is taken out while the mutex and the
    // list still exist.
    ~Capture() { platformlog::setObserverForTesting(nullptr); }
    // Hands out a copy made under the lock, which a test can index freely while more records come
    // in.
    std::vector<platformlog::LogRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::vector<platformlog::LogRecord> records_;
};

TEST(PerformanceTrace, MillisecondsHaveOneDecimal) {
    EXPECT_EQ(PerformanceTrace::formatMilliseconds(1.26), "1.3");
    EXPECT_EQ(PerformanceTrace::formatMilliseconds(0.04), "0.0");
    EXPECT_EQ(PerformanceTrace::formatMilliseconds(-1), "-1.0");
    EXPECT_EQ(PerformanceTrace::intervalLine("BooksFetch", 1.26, "count=3"), "BooksFetch 1.3 ms count=3");
    // The space before the details stays even when they are empty.
    EXPECT_EQ(PerformanceTrace::intervalLine("ReaderOpen", 0.04, ""), "ReaderOpen 0.0 ms ");
    EXPECT_EQ(PerformanceTrace::sinceLaunchLine("LaunchAppInit", 12.34, ""), "LaunchAppInit 12.3 ms since process start ");
}

TEST(PerformanceTrace, IntervalEndedTwiceIsMarkedAndLoggedTwice) {
    Capture capture;
    auto span = PerformanceTrace::begin("ReaderOpen");
    // Ending the copy counts as a second end of the same interval, so the ended state can't live
    // in one span object alone.
    auto copy = span;
    PerformanceTrace::end(span, "pages=12");
    PerformanceTrace::end(copy, "failed");
    auto records = capture.records();
    // One record for the begin, then two for each end: a signpost and the readable line with the
    // duration. The second end still logs its line, and the error mark sits on its signpost.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].type, platformlog::LogType::debug);
    // With a start position of 0, rfind can match nowhere but at the front, which makes this a
    // starts-with check.
    EXPECT_EQ(records[0].message.rfind("signpost begin ReaderOpen id=", 0), 0u);
    EXPECT_EQ(records[1].message.find("[Error]"), std::string::npos);
    EXPECT_EQ(records[2].type, platformlog::LogType::notice);
    EXPECT_EQ(records[2].message.rfind("ReaderOpen ", 0), 0u);
    EXPECT_NE(records[2].message.find(" ms pages=12"), std::string::npos);
    EXPECT_NE(records[3].message.find("[Error] Interval already ended"), std::string::npos);
    EXPECT_NE(records[4].message.find(" ms failed"), std::string::npos);
}

TEST(PerformanceTrace, TimeSinceProcessStart) {
    double ms = PerformanceTrace::millisecondsSinceProcessStart();
    EXPECT_GE(ms, 0.0);
    EXPECT_LT(ms, 10 * 60 * 1000.0);

    testing::TemporaryDirectory dir;
    // A negative result stands for an unknown time, so callers must not take it for a duration.
    EXPECT_EQ(PerformanceTrace::millisecondsSinceProcessStart(dir / "missing"), -1);
    // Shaped like a Linux /proc stat line, with a space inside the parenthesised name, but it ends
    // after five fields, well before the start time in field 22.
    std::ofstream(dir / "short") << "12 (a b) S 1 2";
    EXPECT_EQ(PerformanceTrace::millisecondsSinceProcessStart(dir / "short"), -1);

    Capture capture;
    PerformanceTrace::markSinceLaunch("LaunchAppInit", "");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message.rfind("signpost event LaunchAppInit id=", 0), 0u);
    EXPECT_EQ(records[1].message.rfind("LaunchAppInit ", 0), 0u);
    EXPECT_TRUE(records[1].message.ends_with(" ms since process start ")) << records[1].message;
}

TEST(PlatformLog, LoggingWithoutADaemonNeverFails) {
    platformlog::Logger logger("processing");
    // The text holds %s and %n on purpose: used as a printf format, it would read and write
    // through arguments that don't exist. Getting through the loop is the whole check.
    for (int i = 0; i < 2000; ++i) logger.log(platformlog::LogType::error, "line %s %n " + std::to_string(i));
    SUCCEED();
}

} // namespace
} // namespace tomelet
