/*
 * Builds the log text of an error; caseText inserts its values verbatim, so text that may hold
 * commas or parentheses should go through quotedText first.
 */
#include "model/error_case_text.h"

namespace tomelet {

std::string caseText(std::string_view name, std::initializer_list<std::string> values) {
    std::string out(name);
    if (values.size() == 0) return out;
    out += '(';
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ", ";
        first = false;
        out += v;
    }
    out += ')';
    return out;
}

std::string quotedText(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        // Only these two characters gain a backslash.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace tomelet
