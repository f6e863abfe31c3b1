/*
 * Turns an nlohmann::json tree into text by one recursive walk that appends to a single string.
 * write owns that string, so when writeValue throws at some depth the half-written text is dropped
 * and the caller gets only the EncodingError. Strings and member keys both go through appendString
 * and floating-point values through formatNumber. The walk carries a chain of Path nodes that
 * becomes text only when an error is raised.
 */
#include "model/json_writer.h"

#include "model/json_codec.h"
#include "platform/core/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tomelet::json {

std::string formatNumber(double d) {
    // Zero is handled first because -0.0 == 0: the integer branch below would lose the sign and
    // write "0".
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    // Without this branch to_chars would pick the shorter exponent form for some whole numbers:
    // 100000.0 would come out as "1e+05" instead of "100000". The bound also keeps the cast to
    // long long in range. Infinity and NaN fail this test and would be spelled out as words below,
    // so writeValue refuses them before calling.
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) {
        char buf[32];
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
        return std::string(buf, p);
    }
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
}

void appendString(std::string& out, std::string_view raw, bool escapeSlashes) {
    // Ill-formed UTF-8 (a Latin-1 file name from an old archive, a cut-off
    // sequence) is written as U+FFFD, by the text layer's rule: whatever the
    // writer writes must parse again.
    std::string sanitized;
    if (!text::isValidUTF8(raw)) sanitized = text::sanitizeUTF8(raw);
    // An empty `sanitized` means `raw` was well formed, so the usual case makes no copy.
    const std::string_view s = sanitized.empty() ? raw : std::string_view(sanitized);
    out += '"';
    // The bytes that need no escape go in by runs, not one at a time.
    const auto plain = [escapeSlashes](unsigned char c) {
        // The byte must be unsigned: as a negative char, a UTF-8 byte from 0x80 up would count as
        // below 0x20 and be escaped.
        return c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlashes);
    };
    for (std::size_t at = 0; at < s.size();) {
        std::size_t end = at;
        while (end < s.size() && plain(static_cast<unsigned char>(s[end]))) ++end;
        out.append(s.data() + at, end - at);
        if (end == s.size()) break;
        // Steps past the byte escaped below. For a"b the first run is a, the quote becomes \", and
        // the next run starts at b and ends the loop.
        at = end + 1;
        const auto c = static_cast<unsigned char>(s[end]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '/':
            if (escapeSlashes) out += "\\/";
            else out += '/';
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

namespace {

void writeString(std::string& out, const std::string& raw, bool escapeSlashes) { appendString(out, raw, escapeSlashes); }

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Where a value stands, spelled out only for an error: a large document has
// millions of values and almost never one that can't be written.
struct Path {
    // Points into the caller's stack frame, so a Path is valid only while the writeValue call it
    // was made for is running. The root has no parent and spells as empty text.
    const Path* parent = nullptr;
    std::string_view key;     // a member's, when `element` is not
    std::size_t element = 0;
    bool isElement = false;

    std::string spelled() const {
        if (!parent) return {};
        std::string above = parent->spelled();
        // A bad second element in the array under key a spells as "a[1]"; a member b of an object
        // there would add ".b".
        if (isElement) return above + "[" + std::to_string(element) + "]";
        return above.empty() ? std::string(key) : above + "." + std::string(key);
    }
};

void writeValue(std::string& out, const nlohmann::json& v, const WriteOptions& o, int depth, const Path& path) {
    // `depth` counts the enclosing containers, the root being at 0, so exactly kMaxNestingDepth
    // levels pass. Empty containers count too, while a scalar inside the deepest one is still
    // written. The check also bounds the recursion.
    if (v.is_structured() && depth >= kMaxNestingDepth) {
        throw EncodingError(path.spelled(), "arrays and objects nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
    }
    switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    // Integers skip formatNumber, so values beyond 2^53 keep every digit.
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
        double d = v.get<double>();
        if (!std::isfinite(d)) throw EncodingError(path.spelled(), "the number is not finite");
        out += formatNumber(d);
        break;
    }
    case nlohmann::json::value_t::string: writeString(out, v.get_ref<const std::string&>(), o.escapeSlashes); break;
    case nlohmann::json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        std::size_t i = 0;
        for (const auto& e : v) {
            if (i) out += ',';
            if (o.pretty) {
                out += '\n';
                indent(out, depth + 1);
            }
            // The temporary Path lives until this call returns, long enough for every deeper level
            // to link to it.
            writeValue(out, e, o, depth + 1, Path{&path, {}, i, true});
            ++i;
        }
        if (o.pretty) {
            out += '\n';
            indent(out, depth);
        }
        out += ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        // nlohmann::json keeps members in a std::map: byte order of the keys.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            if (o.pretty) {
                out += '\n';
                indent(out, depth + 1);
            }
            writeString(out, it.key(), o.escapeSlashes);
            out += o.pretty ? " : " : ":";
            writeValue(out, it.value(), o, depth + 1, Path{&path, it.key(), 0, false});
        }
        // The closing bracket returns to the container's own depth: in pretty form, with {"a":[1]}
        // as the root, the 1 is indented by four spaces, its ] by two and the final } by none.
        if (o.pretty) {
            out += '\n';
            indent(out, depth);
        }
        out += '}';
        break;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: throw EncodingError(path.spelled(), "the value has no JSON form");
    }
}

} // namespace

std::string write(const nlohmann::json& value, WriteOptions options) {
    std::string out;
    writeValue(out, value, options, 0, Path{});
    return out;
}

} // namespace tomelet::json
