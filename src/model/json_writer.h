// The one JSON writer: keys sorted at every depth (byte order), optional
// pretty printing in the `"key" : value` style with two-space indents, "/"
// escaped or not, shortest round-trip numbers, NaN and infinity refused,
// ill-formed UTF-8 in strings and keys written as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tomelet::json {

struct WriteOptions {
    bool pretty = false;
    bool escapeSlashes = true;
};

// Throws EncodingError for NaN or infinity.
std::string write(const nlohmann::json& value, WriteOptions options = {});

// The form of the diagnostic files written for people and agents: pretty,
// sorted, "/" unescaped.
inline std::string writeReadable(const nlohmann::json& value) {
    return write(value, WriteOptions{.pretty = true, .escapeSlashes = false});
}

// `raw` as write writes a string: quoted, escaped, ill-formed UTF-8 as
// U+FFFD.
void appendString(std::string& out, std::string_view raw, bool escapeSlashes = true);

// Shortest text that reads back as the same double ("0.1", "1e+20"); an
// integral value below 2^53 has no fraction ("3").
std::string formatNumber(double value);

} // namespace tomelet::json
