#include "embed-sidecar/content_range.h"

#include <algorithm>
#include <charconv>

namespace tomelet::embed {

namespace {

// Reads the digits at the start of `text` and what ends them: none when there
// is no digit or the number doesn't fit. from_chars takes no sign or space.
std::optional<std::uint64_t> number(std::string_view& text, std::optional<char> end) {
    std::uint64_t value = 0;
    const auto* first = text.data();
    const auto* last = text.data() + text.size();
    if (first == last || *first < '0' || *first > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(stop - first));
    if (end) {
        if (text.empty() || text.front() != *end) return std::nullopt;
        text.remove_prefix(1);
    } else if (!text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<ContentRange> parseContentRange(std::string_view header) {
    constexpr std::string_view unit = "bytes ";
    if (!header.starts_with(unit)) return std::nullopt;
    header.remove_prefix(unit.size());
    const auto first = number(header, '-');
    if (!first) return std::nullopt;
    const auto last = number(header, '/');
    if (!last) return std::nullopt;
    const auto total = number(header, std::nullopt);
    if (!total || *last < *first || *first >= *total) return std::nullopt;
    return ContentRange{*first, std::min<std::uint64_t>(*last, *total - 1), *total};
}

} // namespace tomelet::embed
