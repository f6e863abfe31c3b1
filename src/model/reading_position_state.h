// Where the user is reading a book on each of their devices, and the local
// rule that records a new position of one device into a book's state.
#pragma once

#include "model/annotation_timestamp.h"
#include "model/json_codec.h"
#include "model/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct DeviceReadingPosition {
    std::string deviceId;
    std::string deviceName;
    std::int64_t pageNumber = 0;
    // A finer position in the reader's own form, carried unchanged.
    std::optional<JSONValue> position;
    AnnotationTimestamp updatedAt;

    friend bool operator==(const DeviceReadingPosition&, const DeviceReadingPosition&) = default;
    static DeviceReadingPosition fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct ReadingPositionState {
    std::optional<DeviceReadingPosition> latest;
    std::optional<DeviceReadingPosition> furthest;
    std::optional<DeviceReadingPosition> thisDevice;
    // One entry per device, in the order devices first reported.
    std::vector<DeviceReadingPosition> devices;

    // No positions at all: the starting state of a book.
    static const ReadingPositionState& empty();

    // Records `position`: replaces the entry of its device in place (or appends
    // a device new to the list), makes it `thisDevice` only when
    // `isThisDevice`, and recomputes `latest` and `furthest` over the whole
    // list, the entry nearer the front winning ties.
    void upsert(const DeviceReadingPosition& position, bool isThisDevice);

    friend bool operator==(const ReadingPositionState&, const ReadingPositionState&) = default;
    static ReadingPositionState fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
