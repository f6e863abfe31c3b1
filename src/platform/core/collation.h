// The order a file browser shows names in: the process locale's collation,
// letter case and accents of secondary weight ignored where only case
// differs, runs of digits compared by their numeric value.
#pragma once

#include <string>
#include <string_view>

namespace tomelet::text {

// Negative, zero or positive as `a` sorts before, with or after `b`.
int localizedStandardCompare(std::string_view a, std::string_view b);

// Whether `needle` occurs in `haystack` once both are case folded.
bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle);

// The language of the process locale as the C library chose it ("ja", "tr",
// …); empty for the C and POSIX locales. Read afresh at each call.
std::string processLocaleLanguage();

} // namespace tomelet::text
