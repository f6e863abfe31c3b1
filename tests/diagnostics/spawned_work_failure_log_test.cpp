#include "diagnostics/spawned_work_failure_log.h"

#include "platform/core/worker_pool.h"
#include "platform/log/platform_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tomelet {
namespace {

using namespace std::chrono_literals;

TEST(SpawnedWorkFailureLog, AThrowingDetachedTaskLeavesOneRedactedLineAndTheProcessGoesOn) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<platformlog::LogRecord> records;
    platformlog::setObserverForTesting([&](const platformlog::LogRecord& r) {
        std::lock_guard lock(mutex);
        if (r.category == "tasks") records.push_back(r);
        cv.notify_all();
    });
    logSpawnedWorkFailures();
    spawnDetached([] { throw std::runtime_error("cannot open /home/taro/秘密の本.pdf for Bearer abc123"); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return !records.empty(); }));
    }
    platformlog::setObserverForTesting(nullptr);
    setSpawnedWorkFailureHandler(nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, platformlog::LogType::error);
    EXPECT_EQ(records[0].message,
              "spawned work failed: std::runtime_error std::runtime_error 1 "
              "cannot open /home/[REDACTED]/[REDACTED].pdf for Bearer [REDACTED]");
}

} // namespace
} // namespace tomelet
