/*
 * Reads and writes doubles as text through std::from_chars and std::to_chars, which ignore the
 * process locale, and keeps no state between calls. The trimming formatter first takes the
 * fixed-digit text and then cuts it down.
 */
#include "platform/core/decimal_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tomelet {

std::optional<double> parseDecimalNumber(std::string_view text) {
    // from_chars takes a "-" but not a "+".
    if (!text.empty() && text.front() == '+') {
        // "+5" becomes "5" here. Without the next check "+-5" would be read as -5.
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping early counts as failure, so "1.5x" gives nothing rather than 1.5.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string formatFixedNumber(double value, int decimals) {
    // Enough for the integer digits of any double and the decimals asked for.
    std::string buffer(static_cast<std::size_t>(320 + std::clamp(decimals, 0, 400)), '\0');
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "0";
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

std::string formatDecimalNumber(double value, int decimals) {
    if (!std::isfinite(value)) return "0";
    const std::string written = formatFixedNumber(value, decimals);
    std::size_t length = written.size();
    // Without a point the zeros are significant: "100" must not become "1". With one, "3.00"
    // shrinks to "3." and then "3".
    if (written.find('.') != std::string::npos) {
        while (written[length - 1] == '0') --length;
        if (written[length - 1] == '.') --length;
    }
    const std::string_view kept = std::string_view(written).substr(0, length);
    // -0.001 with two decimals arrives here as "-0".
    if (kept == "-0") return "0";
    return std::string(kept);
}

} // namespace tomelet
