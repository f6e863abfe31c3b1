/*
 * Converts reading positions to and from JSON and folds one device's new position into a book's
 * state. The device list is the source: an upsert first writes the entry there, then derives the
 * latest and furthest positions from the whole list. Loading from JSON takes those two as stored
 * instead of deriving them, so they follow the list again only after the next upsert.
 */
#include "model/reading_position_state.h"

#include <algorithm>

namespace tomelet {

DeviceReadingPosition DeviceReadingPosition::fromJSON(const json::Reader& r) {
    DeviceReadingPosition p;
    p.deviceId = r.required<std::string>("deviceId");
    p.deviceName = r.required<std::string>("deviceName");
    p.pageNumber = r.required<std::int64_t>("pageNumber");
    p.position = r.optional<JSONValue>("position");
    p.updatedAt = r.required<AnnotationTimestamp>("updatedAt");
    return p;
}

json::Json DeviceReadingPosition::toJSON() const {
    return json::ObjectWriter()
        .set("deviceId", deviceId)
        .set("deviceName", deviceName)
        .set("pageNumber", pageNumber)
        .set("position", position)
        .set("updatedAt", updatedAt)
        .result();
}

// Built on the first call and shared by its callers, so copy it before recording a position.
const ReadingPositionState& ReadingPositionState::empty() {
    static const ReadingPositionState state;
    return state;
}

void ReadingPositionState::upsert(const DeviceReadingPosition& position, bool isThisDevice) {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const DeviceReadingPosition& d) { return d.deviceId == position.deviceId; });
    if (it != devices.end()) {
        *it = position;
    } else {
        devices.push_back(position);
    }
    if (isThisDevice) thisDevice = position;

    // Strict comparisons keep the earlier entry on ties.
    const DeviceReadingPosition* newest = &devices.front();
    // The entry was written above, so the list is never empty here and front() is valid. Pointers
    // are taken only after push_back, which may move the elements.
    const DeviceReadingPosition* furthestSoFar = &devices.front();
    for (const auto& d : devices) {
        if (d.updatedAt > newest->updatedAt) newest = &d;
        // On equal pages the later update wins: page 40 at time 2 replaces page 40 at time 1.
        if (d.pageNumber > furthestSoFar->pageNumber ||
            (d.pageNumber == furthestSoFar->pageNumber && d.updatedAt > furthestSoFar->updatedAt)) {
            furthestSoFar = &d;
        }
    }
    latest = *newest;
    // Recomputing lets this move backwards: with devices on pages 80 and 50, the first returning
    // to page 30 makes 50 the furthest.
    furthest = *furthestSoFar;
}

ReadingPositionState ReadingPositionState::fromJSON(const json::Reader& r) {
    ReadingPositionState s;
    s.latest = r.optional<DeviceReadingPosition>("latest");
    s.furthest = r.optional<DeviceReadingPosition>("furthest");
    s.thisDevice = r.optional<DeviceReadingPosition>("thisDevice");
    s.devices = r.required<std::vector<DeviceReadingPosition>>("devices");
    return s;
}

json::Json ReadingPositionState::toJSON() const {
    return json::ObjectWriter()
        .set("latest", latest)
        .set("furthest", furthest)
        .set("thisDevice", thisDevice)
        .set("devices", devices)
        .result();
}

} // namespace tomelet
