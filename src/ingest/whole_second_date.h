// The dates of the shared queue and hand-off files: internet date-times to the
// whole second ("2026-12-17T19:54:23Z"), read strictly, so a file written by
// another program with fractional seconds does not count as ours.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

using WholeSecondDate = std::chrono::sys_seconds;

// The earliest date the files use: 1 January of the year 1, UTC. It stands
// for "never" in the empty queue state.
WholeSecondDate distantPastDate();
// A clock reading cut to the whole second.
WholeSecondDate wholeSecondDate(std::chrono::system_clock::time_point time);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC (years 1 to 9999).
std::string wholeSecondDateText(WholeSecondDate date);
// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+HH:MM"/"-HH:MM" offset; a
// fraction of a second, a missing zone or anything else reads as nothing.
std::optional<WholeSecondDate> parseWholeSecondDate(std::string_view text);

} // namespace tomelet
