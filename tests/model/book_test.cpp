/*
 * Checks how a library book is decoded, compared, hashed and written, together with its optional
 * details and the free JSON values in its metadata. A minimal valid book and a minimal details
 * object are the starting points, and the tests edit copies of them. The later tests cover the
 * JSON value type, the layout enumerations, and the library sample and created-book replies.
 */
#include "model/book.h"

#include "model/json_writer.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tomelet {
namespace {

// The unknown key is there so that every decode of this book also shows that such keys are
// accepted.
json::Json baseBook() {
    return json::Json::parse(R"({
        "id": "b1", "title": "本", "authors": ["著者"], "language": "ja", "pageCount": 3,
        "status": "ready", "metadata": {}, "createdAt": "2026-01-01T00:00:00Z",
        "updatedAt": "2026-01-02T00:00:00Z", "unknownKey": 5
    })");
}

// The two times are plain placeholder letters, yet the details decode, so their form isn't checked
// here.
json::Json details() {
    return json::Json::parse(R"({"subjects": [], "manuallyVerified": false, "fieldProvenance": {},
        "createdAt": "c", "updatedAt": "u"})");
}

// A book without details must also answer the binding question, and it doesn't bind on the right.
TEST(BookTest, NullAndMissingDetailsAreAlike) {
    auto missing = json::decode<Book>(baseBook());
    auto withNull = baseBook();
    withNull["details"] = nullptr;
    auto nulled = json::decode<Book>(withNull);
    EXPECT_FALSE(missing.details);
    EXPECT_EQ(missing, nulled);
    EXPECT_FALSE(missing.bindsOnRight());
}

TEST(BookTest, RequiredKeysAndTypesFailTheWholeBook) {
    struct Row {
        const char* what;
        std::function<void(json::Json&)> change;
    };
    // The large page count is 2 to the power 64 minus 1, which fits an unsigned 64-bit number but
    // not a signed one; it has to be an error and not wrap round to -1. The rows on details take
    // the valid object and remove one key, so optional details are still checked in full once they
    // are present.
    const Row rows[] = {
        {"no metadata", [](json::Json& b) { b.erase("metadata"); }},
        {"null title", [](json::Json& b) { b["title"] = nullptr; }},
        {"fractional pageCount", [](json::Json& b) { b["pageCount"] = 3.5; }},
        {"pageCount beyond 64 bits", [](json::Json& b) { b["pageCount"] = 18446744073709551615ULL; }},
        {"pageCount as text", [](json::Json& b) { b["pageCount"] = "3"; }},
        {"details without subjects", [](json::Json& b) { b["details"] = details(); b["details"].erase("subjects"); }},
        {"details without manuallyVerified",
         [](json::Json& b) { b["details"] = details(); b["details"].erase("manuallyVerified"); }},
        {"details without fieldProvenance",
         [](json::Json& b) { b["details"] = details(); b["details"].erase("fieldProvenance"); }},
        {"reading status reading", [](json::Json& b) { b["reading"] = {{"status", "reading"}}; }},
        {"binding in upper case", [](json::Json& b) { b["details"] = details(); b["details"]["bindingDirection"] = "Left"; }},
    };
    for (const auto& row : rows) {
        auto b = baseBook();
        row.change(b);
        EXPECT_THROW(json::decode<Book>(b), json::DecodingError) << row.what;
    }
}

// What counts is the value and not the spelling: 3.0 has no fractional part and reads as 3, while
// 3.5 is refused in the table above.
TEST(BookTest, IntegralNumberWithFractionIsAnInteger) {
    auto b = baseBook();
    b["pageCount"] = 3.0;
    EXPECT_EQ(json::decode<Book>(b).pageCount, 3);
}

TEST(BookTest, DecodingErrorNamesTheKeyPath) {
    auto b = baseBook();
    b["details"] = details();
    b["details"]["subjects"] = json::Json::array({"a", 1});
    try {
        json::decode<Book>(b);
        // Reached when decoding didn't throw; without it the test would pass with nothing checked.
        FAIL();
    } catch (const json::DecodingError& e) {
        // The index counts from zero, so the number 1 in second place is subjects[1], and the path
        // starts at the book's own key.
        EXPECT_EQ(e.path(), "details.subjects[1]");
        EXPECT_EQ(e.kind(), json::DecodingError::Kind::typeMismatch);
    }
}

// A stated binding decides by itself: left with vertical writing stays left. The writing mode
// counts when no binding is given, and then vertical means right. With neither, the answer is
// false.
TEST(BookTest, BindsOnRight) {
    struct Row {
        const char* binding;
        const char* mode;
        bool expected;
    };
    const Row rows[] = {
        {"left", "vertical", false}, {nullptr, "vertical", true}, {nullptr, nullptr, false},
        {"right", "horizontal", true}, {nullptr, "horizontal", false},
    };
    for (const auto& row : rows) {
        auto b = baseBook();
        b["details"] = details();
        // A null pointer in the row leaves the key out altogether.
        if (row.binding) b["details"]["bindingDirection"] = row.binding;
        if (row.mode) b["details"]["primaryWritingMode"] = row.mode;
        EXPECT_EQ(json::decode<Book>(b).bindsOnRight(), row.expected);
    }
}

TEST(BookTest, AbsentOptionalsAreNotWrittenAndRoundTrip) {
    auto b = baseBook();
    b["details"] = details();
    // One entry for each kind of JSON value, so the round trip covers them all.
    b["metadata"] = json::Json::parse(R"({"n": 1, "b": true, "s": "1", "o": {}, "a": [], "z": null})");
    auto book = json::decode<Book>(b);
    auto written = book.toJSON();
    EXPECT_FALSE(written.contains("seriesVolume"));
    EXPECT_FALSE(written.contains("unknownKey"));
    EXPECT_FALSE(written["details"].contains("publisher"));
    // The book goes through real text here, so the writer and the parser are tested along with
    // toJSON.
    auto again = json::decode<Book>(json::parse(json::write(written)));
    EXPECT_EQ(again, book);
    std::unordered_set<Book> set{book, again};
    // One element remains only if the two equal books also hash alike.
    EXPECT_EQ(set.size(), 1u);
}

TEST(BookTest, JSONValueKinds) {
    EXPECT_EQ(json::decode<JSONValue>(json::Json(true)).kind(), JSONValue::Kind::boolean);
    // An integer and a floating-point number become the same kind of value, while a boolean stays
    // apart from the number 1.
    EXPECT_EQ(json::decode<JSONValue>(json::Json(1)), JSONValue(1.0));
    EXPECT_EQ(json::decode<JSONValue>(json::Json("1")).kind(), JSONValue::Kind::string);
    EXPECT_EQ(json::decode<JSONValue>(json::Json::object()), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(json::decode<JSONValue>(json::Json::array()), JSONValue(JSONValue::Array{}));
    EXPECT_NE(JSONValue(true), JSONValue(1.0));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // The two zeros compare equal but differ in their sign bit, so a hash taken from the raw bits
    // would break the rule that equal values hash alike.
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    auto a = json::decode<JSONValue>(json::parse(R"({"x": 1, "y": [1, "a", null]})"));
    auto b = json::decode<JSONValue>(json::parse(R"({"y": [1.0, "a", null], "x": 1.0})"));
    // Neither the order of the keys nor 1 against 1.0 may affect equality or the hash.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // A whole number is written without a fraction, although the value was built equal to 1.0.
    EXPECT_EQ(json::write(a.toJSON()), R"({"x":1,"y":[1,"a",null]})");
}

// The lists are compared element by element, so the order of the cases is fixed as well as their
// number.
TEST(BookTest, LayoutEnumerations) {
    EXPECT_EQ(json::allCases<BookBindingDirection>(),
              (std::vector{BookBindingDirection::left, BookBindingDirection::right}));
    EXPECT_EQ(json::allCases<BookPrimaryWritingMode>(),
              (std::vector{BookPrimaryWritingMode::horizontal, BookPrimaryWritingMode::vertical}));
    EXPECT_EQ(label(BookBindingDirection::right), "右綴じ");
    EXPECT_EQ(label(BookPrimaryWritingMode::vertical), "縦書き");
}

TEST(BookTest, SamplesAndCreatedBook) {
    // A null bookId reads as absent, while a sample that has nothing but its key is refused.
    auto s = json::decode<LibrarySample>(json::parse(
        R"({"key":"k","language":"ja","title":"t","authors":[],"status":"available","bookId":null})"));
    EXPECT_FALSE(s.bookId);
    EXPECT_THROW(json::decode<LibrarySample>(json::parse(R"({"key":"k"})")), json::DecodingError);
    EXPECT_EQ(json::decode<CreatedBook>(json::parse(R"({"id":"x"})")).id, "x");
}

} // namespace
} // namespace tomelet
