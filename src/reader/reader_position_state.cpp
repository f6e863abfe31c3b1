#include "reader/reader_position_state.h"

#include <array>
#include <utility>

namespace tomelet {

namespace {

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

} // namespace tomelet
