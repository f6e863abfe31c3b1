// ISO 8601 dates in UTC to whole seconds ("2026-12-17T12:03:32Z").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

using SystemTime = std::chrono::system_clock::time_point;

std::string iso8601(SystemTime time);
// Accepts "YYYY-MM-DDTHH:MM:SS" followed by optional fractional seconds and
// "Z" or a "+HH:MM"/"-HH:MM" offset. A time the clock can't hold (before
// 1678 or after 2261) reads as nothing.
std::optional<SystemTime> parseISO8601(std::string_view text);

} // namespace tomelet
