// Where the reader is in an open book and how the reader got there: the
// committed location, the furthest one reached, the slider's preview, the
// return history of explicit jumps and another device's newer position.
// Plain values, used on the main actor inside the reader store.
#pragma once

#include "model/annotation_timestamp.h"
#include "model/reader_location.h"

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
struct ReaderReturnHistory {
    static constexpr std::size_t kMaximumEntries = 30;

    std::vector<ReaderReturnEntry> back;
    std::vector<ReaderReturnEntry> forward;

    friend bool operator==(const ReaderReturnHistory&, const ReaderReturnHistory&) = default;
};

// Another device's position worth moving to.
struct RemoteReadingPosition {
    std::string deviceName;
    ReaderLocation location;
    AnnotationTimestamp updatedAt;

    friend bool operator==(const RemoteReadingPosition&, const RemoteReadingPosition&) = default;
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
