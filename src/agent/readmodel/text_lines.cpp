/*
 * Trims UTF-8 text, cuts it into lines and reads decimal integers, without throwing on malformed
 * input. Both trims share one template that takes the character test as a parameter. Trimming and
 * splitting return views into the caller's text, which must outlive them.
 */
#include "agent/readmodel/text_lines.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tomelet::textlines {

namespace {

// The tab is a control character and no space separator, so it is named separately. Line breaks
// are neither, which is why trimBlanks leaves them.
bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isWhiteSpace(UChar32 c) { return u_isUWhiteSpace(c); }

// ICU's macros index with 32 bits; a text beyond that is trimmed only
// where it begins (none is that large in practice).
template <bool (*Trimmed)(UChar32)>
std::string_view trim(std::string_view utf8) {
    const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        // A negative code point means malformed UTF-8: trimming stops there and the bytes stay in
        // the result.
        if (c < 0 || !Trimmed(c)) break;
        start = next;
    }
    if (static_cast<std::size_t>(length) < utf8.size()) return utf8.substr(static_cast<std::size_t>(start));
    int32_t end = length;
    // Bounded by start, so a text of blanks only gives an empty view and never a negative length.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(data, start, previous, c);
        if (c < 0 || !Trimmed(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace

std::string_view trimBlanks(std::string_view utf8) { return trim<isBlank>(utf8); }

std::string_view trimWhiteSpace(std::string_view utf8) { return trim<isWhiteSpace>(utf8); }

// Scans bytes, not code points. That works because 0xC2 and 0xE2 are lead bytes in UTF-8 and never
// occur inside another character. "a\r\nb\n" gives "a", "b" and an empty line.
std::vector<std::string_view> splitLines(std::string_view utf8) {
    std::vector<std::string_view> lines;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t endLength = 0;
        if (c == '\n' || c == '\v' || c == '\f') {
            endLength = 1;
        } else if (c == '\r') {
            // Takes CR LF in one step; otherwise the LF would add an empty line.
            endLength = (i + 1 < n && utf8[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(utf8[i + 1]) == 0x85) {
            endLength = 2;  // NEL
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
            endLength = 3;  // line and paragraph separators
        }
        if (endLength == 0) {
            ++i;
            continue;
        }
        lines.push_back(utf8.substr(lineStart, i - lineStart));
        i += endLength;
        lineStart = i;
    }
    // Runs even when nothing is left, so the result has at least one line.
    lines.push_back(utf8.substr(lineStart));
    return lines;
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Refuses a second sign, as in "+-5", which from_chars would read as -5 once the plus is gone.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read with the sign so that the most negative value still fits.
    std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // With only digits left, this fails on overflow: 9223372036854775808 gives none, while the
    // same digits with a minus sign still fit.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

} // namespace tomelet::textlines
