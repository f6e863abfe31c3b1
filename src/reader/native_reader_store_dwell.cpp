// The reader store's reading dwell: the pages on screen are timed while the
// window is visible and active; each dwell of at least 1.5 s is posted to the
// service's reading history and becomes pace samples, merged with the
// history the service keeps, whose median gives the time left.
#include "reader/native_reader_store.h"

#include "backend/api_client.h"
#include "library/tomelet_content_repository.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tomelet {

namespace {

constexpr std::int64_t kReadingHistoryLimit = 500;

// Seconds on the actor's steady clock, which stands still while the machine
// sleeps.
double uptimeSeconds(MainActor& actor) {
    return std::chrono::duration<double>(actor.clock().now().time_since_epoch()).count();
}

} // namespace

void NativeReaderStore::updateReaderVisibility(bool visible, bool sceneActive) {
    actor_.assertIsCurrent();
    isReaderVisible_ = visible;
    isReaderSceneActive_ = sceneActive;
    if (visible && sceneActive) {
        updateReadingDwell();
        checkRemoteReadingPosition(actor_.clock().wallNow());
        return;
    }
    if (auto sample = readingDwellTracker_.finish(uptimeSeconds(actor_))) recordDwellSample(*sample);
    saveReadingPositionNow();
}

void NativeReaderStore::updateReadingDwell() {
    if (!isReaderVisible_ || !isReaderSceneActive_ || !document.get()) return;
    auto pages = readerSpreadPages(currentPage.get(), logicalPageCount_, displayMode.get());
    if (auto sample = readingDwellTracker_.update(std::move(pages), actor_.clock().wallNow(), uptimeSeconds(actor_)))
        recordDwellSample(*sample);
}

void NativeReaderStore::recordDwellSample(const ReadingDwellSample& sample) {
    auto samples = readingPaceSamples.get();
    for (auto& pace : ReadingPaceSample::fromDwell(sample)) samples.push_back(pace);
    readingPaceSamples.set(std::move(samples));
    // The posts don't hold the store: a closed window still reports its last dwell.
    services_.runInBackground([api = &content_.api(), bookId = book_.id, sessionId = readingSessionId_, sample] {
        postReadingHistory(*api, bookId, sessionId, sample);
    });
}

void NativeReaderStore::postReadingHistory(APIClient& api, const std::string& bookId, const std::string& sessionId,
                                           const ReadingDwellSample& sample) {
    for (auto page : sample.pageNumbers) {
        try {
            api.recordReadingHistory(bookId, page, sessionId, sample.startedAt, sample.durationMilliseconds);
        } catch (...) {
            // Dropped: the history is a measure, not a record the reader keeps.
        }
    }
}

void NativeReaderStore::loadReadingPace() {
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    MainActor* actor = &actor_;
    services_.runInBackground([weak, actor, api = &content_.api(), bookId = book_.id] {
        std::vector<ReadingHistoryRecord> records;
        try {
            records = api->fetchReadingHistory(bookId, kReadingHistoryLimit);
        } catch (...) {
            return;  // the pace rests on this session's dwells
        }
        actor->post([weak, samples = ReadingPaceSample::fromHistory(records)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            const auto& local = self->readingPaceSamples.get();
            samples.insert(samples.end(), local.begin(), local.end());
            self->readingPaceSamples.set(std::move(samples));
        });
    });
}

ReaderReadingProgress NativeReaderStore::readingProgress(std::optional<std::int64_t> targetPage) const {
    const auto indicated = indicatedPage();
    const auto pages = readerSpreadPages(indicated, logicalPageCount_, displayMode.get());
    const auto first = pages.empty() ? indicated : pages.front();
    const auto last = pages.empty() ? indicated : pages.back();
    std::int64_t total = logicalPageCount_;
    std::int64_t start = 1;
    std::int64_t end = 1;
    if (total < 1) {
        total = 1;
    } else {
        start = std::min(total, std::max<std::int64_t>(1, first));
        end = std::min(total, std::max(start, last));
    }
    ReaderReadingProgress progress;
    progress.percent = static_cast<std::int64_t>(
        std::floor(static_cast<double>(end) / static_cast<double>(total) * 100.0));
    const auto pace = ReadingPaceSample::medianSecondsPerPage(readingPaceSamples.get());
    if (pace && targetPage && *targetPage >= start)
        progress.secondsToTarget = *pace * static_cast<double>(std::min(total, *targetPage) - start + 1);
    if (pace) progress.secondsToEnd = *pace * static_cast<double>(total - start + 1);
    return progress;
}

} // namespace tomelet
