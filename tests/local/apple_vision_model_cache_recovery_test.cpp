/*
 * Checks how text recognition recovers when the system rebuilds its model cache. A failure that a
 * predicate recognizes leads to a wait through the recovery object, which shares a running wait,
 * counts waits without success and gives up after three; recognition then tries again, and a
 * success clears the count. The wait itself is a function passed in, so the tests can block it,
 * count it or make it empty. The last test covers the polling that decides when the cache has
 * settled, on a clock that moves only when slept on.
 */
#include "local/apple_vision_model_cache_recovery.h"
#include "local/local_text_recognition.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

class CacheRebuilt : public Error {
public:
    CacheRebuilt() : Error("CRImageReaderError", "com.example.CRImageReaderError", 7, "e5rtError: cache rebuilt") {}
};

// Goes by the type name given to the base class and not by the C++ type, so an error of another
// class with that name would match too.
bool isCacheRebuilt(const Error& e) { return e.typeName() == "CRImageReaderError"; }

std::vector<TomeletLogEntry> waitingEntries(const TomeletActivityLog& log) {
    return log.entries(TomeletLogQuery{});
}

TEST(AppleVisionModelCacheRecoveryTest, FailuresDuringOneWaitShareIt) {
    testing::TemporaryDirectory dir;
    TomeletActivityLog log(dir / "events.ndjson");
    // One latch tells the test that the wait is running, the other holds it open. Together they
    // make sure that the second failure arrives during the first wait, without relying on timing.
    std::latch waitStarted(1);
    std::latch release(1);
    std::atomic<int> waits{0};
    AppleVisionModelCacheRecovery recovery(
        [&] {
            ++waits;
            waitStarted.count_down();
            release.wait();
        },
        &log);
    std::optional<std::shared_future<void>> first;
    // Runs on its own thread so that the test can go on even if the call blocks until the wait is
    // released.
    auto thread = spawnThread([&] { first = recovery.waitAfterCacheRebuild(CacheRebuilt()); });
    waitStarted.wait();
    auto second = recovery.waitAfterCacheRebuild(CacheRebuilt());
    ASSERT_TRUE(second);
    // A zero time-out only asks for the state: the second caller must get a future that is still
    // pending, because the wait is held open.
    EXPECT_NE(second->wait_for(std::chrono::seconds(0)), std::future_status::ready);
    release.count_down();
    second->wait();
    // The thread writes the first result, so it must be joined before that is read.
    thread.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(waits.load(), 1);
    // Two failures shared one wait, so they use up one of the three attempts and write one log
    // entry.
    EXPECT_EQ(recovery.waitsWithoutSuccess(), 1);
    auto entries = waitingEntries(log);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event, "apple-ocr.model-cache.waiting");
    EXPECT_EQ(entries[0].subsystem, "ingest");
    EXPECT_EQ(entries[0].level, TomeletLogLevel::warning);
    EXPECT_EQ(entries[0].metadata.at("attempt"), "1");
    EXPECT_EQ(entries[0].metadata.at("maximumAttempts"), "3");
    EXPECT_EQ(entries[0].metadata.at("errorType").find("CRImageReaderError") != std::string::npos, true);
}

TEST(AppleVisionModelCacheRecoveryTest, ThreeWaitsWithoutSuccessThenGiveUp) {
    int waits = 0;
    AppleVisionModelCacheRecovery recovery([&] { ++waits; });
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(recovery.waitAfterCacheRebuild(CacheRebuilt())) << i;
    // The fourth failure gets an empty result and starts no wait, so the counter stays at 3.
    // Callers must check the result before they use the future.
    EXPECT_FALSE(recovery.waitAfterCacheRebuild(CacheRebuilt()));
    EXPECT_EQ(waits, 3);
    // A success sets the count back to zero, so the next failure gets a wait again and counts as
    // the first.
    recovery.recordSuccess();
    EXPECT_TRUE(recovery.waitAfterCacheRebuild(CacheRebuilt()));
    EXPECT_EQ(recovery.waitsWithoutSuccess(), 1);
}

TEST(AppleVisionModelCacheRecoveryTest, RecognitionRetriesOnlyCacheFailures) {
    AppleVisionModelCacheRecovery recovery([] {});
    int calls = 0;
    pdf::Bitmap page;
    page.width = 100;
    page.height = 100;
    // The row length equals the width, so the page has one byte per pixel with no padding, and the
    // buffer needs 100 * 100 bytes.
    page.bytesPerRow = 100;
    page.pixels.assign(100 * 100, 255);
    LocalTextRecognition retrying(
        recovery,
        [&](const ocr::GrayImageView&) -> std::vector<ocr::RecognizedLine> {
            // Only the first call fails, so one wait and one repeat give the line. The count is
            // back at 0 afterwards because the successful repeat was recorded.
            if (++calls == 1) throw CacheRebuilt();
            return {ocr::RecognizedLine{"文字", {10, 10, 40, 20}, 90, {}}};
        },
        isCacheRebuilt);
    auto lines = retrying.recognizeLines(page);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(recovery.waitsWithoutSuccess(), 0);

    // Other errors (and, in production, every error) are thrown at once.
    calls = 0;
    // Without a predicate no error counts as a cache failure, so this neither waits nor changes
    // the recovery's count.
    LocalTextRecognition plain(recovery,
                               [&](const ocr::GrayImageView&) -> std::vector<ocr::RecognizedLine> {
                                   ++calls;
                                   throw CacheRebuilt();
                               });
    EXPECT_THROW(plain.recognizeLines(page), CacheRebuilt);
    EXPECT_EQ(calls, 1);
    // A cache failure that never clears is thrown after three waits.
    calls = 0;
    // Uses the same recovery object, whose count is 0 again by now. The first call and one after
    // each of the three waits make four.
    LocalTextRecognition stuck(recovery,
                               [&](const ocr::GrayImageView&) -> std::vector<ocr::RecognizedLine> {
                                   ++calls;
                                   throw CacheRebuilt();
                               },
                               isCacheRebuilt);
    EXPECT_THROW(stuck.recognizeLines(page), CacheRebuilt);
    EXPECT_EQ(calls, 4);
}

// Time that moves only by the waiter's own sleeps, with a hook at each sleep.
class SleepDrivenClock final : public Clock {
public:
    explicit SleepDrivenClock(std::chrono::system_clock::time_point wallStart) : wallStart_(wallStart) {}
    TimePoint now() const override { return TimePoint{} + elapsed_; }
    // Both times come from the same elapsed value, so the wall clock that file times are compared
    // with moves in step with the steady one.
    std::chrono::system_clock::time_point wallNow() const override {
        return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
    }
    bool sleepFor(Duration d, std::stop_token = {}) override {
        // The hook runs before time moves and gets the number of earlier sleeps, so 0 means the
        // first sleep. The check lets a clock work without a hook.
        if (onSleep) onSleep(sleeps);
        ++sleeps;
        elapsed_ += d;
        return true;
    }
    int sleeps = 0;
    std::function<void(int)> onSleep;

private:
    std::chrono::system_clock::time_point wallStart_;
    Duration elapsed_{};
};

TEST(AppleVisionModelCacheRecoveryTest, TheWaitEndsWhenTheCacheHasBeenQuiet) {
    testing::TemporaryDirectory dir;
    const auto file = dir / "model.bin";
    files::writeFileAtomically(file, "x");
    SleepDrivenClock clock(std::chrono::system_clock::now());
    // Stamps the folder as well as the file, because creating the file has just given the folder a
    // current time, which could pass for a recent change.
    auto setModified = [&](std::chrono::system_clock::time_point t) {
        fs::last_write_time(file, std::chrono::file_clock::from_sys(t));
        fs::last_write_time(dir.path(), std::chrono::file_clock::from_sys(t));
    };
    setModified(clock.wallNow() - std::chrono::seconds(100));
    // Changed after the failure, 2 s before the first poll: three polls of quiet.
    clock.onSleep = [&](int sleep) {
        // The change is 2 s old when the first sleep begins. The three sleeps of 1 s make it 3, 4
        // and then 5 s old, which reaches the quiet time of 5 s.
        if (sleep == 0) setModified(clock.wallNow() - std::chrono::seconds(2));
    };
    waitForModelCacheToSettle(dir.path(), std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(120),
                              clock);
    EXPECT_EQ(clock.sleeps, 3);

    // A cache that doesn't change, or no folder at all: the whole time-out.
    SleepDrivenClock unchanged(std::chrono::system_clock::now());
    // Quiet alone doesn't end the wait: the file is already still, but nothing changes after the
    // wait starts, so it runs for 120 s in steps of 1 s, which is 120 sleeps.
    waitForModelCacheToSettle(dir.path(), std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(120),
                              unchanged);
    EXPECT_EQ(unchanged.sleeps, 120);
    SleepDrivenClock none(std::chrono::system_clock::now());
    waitForModelCacheToSettle(std::nullopt, std::chrono::seconds(5), std::chrono::seconds(1), std::chrono::seconds(120),
                              none);
    EXPECT_EQ(none.sleeps, 120);
}

} // namespace
} // namespace tomelet
