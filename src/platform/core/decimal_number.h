// Decimal numbers in files, replies, content streams and children's output,
// read and written the same way whatever locale the process runs in: the
// window's toolkit sets the C library's locale from the desktop, where a
// comma may be the decimal sign, so nothing here goes through strtod or a
// printf format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// The whole text as a number: an optional sign, digits with a "." decimal
// point, an optional exponent; "inf" and "nan" too. No blanks, nothing after
// it; nothing when it doesn't fit a double.
std::optional<double> parseDecimalNumber(std::string_view text);

// Exactly `decimals` digits after a "." point, as "%.*f" gives in the "C"
// locale ("inf", "nan" for those).
std::string formatFixedNumber(double value, int decimals);
// At most `decimals` digits after a "." point, trailing zeros and a bare point
// dropped; "-0" is "0" and a value that is not finite is "0".
std::string formatDecimalNumber(double value, int decimals);

} // namespace tomelet
