/*
 * Percent-encodes text byte by byte for URLs, with one shared loop for path segments and query
 * values that differ only in which bytes stay as they are.
 */
#include "backend/backend_path.h"

namespace tomelet {

namespace {

bool keeps(unsigned char c, bool query) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '\'': case '(': case ')':
    case '*': case ',': case ':': case '@':
        return true;
    case '&': case '=': case '+':
        // Inside a query these separate pairs or can be read as a space, so "a&b" becomes "a%26b"
        // there but stays whole in a path.
        return !query;
    default:
        return false;
    }
}

std::string encode(std::string_view text, bool query) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keeps(c, query)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High four bits first: byte 0xE3 gives "%E3".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

} // namespace

std::string encodePathSegment(std::string_view identifier) {
    if (identifier == ".") return "%2E";
    if (identifier == "..") return "%2E%2E";
    return encode(identifier, false);
}

std::string encodeQueryValue(std::string_view value) { return encode(value, true); }

} // namespace tomelet
