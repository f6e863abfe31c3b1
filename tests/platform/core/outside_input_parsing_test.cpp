/*
 * Checks two readers of text: a JSON parser that refuses nesting deeper than 512 levels, and a
 * decimal parser that takes the whole text or nothing. Both report bad input through their result,
 * a discarded value or an empty optional, and the tables of cases pair each text with the outcome
 * expected. The writer of short decimals is checked alongside.
 */
#include "platform/core/bounded_json.h"
#include "platform/core/decimal_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {
namespace {

std::string arrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

TEST(BoundedJSON, DocumentsWithinTheBoundParseAndOthersAreDiscarded) {
    struct Case {
        const char* what;
        std::string text;
        bool parses;
    };
    // The bound is on depth, with objects and arrays counted alike: 256 arrays, one object and 255
    // arrays make 512. The siblings open 1023 arrays in all, but none lies deeper than 1 + 511.
    const std::vector<Case> cases{
        {"512 arrays", arrays(512), true},
        {"512 levels of objects and arrays", std::string(256, '[') + R"({"k":)" + std::string(255, '[') +
                                                 std::string(255, ']') + "}" + std::string(256, ']'), true},
        {"513 arrays", arrays(513), false},
        {"100,000 arrays", arrays(100000), false},
        {"100,000 objects", [] {
             std::string text;
             for (int i = 0; i < 100000; ++i) text += R"({"a":)";
             return text + "1" + std::string(100000, '}');
         }(), false},
        {"siblings do not add up", "[" + arrays(511) + "," + arrays(511) + "]", true},
        {"not JSON", "{\"a\":", false},
        {"trailing garbage", "{} x", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto value = parseBoundedJSON(c.text);
        EXPECT_EQ(!value.is_discarded(), c.parses) << c.what;
        if (c.parses) {
            // The accepted texts hold no spaces, so the compact dump must give back the same
            // characters; a lost level would show here.
            EXPECT_EQ(value.dump(), c.text) << c.what;
        }
    }
}

TEST(DecimalNumber, ReadsTheWholeTextAndWritesShortFixedDecimals) {
    struct Read {
        const char* text;
        std::optional<double> value;
    };
    // An empty optional means refused. 1e999 is too large for a double and is refused, not turned
    // into infinity, though the word "inf" is read as one.
    const std::vector<Read> reads{
        {"96.537544", 96.537544}, {"-1", -1.0},   {"+2.5", 2.5},    {"1e300", 1e300}, {"-2.25e-7", -2.25e-7},
        {"12", 12.0},             {"", {}},       {" 1", {}},       {"1 ", {}},       {"1,5", {}},
        {"12.34 avg60", {}},      {"+-1", {}},    {"0x10", {}},     {"1e999", {}},    {".", {}},
    };
    for (const auto& r : reads) {
        const auto value = parseDecimalNumber(r.text);
        EXPECT_EQ(value.has_value(), r.value.has_value()) << r.text;
        if (value && r.value) {
            EXPECT_DOUBLE_EQ(*value, *r.value) << r.text;
        }
    }
    EXPECT_TRUE(std::isinf(*parseDecimalNumber("inf")));

    struct Write {
        double value;
        int decimals;
        const char* text;
    };
    // Trailing zeros after the point are dropped, and the point with them: 100.0 at 2 decimals is
    // "100". -0.00001 rounds to zero at 4 decimals and loses its sign, and values that aren't
    // finite are written as "0".
    const std::vector<Write> writes{
        {16.1007, 4, "16.1007"}, {89.12661, 4, "89.1266"}, {1.0, 4, "1"},     {0.5, 4, "0.5"},
        {-0.00001, 4, "0"},      {-3.25, 4, "-3.25"},      {NAN, 4, "0"},
        {INFINITY, 4, "0"},      {12345.0, 0, "12345"},    {100.0, 2, "100"},
    };
    for (const auto& w : writes) EXPECT_EQ(formatDecimalNumber(w.value, w.decimals), w.text) << w.value;
}

} // namespace
} // namespace tomelet
