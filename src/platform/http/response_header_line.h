// One line of an HTTP response's head as the transfer hands it over: a
// status line, the blank line that ends the head, or a header field.
#pragma once

#include <string>
#include <string_view>

namespace tomelet::http {

struct ResponseHeaderLine {
    enum class Kind { status, end, field, other };
    Kind kind = Kind::other;
    // Of a status line: its three-digit code (100 to 999), or 0 when it has none.
    int status = 0;
    // Of a field: the name and value with surrounding blanks removed.
    std::string name;
    std::string value;
};

ResponseHeaderLine readResponseHeaderLine(std::string_view line);

} // namespace tomelet::http
