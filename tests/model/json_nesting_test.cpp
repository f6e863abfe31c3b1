// Deeply nested documents fail with typed errors instead of overflowing the
// stack, wherever they come in: parsed text, a value built in memory, or a
// free-form value about to be written.
#include "model/book.h"
#include "model/json_codec.h"
#include "model/json_value.h"
#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace tomelet {
namespace {

// `levels` arrays inside one another, as text.
std::string nestedArrays(int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); }

// The value is pasted in as raw JSON text, so callers must pass a complete value, such as "null"
// or a nest of arrays.
std::string bookWithMetadata(const std::string& value) {
    return R"({"id": "b1", "title": "本", "authors": [], "language": "ja", "pageCount": 3, "status": "ready",
        "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-02T00:00:00Z", "metadata": {"deep": )" +
           value + "}}";
}

// `levels` arrays inside one another, built in memory without recursion.
json::Json nestedJson(int levels) {
    // The root is the first level, which is why the loop starts at 1: nestedJson(1) is a single
    // empty array. Each array gets just one element, so the pointer to it stays valid while the
    // nest grows inward.
    json::Json root = json::Json::array();
    json::Json* innermost = &root;
    for (int i = 1; i < levels; ++i) {
        innermost->push_back(json::Json::array());
        innermost = &innermost->back();
    }
    return root;
}

bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(JsonNestingTest, AHostileBookFailsToDecodeAndTheProcessGoesOn) {
    const std::string text = bookWithMetadata(nestedArrays(100'000));
    try {
        json::decode<Book>(std::string_view(text));
        FAIL() << "decoded";
    } catch (const json::DecodingError& e) {
        EXPECT_EQ(e.kind(), json::DecodingError::Kind::dataCorrupted);
        // The path must at least begin its way into the nest, so the message shows where the depth
        // comes from, and the text must name the limit.
        EXPECT_TRUE(mentions(e.path(), "metadata.deep[0][0]")) << e.path();
        EXPECT_TRUE(mentions(e.what(), std::to_string(json::kMaxNestingDepth))) << e.what();
    }
    // The same shape already in memory (from a library that parsed it) also fails at decoding.
    json::Json book = json::parse(bookWithMetadata("null"));
    // The nest is put in after parsing, because json::parse would refuse the same text. This way
    // the value reaches decode and write without passing the parser's check.
    book["metadata"]["deep"] = nestedJson(100'000);
    try {
        json::decode<Book>(book);
        FAIL() << "decoded";
    } catch (const json::DecodingError& e) {
        EXPECT_TRUE(mentions(e.path(), "metadata.deep[0][0]")) << e.path();
    }
    try {
        // Writing must check the depth by itself as well, and reports an EncodingError with the
        // same kind of path.
        json::write(book);
        FAIL() << "written";
    } catch (const json::EncodingError& e) {
        EXPECT_TRUE(mentions(e.what(), "metadata.deep[0][0]")) << e.what();
        EXPECT_TRUE(mentions(e.what(), std::to_string(json::kMaxNestingDepth))) << e.what();
    }
}

TEST(JsonNestingTest, TheLimitIsExactForParsingDecodingAndWriting) {
    const int limit = json::kMaxNestingDepth;
    // Objects count towards the limit just as arrays do, so both are tried at the limit and one
    // level beyond it.
    for (const char* open : {"[", "{\"k\":"}) {
        const std::string close = std::string(open) == "[" ? "]" : "}";
        // Wraps the number 1 in the given number of levels: nested(2) is "[[1]]" for arrays. The
        // number itself adds no level, since nested(limit) must still parse.
        auto nested = [&](int levels) {
            std::string s;
            for (int i = 0; i < levels; ++i) s += open;
            s += "1";
            for (int i = 0; i < levels; ++i) s += close;
            return s;
        };
        SCOPED_TRACE(open);
        auto atLimit = json::parse(nested(limit));
        auto value = json::decode<JSONValue>(atLimit);
        // Comparing the written text shows that a value at the limit survives decoding and writing
        // unchanged.
        EXPECT_EQ(json::write(value.toJSON()), json::write(atLimit));
        EXPECT_THROW(json::parse(nested(limit + 1)), json::DecodingError);
        EXPECT_THROW(json::decode<JSONValue>(std::string_view(nested(limit + 1))), json::DecodingError);
    }
    // These values never were text, so each of decode and write has to enforce the limit without
    // the parser's help.
    EXPECT_NO_THROW(json::write(nestedJson(limit)));
    EXPECT_THROW(json::write(nestedJson(limit + 1)), json::EncodingError);
    EXPECT_THROW(json::decode<JSONValue>(nestedJson(limit + 1)), json::DecodingError);
}

TEST(JsonNestingTest, AFreeValueBuiltTooDeepIsRefusedWhenWritten) {
    JSONValue value = JSONValue::Array{};
    // The value starts as one empty array and each pass wraps it once more, so it ends at
    // kMaxNestingDepth + 1 levels, one too many. The refusal already comes from toJSON, before any
    // text is written.
    for (int i = 0; i < json::kMaxNestingDepth; ++i) value = JSONValue(JSONValue::Array{std::move(value)});
    EXPECT_THROW(value.toJSON(), json::EncodingError);
}

} // namespace
} // namespace tomelet
