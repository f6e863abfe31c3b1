/*
 * Feeds single header lines to readResponseHeaderLine and checks which of the kinds status, field,
 * end and other each one gets, and what is read out of it. Status lines go through a table that
 * pairs a line with its expected code; the other kinds are checked call by call. A call depends on
 * nothing but its own line.
 */
#include "platform/http/response_header_line.h"

#include <gtest/gtest.h>

#include <string>

namespace tomelet::http {
namespace {

using Kind = ResponseHeaderLine::Kind;

TEST(ResponseHeaderLineTest, StatusLinesGiveOnlyThreeDigitCodes) {
    // A line with an unusable code is still of kind status, with 0 as its number, so a caller has
    // to look at both. Four digits are refused whole: 2000 gives 0, not 200.
    struct Case {
        std::string line;
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/2 302\r\n", 302},
        {"HTTP/1.1 404\r\n", 404},
        {"HTTP/1.0 100 Continue\r\n", 100},
        {"HTTP/1.1\r\n", 0},
        {"HTTP/1.1 \r\n", 0},
        // A lenient number reader took these for 2, -12, 20 and 200.
        {"HTTP/1.1 2 OK\r\n", 0},
        {"HTTP/1.1 -12 OK\r\n", 0},
        {"HTTP/1.1 20x OK\r\n", 0},
        {"HTTP/1.1 2000 OK\r\n", 0},
        {"HTTP/1.1 +30 OK\r\n", 0},
        {"HTTP/1.1 002 OK\r\n", 0},
    };
    for (const auto& c : cases) {
        const auto line = readResponseHeaderLine(c.line);
        EXPECT_EQ(line.kind, Kind::status) << c.line;
        EXPECT_EQ(line.status, c.status) << c.line;
    }
}

TEST(ResponseHeaderLineTest, FieldsEndAndOtherLines) {
    auto field = readResponseHeaderLine("Content-Range:\t bytes 0-9/10 \r\n");
    EXPECT_EQ(field.kind, Kind::field);
    EXPECT_EQ(field.name, "Content-Range");
    EXPECT_EQ(field.value, "bytes 0-9/10");
    auto empty = readResponseHeaderLine(" X-Empty :\r\n");
    // An empty value still makes a field; the colon decides, not what follows it.
    EXPECT_EQ(empty.kind, Kind::field);
    EXPECT_EQ(empty.name, "X-Empty");
    EXPECT_EQ(empty.value, "");
    EXPECT_EQ(readResponseHeaderLine("\r\n").kind, Kind::end);
    // Blanks alone count as the empty line that ends the headers.
    EXPECT_EQ(readResponseHeaderLine(" \t\n").kind, Kind::end);
    EXPECT_EQ(readResponseHeaderLine("").kind, Kind::end);
    EXPECT_EQ(readResponseHeaderLine("no colon here\r\n").kind, Kind::other);
}

} // namespace
} // namespace tomelet::http
