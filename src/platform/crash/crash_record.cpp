/*
 * Turns a CrashRecord into text and back, one "key value" pair to a line. Parsing checks the first
 * line, then walks the rest, hands times and frames to helpers that answer nullopt on malformed
 * input, and skips keys it doesn't know. Formatting flattens line breaks inside values, so none
 * can start a line that would be read as another key.
 */
#include "platform/crash/crash_record.h"

#include "platform/core/text.h"

#include <charconv>
#include <cstdio>

namespace tomelet::crash {

namespace {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that isn't a digit, so the end is checked too: "12x"
    // would otherwise pass as 12. A number too large for 64 bits comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<CrashFrame> parseFrame(std::string_view text) {
    // Splits at the last space because a module name may hold spaces itself: "my lib.so 0x1f"
    // gives "my lib.so" and 0x1f.
    auto space = text.rfind(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    std::string_view offset = text.substr(space + 1);
    if (offset.size() < 3 || offset.substr(0, 2) != "0x") return std::nullopt;
    // from_chars takes no "0x" prefix, even in base 16.
    offset.remove_prefix(2);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(offset.data(), offset.data() + offset.size(), value, 16);
    if (error != std::errc() || end != offset.data() + offset.size()) return std::nullopt;
    return CrashFrame{text::sanitizeUTF8(text.substr(0, space)), value};
}

} // namespace

std::optional<CrashRecord> parseCrashRecord(std::string_view text) {
    auto lineEnd = text.find('\n');
    if (text.substr(0, lineEnd) != kCrashRecordMagic) return std::nullopt;
    CrashRecord record;
    bool hasType = false;
    std::size_t position = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    while (position < text.size()) {
        auto end = text.find('\n', position);
        // A last line without a newline still counts; position then lands past the end and the
        // loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        auto space = line.find(' ');
        std::string_view key = line.substr(0, space);
        std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "type" && !value.empty()) {
            record.type = text::sanitizeUTF8(value);
            hasType = true;
        } else if (key == "what") {
            record.what = text::sanitizeUTF8(value);
        } else if (key == "version") {
            record.version = text::sanitizeUTF8(value);
        } else if (key == "time") {
            record.time = parseInteger(value);
        } else if (key == "frame" && record.frames.size() < kMaxCrashFrames) {
            // A malformed frame is dropped and doesn't count towards the limit.
            if (auto frame = parseFrame(value)) record.frames.push_back(*frame);
        }
    }
    if (!hasType) return std::nullopt;
    return record;
}

std::string formatCrashRecord(const CrashRecord& record) {
    auto oneLine = [](std::string text) {
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        return text;
    };
    std::string out(kCrashRecordMagic);
    out += "\ntype " + oneLine(record.type) + "\n";
    out += "version " + oneLine(record.version) + "\n";
    if (record.time) out += "time " + std::to_string(*record.time) + "\n";
    if (record.what) out += "what " + oneLine(*record.what) + "\n";
    for (const CrashFrame& frame : record.frames) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(frame.offset));
        out += "frame " + oneLine(frame.module) + " " + offset + "\n";
    }
    return out;
}

} // namespace tomelet::crash
