/*
 * Publishes this device's position through the sync engine and reads back the state that a sync
 * leaves in the book's cache. publish records the position first, then syncs on the calling thread
 * until no newer one has arrived for that book; publishing_, guarded by mutex_, lets one thread
 * per book do this for the others. The two JSON functions at the end are each other's inverse for
 * the viewport stored with a position.
 */
#include "reader/reading_position_source.h"

#include "model/platform_texts.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <cctype>

namespace tomelet {

SyncedReadingPositionSource::SyncedReadingPositionSource(AnnotationSyncEngine& engine, std::string deviceId,
                                                         std::shared_ptr<Clock> clock)
    : engine_(engine), deviceId_(std::move(deviceId)), deviceName_(platformTexts::readingDeviceName),
      clock_(std::move(clock)) {}

std::shared_ptr<SyncedReadingPositionSource> SyncedReadingPositionSource::makeDefault() {
    // A function-local static is initialised once even when several threads arrive together.
    static const auto source = std::make_shared<SyncedReadingPositionSource>(AnnotationSyncEngine::shared(),
                                                                             readingDeviceId(*Settings::shared()));
    return source;
}

std::optional<RemoteReadingPositions> SyncedReadingPositionSource::latestState(const std::string& bookId) {
    BookAnnotationCache cache;
    try {
        cache = engine_.sync(bookId, deviceId_, AnnotationSyncEngine::kPageLimit);
    } catch (...) {
        return std::nullopt;
    }
    if (!cache.positionState) return std::nullopt;
    RemoteReadingPositions found{*cache.positionState, std::nullopt, std::nullopt};
    // The sync's last change page carries the server's time.
    if (cache.lastSyncedAt) found.serverTime = cache.lastSyncedAt->date;
    // Looks for a position of this device that is still queued after the sync.
    const bool unsent = std::any_of(cache.pending.begin(), cache.pending.end(), [&](const PendingAnnotationOp& op) {
        auto put = op.as<PendingAnnotationOp::PutPosition>();
        return put && put->body.deviceId == deviceId_;
    });
    const auto& mine = found.state.thisDevice;
    // While a newer position waits, the server's date belongs to an older one, so publishedAt
    // stays empty.
    if (!unsent && mine && mine->deviceId == deviceId_) found.publishedAt = mine->updatedAt.date;
    return found;
}

void SyncedReadingPositionSource::publish(const std::string& bookId, const ReaderLocation& location) {
    PutReadingPositionBody body;
    body.deviceId = deviceId_;
    body.deviceName = deviceName_;
    body.pageNumber = location.pageNumber;
    body.position = makeReadingPositionJSON(location.viewport);
    // Queued at once, in place of any older position of this device.
    engine_.recordReadingPosition(bookId, body, AnnotationTimestamp(clock_->wallNow()));
    {
        // The lock covers only the map and is released before the sync, so other callers never
        // wait on the network here.
        std::lock_guard lock(mutex_);
        auto [it, first] = publishing_.try_emplace(bookId, false);
        if (!first) {
            it->second = true;  // the running publication sends it next
            return;
        }
    }
    while (true) {
        try {
            engine_.sync(bookId, deviceId_, AnnotationSyncEngine::kPageLimit);
        } catch (...) {
            // Queued in the book's cache; the next sync sends it.
        }
        // Testing and erasing happen under one lock. Otherwise a call in between could set the
        // flag on an entry about to vanish, and its position would wait for some later sync.
        std::lock_guard lock(mutex_);
        auto it = publishing_.find(bookId);
        if (!it->second) {
            publishing_.erase(it);
            return;
        }
        // If B publishes while A is syncing, B sets the flag and returns; A clears it here, syncs
        // once more, then finds it false and leaves.
        it->second = false;
    }
}

std::string readingDeviceId(Settings& settings) {
    if (auto stored = settings.string(SyncedReadingPositionSource::kDeviceIdKey); stored && !stored->empty())
        return *stored;
    auto id = makeUUID();
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    settings.set(SyncedReadingPositionSource::kDeviceIdKey, id);
    return id;
}

std::optional<JSONValue> makeReadingPositionJSON(const std::optional<ReaderViewport>& viewport) {
    if (!viewport) return std::nullopt;
    JSONValue::Object fields{{"originX", viewport->originX}, {"originY", viewport->originY}};
    // A missing scale is left out, not written as null, and reads back as no scale, which a
    // restore shows as the fit.
    if (viewport->scale) fields.emplace("scale", *viewport->scale);
    return JSONValue(JSONValue::Object{{"viewport", JSONValue(std::move(fields))}});
}

std::optional<ReaderViewport> parseReadingPositionJSON(const std::optional<JSONValue>& position) {
    if (!position) return std::nullopt;
    const auto* viewport = position->member("viewport");
    if (!viewport || !viewport->object()) return std::nullopt;
    const auto* x = viewport->member("originX");
    const auto* y = viewport->member("originY");
    if (!x || !x->number() || !y || !y->number()) return std::nullopt;
    ReaderViewport result;
    result.originX = *x->number();
    result.originY = *y->number();
    if (const auto* scale = viewport->member("scale"); scale && scale->number()) result.scale = *scale->number();
    return result;
}

} // namespace tomelet
