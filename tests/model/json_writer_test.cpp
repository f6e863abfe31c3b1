/*
 * Checks the text the JSON writer produces and that it can be read back. Compact and pretty forms
 * are compared literally, numbers must come out in their shortest exact form, and values JSON
 * can't hold raise an EncodingError that names their path. Ill-formed UTF-8 is no error: it is
 * replaced on writing, and the last test follows that through a whole import queue.
 */
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/processing_queue_item.h"
#include "platform/core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tomelet::json {
namespace {

TEST(JsonWriterTest, GoldenOutputs) {
    auto v = Json::parse(R"({"b": {"z": 1, "a": [1, 2.5, "x/y"]}, "a": "é\n", "e": {}, "f": [], "c": null})");
    EXPECT_EQ(write(v), R"({"a":"é\n","b":{"a":[1,2.5,"x\/y"],"z":1},"c":null,"e":{},"f":[]})");
    // The pretty form indents by two spaces and puts a space on both sides of the colon. Empty
    // objects and arrays stay on one line.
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
    // Whole doubles lose their fraction, so 3.0 is written like an integer, while 1e20 takes an
    // exponent.
    EXPECT_EQ(formatNumber(3.0), "3");
    EXPECT_EQ(formatNumber(0.1), "0.1");
    EXPECT_EQ(formatNumber(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(formatNumber(1e20), "1e+20");
    EXPECT_EQ(formatNumber(-2.5), "-2.5");
    EXPECT_EQ(write(Json(std::int64_t{-9223372036854775807LL})), "-9223372036854775807");
    EXPECT_EQ(write(Json("\x01")), "\"\\u0001\"");
}

TEST(JsonWriterTest, NonFiniteNumbersAreErrors) {
    // JSON has no NaN or infinity. The error names the path, "x.y" here, so that the bad value can
    // be found in a large document.
    Json v = {{"x", {{"y", std::numeric_limits<double>::quiet_NaN()}}}};
    try {
        write(v);
        FAIL();
    } catch (const EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("x.y"), std::string::npos);
    }
    EXPECT_THROW(write(Json(std::numeric_limits<double>::infinity())), EncodingError);
    // Through arrays too, at the root and below.
    const std::vector<std::pair<Json, std::string>> placed = {
        {Json{{"a", Json::array({1, {{"b", std::numeric_limits<double>::quiet_NaN()}}})}}, "a[1].b"},
        {Json::array({0, 0, Json::array({std::numeric_limits<double>::infinity()})}), "[2][0]"},
    };
    // Indexes follow the key without a dot, as in "a[1].b", and a root array starts the path with
    // its index, as in "[2][0]".
    for (const auto& [value, where] : placed) {
        try {
            write(value);
            ADD_FAILURE() << where;
        } catch (const EncodingError& e) {
            EXPECT_NE(std::string(e.what()).find(where), std::string::npos) << e.what();
        }
    }
}

TEST(JsonWriterTest, ParseFailureIsDataCorrupted) {
    try {
        parse("{\"a\":");
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
}

// Ill-formed UTF-8 (a Latin-1 file name from an old archive, a cut-off
// sequence) is written as U+FFFD, by the text layer's rule, so whatever the
// writer produces parses again.
TEST(JsonWriterTest, IllFormedUTF8IsWrittenAsReplacementCharacters) {
    // In order: a Latin-1 byte, a cut-off sequence, a whole character followed by a cut-off one,
    // an overlong form, a surrogate, a code point above U+10FFFF and two bytes that never occur in
    // UTF-8. The last input is well-formed and must pass unchanged.
    const std::string inputs[] = {
        "caf\xE9.pdf", "\xE6\x97", "\xE6\x97\xA5\xE6", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "\xFF\xFE", "ok \xE6\x97\xA5\xE6\x9C\xAC",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(::testing::PrintToString(input));
        const std::string written = write(Json(input));
        // Adding quotes is enough for the expected text, as none of the inputs holds a character
        // that needs a JSON escape.
        EXPECT_EQ(written, "\"" + text::sanitizeUTF8(input) + "\"");
        EXPECT_EQ(parse(written).get<std::string>(), text::sanitizeUTF8(input));
        Json keyed = Json::object();
        // Keys go through the same replacement; a raw byte left in one would make the parse below
        // throw.
        keyed[input] = input;
        EXPECT_NO_THROW(parse(write(keyed, {.pretty = true, .escapeSlashes = false})));
    }
}

TEST(JsonWriterTest, AQueueWithALatin1FileNameReadsBack) {
    ImportQueueItem latin1;
    latin1.id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    latin1.filename = "caf\xE9.pdf";
    latin1.url = "/home/reader/caf\xE9.pdf";
    latin1.message = "待機中";
    // A copy that differs only in id, name and path, to show that one ill-formed name does not
    // harm its neighbour in the same file.
    ImportQueueItem other = latin1;
    other.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    other.filename = "本.pdf";
    other.url = "/home/reader/本.pdf";
    const std::string file = write(encode(std::vector{latin1, other}), {.pretty = true, .escapeSlashes = false});
    auto items = decode<std::vector<ImportQueueItem>>(std::string_view(file));
    ASSERT_EQ(items.size(), 2u);
    // The single byte E9 became U+FFFD, which is the three bytes EF BF BD. The original name can't
    // be recovered from it.
    EXPECT_EQ(items[0].filename, "caf\xEF\xBF\xBD.pdf");
    EXPECT_EQ(items[0].url, latin1.url);  // a file URL escapes its bytes, so the path survives whole
    EXPECT_EQ(items[1], other);
}

} // namespace
} // namespace tomelet::json
