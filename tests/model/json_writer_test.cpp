#include "model/json_codec.h"
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tomelet::json {
namespace {

TEST(JsonWriterTest, GoldenOutputs) {
    auto v = Json::parse(R"({"b": {"z": 1, "a": [1, 2.5, "x/y"]}, "a": "é\n", "e": {}, "f": [], "c": null})");
    EXPECT_EQ(write(v), R"({"a":"é\n","b":{"a":[1,2.5,"x\/y"],"z":1},"c":null,"e":{},"f":[]})");
    EXPECT_EQ(write(v, {.pretty = true, .escapeSlashes = false}),
              "{\n"
              "  \"a\" : \"é\\n\",\n"
              "  \"b\" : {\n"
              "    \"a\" : [\n"
              "      1,\n"
              "      2.5,\n"
              "      \"x/y\"\n"
              "    ],\n"
              "    \"z\" : 1\n"
              "  },\n"
              "  \"c\" : null,\n"
              "  \"e\" : {},\n"
              "  \"f\" : []\n"
              "}");
}

TEST(JsonWriterTest, NumbersAreShortestRoundTrip) {
    EXPECT_EQ(formatNumber(3.0), "3");
    EXPECT_EQ(formatNumber(0.1), "0.1");
    EXPECT_EQ(formatNumber(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(formatNumber(1e20), "1e+20");
    EXPECT_EQ(formatNumber(-2.5), "-2.5");
    EXPECT_EQ(write(Json(std::int64_t{-9223372036854775807LL})), "-9223372036854775807");
    EXPECT_EQ(write(Json("\x01")), "\"\\u0001\"");
}

TEST(JsonWriterTest, NonFiniteNumbersAreErrors) {
    Json v = {{"x", {{"y", std::numeric_limits<double>::quiet_NaN()}}}};
    try {
        write(v);
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("x.y"), std::string::npos);
    }
    EXPECT_THROW(write(Json(std::numeric_limits<double>::infinity())), EncodingError);
}

TEST(JsonWriterTest, ParseFailureIsDataCorrupted) {
    try {
        parse("{\"a\":");
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
}

} // namespace
} // namespace tomelet::json
