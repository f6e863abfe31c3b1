// The strict readers of numbers: what fits a 64-bit integer decodes, what
// doesn't fails at its key path whichever side it overflows on.
#include "model/json_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tomelet::json {
namespace {

// The smallest type that goes through the strict reader. Its key is what a failure must report as
// its path.
struct Counter {
    std::int64_t count = 0;
    static Counter fromJSON(const Reader& r) { return Counter{r.required<std::int64_t>("count")}; }
};

TEST(JsonCodecTest, SixtyFourBitIntegersOverflowOnBothSides) {
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // "3.0" is whole and decodes, "3.5" does not. One below the minimum rounds to exactly the
    // minimum as a double, so a range check made after that conversion would miss it.
    // 18446744073709551615 fits an unsigned 64-bit integer and would turn into -1 if it were
    // merely cast.
    const Row rows[] = {
        {"-9223372036854775808", min},
        {"9223372036854775807", max},
        {"-9223372036854775807", min + 1},
        {"3.0", 3},
        {"-9223372036854775809", std::nullopt},
        {"-9223372036854775810", std::nullopt},
        {"-18446744073709551616", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"3.5", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const std::string text = std::string(R"({"count": )") + row.text + "}";
        if (row.expected) {
            EXPECT_EQ(decode<Counter>(std::string_view(text)).count, *row.expected);
            continue;
        }
        try {
            decode<Counter>(std::string_view(text));
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(e.path(), "count");
        }
    }
}

} // namespace
} // namespace tomelet::json
