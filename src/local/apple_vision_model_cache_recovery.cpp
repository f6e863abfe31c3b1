/*
 * Holds back retries after a model cache rebuild. A failing recognition calls
 * waitAfterCacheRebuild, which either joins the wait in progress, starts one and blocks until it
 * ends, or refuses once the limit is reached; recordSuccess sets the count back to zero. The mutex
 * guards the count and the current wait, and is released while logging and waiting.
 * waitForModelCacheToSettle does the actual waiting by polling modification times.
 */
#include "local/apple_vision_model_cache_recovery.h"

#include "diagnostics/processing_error_diagnostics.h"
#include "platform/log/platform_log.h"

#include <chrono>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a file that vanishes during the scan an empty result instead of an
// exception. The file clock's time is converted so that it can be compared with the wall clock.
std::optional<SystemTime> modificationTime(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time));
}

} // namespace

AppleVisionModelCacheRecovery::AppleVisionModelCacheRecovery(Wait wait, TomeletActivityLog* activityLog)
    : wait_(std::move(wait)), activityLog_(activityLog) {}

AppleVisionModelCacheRecovery& AppleVisionModelCacheRecovery::shared() {
    static AppleVisionModelCacheRecovery instance(defaultWait(), &TomeletActivityLog::shared());
    return instance;
}

// Without a folder the quiet period of 5 seconds plays no part: the loop sleeps in steps of one
// second until 120 seconds have passed.
AppleVisionModelCacheRecovery::Wait AppleVisionModelCacheRecovery::defaultWait() {
    return [] {
        waitForModelCacheToSettle(std::nullopt, std::chrono::seconds(5), std::chrono::seconds(1),
                                  std::chrono::seconds(120), *Clock::shared());
    };
}

void AppleVisionModelCacheRecovery::recordSuccess() {
    std::lock_guard lock(mutex_);
    waitsWithoutSuccess_ = 0;
}

std::int64_t AppleVisionModelCacheRecovery::waitsWithoutSuccess() const {
    std::lock_guard lock(mutex_);
    return waitsWithoutSuccess_;
}

std::optional<std::shared_future<void>> AppleVisionModelCacheRecovery::waitAfterCacheRebuild(const Error& error) {
    std::promise<void> done;
    std::shared_future<void> wait;
    std::int64_t attempt = 0;
    {
        // Checking, counting and publishing the wait happen under one lock, so two recognitions
        // failing together can't both start a wait. Joining a running wait does not raise the
        // count. After three waits without a success the count is 3, and the next failure gets
        // nothing.
        std::lock_guard lock(mutex_);
        if (currentWait_) return currentWait_;
        if (waitsWithoutSuccess_ >= kMaximumWaitsWithoutSuccess) return std::nullopt;
        attempt = ++waitsWithoutSuccess_;
        wait = done.get_future().share();
        currentWait_ = wait;
    }
    const ProcessingErrorDiagnostics diagnostics(error);
    platformlog::Logger("processing")
        .log(platformlog::LogType::error,
             "Apple OCR model cache was rebuilt; waiting before retrying (" + std::to_string(attempt) + "/" +
                 std::to_string(kMaximumWaitsWithoutSuccess) + "): " + diagnostics.type + " " + diagnostics.detail);
    if (activityLog_) {
        auto metadata = diagnostics.metadata();
        metadata["attempt"] = std::to_string(attempt);
        metadata["maximumAttempts"] = std::to_string(kMaximumWaitsWithoutSuccess);
        activityLog_->log(TomeletLogLevel::warning, "ingest", "apple-ocr.model-cache.waiting",
                          "Apple OCR model cache was rebuilt by another process; retrying after it settles",
                          std::nullopt, std::nullopt, metadata);
    }
    // The first caller sits the wait out itself; later callers share it.
    try {
        if (wait_) wait_();
    } catch (...) {
        // A wait never fails.
    }
    // The future is made ready before currentWait_ is cleared. A caller arriving in between gets a
    // finished wait and goes on at once; in the reverse order it could start a second wait while
    // others still block on the first.
    done.set_value();
    {
        std::lock_guard lock(mutex_);
        currentWait_.reset();
    }
    return wait;
}

// The folder's own time counts too, as removing an entry may change only that. An error while
// walking ends the scan with the newest time found so far.
std::optional<SystemTime> latestModificationDate(const fs::path& folder) {
    auto newest = modificationTime(folder);
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (auto time = modificationTime(it->path()); time && (!newest || *time > *newest)) newest = time;
    }
    return newest;
}

void waitForModelCacheToSettle(const std::optional<fs::path>& folder, Duration quietPeriod, Duration pollInterval,
                               Duration timeout, Clock& clock, std::stop_token stop) {
    const auto start = clock.now();
    // The state to compare with: only a change newer than this counts as the rebuild. With no
    // readable time at the start, any time found later counts.
    const auto baseline = folder ? latestModificationDate(*folder) : std::nullopt;
    while (clock.now() - start < timeout) {
        clock.sleepFor(pollInterval, stop);
        if (stop.stop_requested()) return;
        if (!folder) continue;
        const auto current = latestModificationDate(*folder);
        if (!current) continue;
        if (baseline && *current <= *baseline) continue;
        // File times are wall-clock times, so quietness is measured with wallNow, whereas the
        // timeout uses now. With a quiet period of 5 seconds and a last change at 12:00:10, a poll
        // at 12:00:14 goes on and one at 12:00:15 returns. The caller can't tell this return from
        // a timeout.
        if (clock.wallNow() - *current >= quietPeriod) return;
    }
}

} // namespace tomelet
