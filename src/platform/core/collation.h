// The order a file browser shows names in: the process locale's collation,
// letter case and accents of secondary weight ignored where only case
// differs, runs of digits compared by their numeric value.
#pragma once

#include <string_view>

namespace tomelet::text {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int localizedStandardCompare(std::string_view a, std::string_view b);

// Whether `needle` occurs in `haystack` once both are case folded.
bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle);

} // namespace tomelet::text
