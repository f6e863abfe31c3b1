// The Content-Range header of a partial answer from the model hub.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tomelet::embed {

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // never past the file's last byte
    std::uint64_t total = 0;

    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// Exactly "bytes <first>-<last>/<total>" in plain decimal digits, with
// first <= last and first < total; none for anything else (a sign, a space,
// a number too large, "*" or trailing text). Some servers name the end asked
// for rather than the file's last byte, so `last` is capped at total - 1.
std::optional<ContentRange> parseContentRange(std::string_view header);

} // namespace tomelet::embed
