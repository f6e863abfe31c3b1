// Turns text-recognition failures caused by a rebuild of the recognition
// engine's model cache into a shared wait: one wait at a time, shared by every
// recognition failing meanwhile, at most three waits without a success in
// between, each recorded in the system log and the activity log. Thread-safe;
// one instance per application run.
//
// The Tesseract engine keeps no such cache, so in production the "is cache
// error" test of the recognizer never matches and no wait ever starts; the
// object keeps the recovery path ready for an engine that does.
#pragma once

#include "diagnostics/activity_log.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tomelet {

class AppleVisionModelCacheRecovery {
public:
    static constexpr std::int64_t kMaximumWaitsWithoutSuccess = 3;
    using Wait = std::function<void()>;

    // `wait` blocks until the cache has settled; by default it watches no folder
    // and so lasts the full two minutes. `activityLog` may be null (no entry).
    explicit AppleVisionModelCacheRecovery(Wait wait = defaultWait(), TomeletActivityLog* activityLog = nullptr);

    static AppleVisionModelCacheRecovery& shared();
    static Wait defaultWait();

    // Called after every successful recognition.
    void recordSuccess();

    // The wait to sit out before retrying after `error`: the running one when
    // there is one, else a new one (started and finished inside this call);
    // nothing when three waits have passed without a success and the caller
    // must give up.
    std::optional<std::shared_future<void>> waitAfterCacheRebuild(const Error& error);

    std::int64_t waitsWithoutSuccess() const;

private:
    Wait wait_;
    TomeletActivityLog* activityLog_;
    mutable std::mutex mutex_;
    std::int64_t waitsWithoutSuccess_ = 0;
    std::optional<std::shared_future<void>> currentWait_;
};

// The newest content-modification time of a folder and everything below it;
// nothing when the folder can't be read.
std::optional<SystemTime> latestModificationDate(const std::filesystem::path& folder);

// Waits until the folder changed after the call began and then stayed quiet for
// `quietPeriod`, polling every `pollInterval`, for at most `timeout` (the whole
// time when there is no folder). Returns early when `stop` fires.
void waitForModelCacheToSettle(const std::optional<std::filesystem::path>& folder, Duration quietPeriod,
                               Duration pollInterval, Duration timeout, Clock& clock, std::stop_token stop = {});

} // namespace tomelet
