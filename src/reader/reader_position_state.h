// Where the reader is in an open book and how the reader got there: the
// committed location, the furthest one reached, the slider's preview, the
// return history of explicit jumps and another device's newer position.
// Plain values, used on the main actor inside the reader store.
#pragma once

#include "model/annotation_timestamp.h"
#include "model/reader_location.h"
#include "model/reading_position_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// Why a jump left a location.
enum class ReaderJumpReason { contents, search, figure, deepLink, slider, otherDevice, goToPage, notebook, pageGrid };

std::string_view rawValue(ReaderJumpReason reason);
std::optional<ReaderJumpReason> readerJumpReasonFromRawValue(std::string_view raw);

struct ReaderReturnEntry {
    // Where to return to.
    ReaderLocation location;
    // The kind of jump that left it.
    ReaderJumpReason reason = ReaderJumpReason::contents;

    friend bool operator==(const ReaderReturnEntry&, const ReaderReturnEntry&) = default;
};

// Back and forward over explicit jumps; newest last in both. In memory only.
// Together the two lists never hold more than 30 entries: only recordJump
// adds without moving, and it caps `back` and empties `forward`.
struct ReaderReturnHistory {
    static constexpr std::size_t kMaximumEntries = 30;

    std::vector<ReaderReturnEntry> back;
    std::vector<ReaderReturnEntry> forward;

    // Remembers `current` as the place a jump to `targetPage` leaves; false
    // (and nothing changes) when the target is the current page. A newest
    // entry on the same page is replaced rather than doubled.
    bool recordJump(const ReaderLocation& current, std::int64_t targetPage, ReaderJumpReason reason);
    // The entry to return to; `current` goes onto the other list under the
    // reason of the jump being undone. None on an empty side.
    std::optional<ReaderReturnEntry> goBack(const ReaderLocation& current);
    std::optional<ReaderReturnEntry> goForward(const ReaderLocation& current);
    // Steps back until `index` entries are left and yields the one that stood
    // there (0 = oldest); none for an index outside `back`.
    std::optional<ReaderReturnEntry> goBackToEntry(std::int64_t index, const ReaderLocation& current);

    friend bool operator==(const ReaderReturnHistory&, const ReaderReturnHistory&) = default;
};

// Another device's position worth moving to.
struct RemoteReadingPosition {
    std::string deviceName;
    ReaderLocation location;
    AnnotationTimestamp updatedAt;

    friend bool operator==(const RemoteReadingPosition&, const RemoteReadingPosition&) = default;

    // The newest position of another device, when it is on another page than
    // `currentPage` and later than `since` (when that is known), a date on
    // the server's clock like the devices' dates.
    // Equal dates: the device listed first wins. A nameless device is "ほかの端末".
    static std::optional<RemoteReadingPosition> newest(const ReadingPositionState& state,
                                                       const std::string& thisDeviceId,
                                                       const std::optional<SystemTime>& since,
                                                       std::int64_t currentPage);
};

struct ReaderPositionState {
    ReaderLocation current;
    std::optional<ReaderLocation> furthestRead;
    // The page the slider shows while it is dragged (page only).
    std::optional<ReaderLocation> preview;
    ReaderReturnHistory returnHistory;
    std::optional<RemoteReadingPosition> remoteOffer;

    friend bool operator==(const ReaderPositionState&, const ReaderPositionState&) = default;
};

} // namespace tomelet
