/*
 * Converts jump reasons to and from their text form, picks the other device's position worth
 * offering, and keeps the return history. The history works as two stacks: a jump pushes onto one
 * and empties the other, while stepping moves between them, exchanging the location being left for
 * the one returned to.
 */
#include "reader/reader_position_state.h"

#include "platform/core/localization.h"
#include "reader/reading_position_source.h"

#include <array>
#include <utility>

namespace tomelet {

namespace {

// Both conversions search this table, so a new reason needs a row here and a larger array size;
// without a row it converts to empty text.
constexpr std::array<std::pair<ReaderJumpReason, std::string_view>, 9> kReasons{{
    {ReaderJumpReason::contents, "contents"},
    {ReaderJumpReason::search, "search"},
    {ReaderJumpReason::figure, "figure"},
    {ReaderJumpReason::deepLink, "deepLink"},
    {ReaderJumpReason::slider, "slider"},
    {ReaderJumpReason::otherDevice, "otherDevice"},
    {ReaderJumpReason::goToPage, "goToPage"},
    {ReaderJumpReason::notebook, "notebook"},
    {ReaderJumpReason::pageGrid, "pageGrid"},
}};

} // namespace

std::string_view rawValue(ReaderJumpReason reason) {
    for (const auto& [value, raw] : kReasons)
        if (value == reason) return raw;
    return {};
}

std::optional<ReaderJumpReason> readerJumpReasonFromRawValue(std::string_view raw) {
    for (const auto& [value, name] : kReasons)
        if (name == raw) return value;
    return std::nullopt;
}

std::optional<RemoteReadingPosition> RemoteReadingPosition::newest(const ReadingPositionState& state,
                                                                   const std::string& thisDeviceId,
                                                                   const std::optional<SystemTime>& since,
                                                                   std::int64_t currentPage) {
    const DeviceReadingPosition* newest = nullptr;
    for (const auto& entry : state.devices)
        if (entry.deviceId != thisDeviceId && (!newest || entry.updatedAt > newest->updatedAt)) newest = &entry;
    // Only the single newest entry is tested: if that device is on the current page, nothing is
    // offered, even when an older entry is elsewhere.
    if (!newest || newest->pageNumber == currentPage) return std::nullopt;
    // An equal date counts as already seen, so a position taken or dismissed isn't offered again.
    if (since && newest->updatedAt.date <= *since) return std::nullopt;
    return RemoteReadingPosition{newest->deviceName.empty() ? localized("ほかの端末") : newest->deviceName,
                                 {newest->pageNumber, parseReadingPositionJSON(newest->position)},
                                 newest->updatedAt};
}

bool ReaderReturnHistory::recordJump(const ReaderLocation& current, std::int64_t targetPage, ReaderJumpReason reason) {
    if (targetPage == current.pageNumber) return false;
    ReaderReturnEntry entry{current, reason};
    if (!back.empty() && back.back().location.pageNumber == current.pageNumber) {
        back.back() = std::move(entry);
    } else {
        back.push_back(std::move(entry));
    }
    if (back.size() > kMaximumEntries) back.erase(back.begin(), back.end() - kMaximumEntries);
    // The forward entries continue from the path just left, so a new jump makes them void.
    forward.clear();
    return true;
}

std::optional<ReaderReturnEntry> ReaderReturnHistory::goBack(const ReaderLocation& current) {
    if (back.empty()) return std::nullopt;
    auto entry = std::move(back.back());
    back.pop_back();
    // The reason travels with the step, so going forward again restores the entry under the same
    // reason.
    forward.push_back({current, entry.reason});
    return entry;
}

std::optional<ReaderReturnEntry> ReaderReturnHistory::goForward(const ReaderLocation& current) {
    if (forward.empty()) return std::nullopt;
    auto entry = std::move(forward.back());
    forward.pop_back();
    back.push_back({current, entry.reason});
    return entry;
}

std::optional<ReaderReturnEntry> ReaderReturnHistory::goBackToEntry(std::int64_t index, const ReaderLocation& current) {
    if (index < 0 || index >= static_cast<std::int64_t>(back.size())) return std::nullopt;
    std::optional<ReaderReturnEntry> entry;
    // Each step leaves from where the previous one arrived. With pages 3, 10, 20 in `back`,
    // current page 40 and index 1, the steps yield 20 then 10; `back` keeps 3, and `forward` gains
    // 40 then 20, so goForward retraces them in order.
    ReaderLocation left = current;
    while (static_cast<std::int64_t>(back.size()) > index) {
        entry = goBack(left);
        left = entry->location;
    }
    return entry;
}

} // namespace tomelet
