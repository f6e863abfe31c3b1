/*
 * Sorts one line of a response head by kind and pulls out its parts, keeping no state between
 * calls. The tests run in a fixed order: the HTTP/ prefix, then blankness, then a colon; a line
 * that passes none of them keeps the default kind, other.
 */
#include "platform/http/response_header_line.h"

namespace tomelet::http {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/<version> <three digits>[ <reason>]", the first digit not 0:
// anything else (fewer or more digits, a sign, a letter among them) is no
// code at all.
int statusCode(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    // Trimming first takes off the line ending, so a code may close the line. The fourth character
    // shows whether the number goes on: "200 OK" is cut to "200 " and accepted, "2000" stays
    // "2000" and is refused below.
    const auto code = trim(line.substr(space + 1)).substr(0, 4);
    if (code.size() < 3 || !isDigit(code[0]) || code[0] == '0' || !isDigit(code[1]) || !isDigit(code[2])) return 0;
    if (code.size() == 4 && code[3] != ' ') return 0;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

} // namespace

ResponseHeaderLine readResponseHeaderLine(std::string_view line) {
    ResponseHeaderLine out;
    // Tested before the colon, because a reason phrase may hold one and would otherwise turn the
    // status line into a field.
    if (line.starts_with("HTTP/")) {
        out.kind = ResponseHeaderLine::Kind::status;
        out.status = statusCode(line);
    } else if (trim(line).empty()) {
        out.kind = ResponseHeaderLine::Kind::end;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        out.kind = ResponseHeaderLine::Kind::field;
        out.name = std::string(trim(line.substr(0, colon)));
        // The split is at the first colon, so later ones stay in the value: "Host: a:81" gives
        // "a:81".
        out.value = std::string(trim(line.substr(colon + 1)));
    }
    return out;
}

} // namespace tomelet::http
