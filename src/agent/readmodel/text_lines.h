// Small text helpers of the projections: trimming blanks, cutting text into
// lines, reading a decimal integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::textlines {

// Removes Unicode space separators (the blank, the no-break and ideographic
// spaces, …) and tabs at both ends; line breaks stay.
std::string_view trimBlanks(std::string_view utf8);
// Removes White_Space characters (blanks, tabs, line breaks) at both ends.
// A view into the text: nothing is copied, whatever its length.
std::string_view trimWhiteSpace(std::string_view utf8);

// The lines of a text. A line ends at LF, CR, CR LF (one end), VT, FF, NEL,
// U+2028 or U+2029; the ends are not part of the lines. A text that ends
// with a line end has an empty last line, as the empty text has one.
std::vector<std::string_view> splitLines(std::string_view utf8);

// An optional "+" or "-" and then one or more ASCII digits, within the signed
// 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text);

} // namespace tomelet::textlines
