#include "embed-sidecar/content_range.h"

#include <gtest/gtest.h>

#include <string>

namespace tomelet::embed {
namespace {

TEST(ContentRangeTest, ReadsOnlyThePlainForm) {
    struct Case {
        std::string header;
        std::optional<ContentRange> range;
    };
    const Case cases[] = {
        {"bytes 0-99/1000", ContentRange{0, 99, 1000}},
        {"bytes 500-999/1000", ContentRange{500, 999, 1000}},
        // A server naming the end it was asked for rather than the file's last byte.
        {"bytes 500-4999/1000", ContentRange{500, 999, 1000}},
        {"bytes 7-7/8", ContentRange{7, 7, 8}},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
         ContentRange{18446744073709551614ULL, 18446744073709551614ULL, 18446744073709551615ULL}},
        {"", std::nullopt},
        {"bytes */1000", std::nullopt},
        {"bytes 0-99/*", std::nullopt},
        {"bytes 100-99/1000", std::nullopt},
        {"bytes 1000-1000/1000", std::nullopt},
        {"items 0-99/1000", std::nullopt},
        // Signs wrap around in a lenient reader: -5 and -1 would pass as huge numbers.
        {"bytes -5--1/-1", std::nullopt},
        {"bytes +0-99/1000", std::nullopt},
        {"bytes  0-99/1000", std::nullopt},
        {"bytes 0- 99/1000", std::nullopt},
        {"bytes 0-99/1000garbage", std::nullopt},
        {"bytes 0-99/1000 ", std::nullopt},
        // A number too large for 64 bits is no number, not the largest one.
        {"bytes 0-99/18446744073709551616", std::nullopt},
        {"bytes 0-99999999999999999999/1000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseContentRange(c.header), c.range) << c.header;
}

} // namespace
} // namespace tomelet::embed
