/*
 * Escapes plain text so that Markdown shows it literally. `appendInline` handles marks that matter
 * anywhere in a line, and `blockMarkAt` finds the one place where a line's start would open a
 * block. `markdownBodyText` joins the two line by line, whereas `markdownInlineText` does no check
 * of line starts.
 */
#include "agent/readmodel/markdown_text.h"

#include <cstddef>

namespace tomelet::TomeletDoclingProjection {

namespace {

// ASCII only: an underscore next to an accented letter isn't seen as inside a word and gets
// escaped.
bool isWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Looks at each input byte once, so what it adds is never escaped again; text already reading
// "&lt;" becomes "&amp;lt;" and shows as written.
void appendInline(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '_':
            // Within a word (snake_case, a file name) it marks nothing.
            if (i > 0 && i + 1 < text.size() && isWordCharacter(text[i - 1]) && isWordCharacter(text[i + 1])) {
                out.push_back(c);
                break;
            }
            [[fallthrough]];
        case '\\':
        case '`':
        case '*':
        case '[':
            out.push_back('\\');
            out.push_back(c);
            break;
        default: out.push_back(c);
        }
    }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where in `line` (after its leading blanks) a backslash keeps its first
// mark from opening a block; npos when nothing there would.
std::size_t blockMarkAt(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size()) return std::string_view::npos;
    // Line starts such as "*", ">" and a backtick fence aren't tested here because `appendInline`
    // already escapes them.
    const char first = line[at];
    const auto next = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };
    if (first == '#') return at;
    if (first == '-' || first == '+' || first == '=') {
        const char after = next(at + 1);
        // "- x", "--" and a lone "-" are marked, but "-5" is left as it is.
        return after == '\0' || isBlank(after) || after == first ? at : std::string_view::npos;
    }
    if (first == '~' && next(at + 1) == '~' && next(at + 2) == '~') return at;
    // A table's delimiter row ("--|--", ":---|"): only bars, dashes, colons
    // and blanks, a dash among them.
    if (line.find_first_not_of("|-: \t", at) == std::string_view::npos && line.find('-', at) != std::string_view::npos)
        return at;
    // Stops after nine digits, the longest list number Markdown accepts. The position returned is
    // that of the "." or ")", since a backslash before a digit would be shown: "12. x" becomes
    // "12\. x".
    std::size_t digits = at;
    while (digits < line.size() && digits - at < 9 && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > at && (next(digits) == '.' || next(digits) == ')')) {
        const char after = next(digits + 1);
        if (after == '\0' || isBlank(after)) return digits;
    }
    return std::string_view::npos;
}

} // namespace

std::string markdownInlineText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    appendInline(out, text);
    return out;
}

std::string markdownBodyText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto mark = blockMarkAt(line);
        if (mark == std::string_view::npos) {
            appendInline(out, line);
        } else {
            // Cutting the line here can't double a backslash, as none of the marks found by
            // `blockMarkAt` is one that `appendInline` escapes.
            appendInline(out, line.substr(0, mark));
            out.push_back('\\');
            appendInline(out, line.substr(mark));
        }
        // Text ending in a line feed gives one last empty line, which adds nothing, so the ending
        // is kept exactly.
        if (end == std::string_view::npos) return out;
        out.push_back('\n');
        start = end + 1;
    }
}

} // namespace tomelet::TomeletDoclingProjection
