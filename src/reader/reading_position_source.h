// The reading positions of the user's other devices: this device publishes
// its own through the annotation sync engine and looks theirs up there. The
// device is named by a lower-case UUID kept in the settings.
#pragma once

#include "annotations/annotation_sync_engine.h"
#include "model/json_value.h"
#include "model/reader_location.h"
#include "model/reading_position_state.h"
#include "platform/core/settings.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tomelet {

// What a look-up of the other devices' positions found, with the server's
// dates that make its dates comparable with this computer's.
struct RemoteReadingPositions {
    ReadingPositionState state;
    // The server's clock when it answered, as it said.
    std::optional<SystemTime> serverTime;
    // When the server stamped this device's last publication, when that was
    // this device's newest position (nothing of it still waits to be sent).
    std::optional<SystemTime> publishedAt;
};

// Both calls block on the network: run them off the main actor. Thread-safe.
class RemoteReadingPositionSource {
public:
    virtual ~RemoteReadingPositionSource() = default;
    // This device's identifier.
    virtual const std::string& deviceId() const = 0;
    // The book's positions on all devices; nothing when the look-up failed.
    virtual std::optional<RemoteReadingPositions> latestState(const std::string& bookId) = 0;
    // Makes `location` this device's position of the book; failures are dropped.
    // While a publication of the book is under way, returns at once: the
    // newest position goes out when that one ends.
    virtual void publish(const std::string& bookId, const ReaderLocation& location) = 0;
};

class SyncedReadingPositionSource final : public RemoteReadingPositionSource {
public:
    static constexpr const char* kDeviceIdKey = "TomeletReadingDeviceID";

    SyncedReadingPositionSource(AnnotationSyncEngine& engine, std::string deviceId,
                                std::shared_ptr<Clock> clock = Clock::shared());
    // Over the shared engine with this device's identifier; made once per
    // process.
    static std::shared_ptr<SyncedReadingPositionSource> makeDefault();

    const std::string& deviceId() const override { return deviceId_; }
    const std::string& deviceName() const { return deviceName_; }
    std::optional<RemoteReadingPositions> latestState(const std::string& bookId) override;
    void publish(const std::string& bookId, const ReaderLocation& location) override;

private:
    AnnotationSyncEngine& engine_;
    std::string deviceId_;
    std::string deviceName_;
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    // Books with a publication under way, and whether another position came
    // meanwhile.
    std::map<std::string, bool> publishing_;
};

// The identifier stored under "TomeletReadingDeviceID"; a missing or empty one
// is replaced by a new lower-case UUID, stored.
std::string readingDeviceId(Settings& settings);

// {"viewport": {"originX", "originY", "scale" (only when set)}}; none
// without a viewport.
std::optional<JSONValue> makeReadingPositionJSON(const std::optional<ReaderViewport>& viewport);
// The viewport of such a value: only an object whose "viewport" object has
// numbers under "originX" and "originY"; a "scale" that is no number is left out.
std::optional<ReaderViewport> parseReadingPositionJSON(const std::optional<JSONValue>& position);

} // namespace tomelet
