/*
 * Checks how annotation data is read from JSON and written back: timestamps, highlights, notes,
 * bookmarks, the snapshot that holds them and the sync page of changes. Small builder functions
 * return a fresh, valid document on every call, and a test alters its own copy before decoding it.
 * The failure() helper turns a decoding error into "path | description", so a test can check where
 * a document broke as well as that it broke. Round-trip tests compare the written JSON with the
 * builder's output, so the builders must keep to the exact form that toJSON writes.
 */
#include "model/annotation_records.h"
#include "model/json_writer.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using json::Json;

// The parse result is dereferenced with no check, so pass text that is known to parse. Texts that
// must be rejected go through failure() instead.
AnnotationTimestamp at(std::string_view text) { return *AnnotationTimestamp::parse(text); }

// Both times have three fraction digits and end in Z, as the writer puts them. Another spelling of
// the same instant would still decode but would break the round-trip comparisons.
Json highlight() {
    return Json::parse(R"({"id": "h1", "bookId": "b1", "pageNumber": 4, "color": "yellow",
        "selectors": [{"type": "FragmentSelector", "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=1,2,3,4"},
                      {"type": "TextQuoteSelector", "exact": "本文", "prefix": "前", "suffix": "後"}],
        "quote": "本文", "createdAt": "2025-04-03T08:15:30.125Z", "updatedAt": "2025-04-03T08:15:31.000Z"})");
}

// The selector is a free JSON value; its fraction and the null inside its array are there to show
// that such content comes back unchanged.
Json note() {
    return Json::parse(R"({"id": "n1", "bookId": "b1", "pageNumber": 4, "body": "メモ", "selector": {"page": 4, "rects": [1.5, null]},
        "tags": ["a"], "highlightId": "h1", "createdAt": "2025-04-03T08:15:30.000Z", "updatedAt": "2025-04-03T08:15:30.000Z"})");
}

// The empty label counts as a value: the record decodes with it, while a null label is refused in
// the table of bad records.
Json bookmark() {
    return Json::parse(R"({"id": "k1", "bookId": "b1", "pageNumber": 9, "label": "",
        "createdAt": "2025-04-03T08:15:30.000Z", "updatedAt": "2025-04-03T08:15:30.000Z"})");
}

// The inner braces turn each record into a one-element array, which is why paths such as
// highlights[0] and notes[0] exist.
Json snapshot() { return Json{{"highlights", {highlight()}}, {"notes", {note()}}, {"bookmarks", {bookmark()}}}; }

// The three changes carry less and less: the highlight has its page and content, the note has a
// body but no page or tags, and the deleted bookmark has no content at all. All three must decode,
// and the missing keys must stay missing when written.
Json syncPage() {
    return Json::parse(R"({"syncedAt": "2025-04-03T08:15:30.000Z", "hasMore": true, "nextCursor": "c2", "changes": [
        {"kind": "highlight", "id": "h1", "pageNumber": 4, "deleted": false, "createdAt": "2025-04-03T08:15:30.000Z",
         "updatedAt": "2025-04-03T08:15:30.000Z", "color": "pink", "selectors": [], "quote": "q"},
        {"kind": "note", "id": "n1", "deleted": false, "createdAt": "2025-04-03T08:15:30.000Z",
         "updatedAt": "2025-04-03T08:15:30.000Z", "body": "本文だけ"},
        {"kind": "bookmark", "id": "k1", "deleted": true, "createdAt": "2025-04-03T08:15:30.000Z",
         "updatedAt": "2025-04-03T08:15:30.000Z"}]})");
}

// The failure text of decoding `value` as T, or "" when it decodes.
template <class T>
std::string failure(const Json& value) {
    // The decoded value is dropped because only the error matters here. An exception of another
    // type isn't caught, so it fails the calling test instead of passing as a decoding error.
    try {
        json::decode<T>(value);
    } catch (const json::DecodingError& e) {
        return e.path() + " | " + e.description();
    }
    return "";
}

TEST(AnnotationTimestampTest, ReadsBothFormsAndOffsetsAsOneInstant) {
    // 17:15:30 at nine hours ahead of UTC is 08:15:30 UTC, so both texts name one instant.
    EXPECT_EQ(at("2025-04-03T17:15:30+09:00"), at("2025-04-03T08:15:30Z"));
    EXPECT_EQ(at("2025-04-03T08:15:30.5Z"), at("2025-04-03T08:15:30.500000Z"));
    EXPECT_LT(at("2025-04-03T08:15:30Z"), at("2025-04-03T08:15:30.001Z"));
    // Whatever the offset and digit count read, the text comes out in UTC with three digits: .25
    // at +09:00 becomes .250Z, nine hours earlier.
    EXPECT_EQ(at("2025-04-03T17:15:30.25+09:00").text(), "2025-04-03T08:15:30.250Z");
    // One millisecond before 1970 is a negative count. Rounding toward zero when splitting off the
    // seconds would give the wrong second here.
    EXPECT_EQ(at("1969-12-31T23:59:59.999Z").text(), "1969-12-31T23:59:59.999Z");
    // A signed 64-bit count of nanoseconds from 1970 reaches from 1677 to 2262, so this year and
    // 1678 below lie close to its two ends.
    EXPECT_EQ(at("2261-12-31T23:59:59.999Z").text(), "2261-12-31T23:59:59.999Z");
    EXPECT_EQ(at("1678-01-01T00:00:00Z").text(), "1678-01-01T00:00:00.000Z");
}

TEST(AnnotationTimestampTest, WrittenFormReadsBackByteEqualToTheMillisecond) {
    // Every millisecond of a second, so a rounding slip in reading the fraction shows.
    for (int ms = 0; ms < 1000; ++ms) {
        char text[40];
        std::snprintf(text, sizeof text, "2025-04-03T08:15:30.%03dZ", ms);
        auto parsed = AnnotationTimestamp::parse(text);
        // ASSERT ends the test here, because the next lines dereference the result.
        ASSERT_TRUE(parsed) << text;
        ASSERT_EQ(parsed->text(), text);
        ASSERT_EQ(json::decode<AnnotationTimestamp>(Json(text)), *parsed);
    }
    EXPECT_EQ(json::write(json::encode(at("2025-04-03T08:15:30.125Z"))), "\"2025-04-03T08:15:30.125Z\"");
}

// Equality uses the full clock value, but the JSON form stops at milliseconds. A clock value of
// 30.125250 seconds is written as 30.125, so its decoded copy equals the exact value and not the
// clock value. Code that compares a fresh clock value with its stored copy must expect this
// difference.
TEST(AnnotationTimestampTest, ClockValueBelowTheMillisecondDiffersFromItsCopy) {
    auto exact = at("2025-04-03T08:15:30.125Z");
    AnnotationTimestamp clock(exact.date + std::chrono::microseconds(250));
    auto copy = json::decode<AnnotationTimestamp>(clock.toJSON());
    EXPECT_NE(copy, clock);
    EXPECT_EQ(copy, exact);
    EXPECT_EQ(json::decode<AnnotationTimestamp>(exact.toJSON()), exact);
}

TEST(AnnotationTimestampTest, RejectsWhatIsNoInternetDateTime) {
    for (const char* text : {"2025-04-03T08:15:30", "2025-04-03", "2025-02-30T00:00:00Z", "", "2025-04-03T08:15:30.Z",
                             "yesterday", "2025-04-03T08:15:30Zjunk",
                             // years a clock value can't hold read as errors, not as another instant
                             "0999-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        auto h = highlight();
        h["createdAt"] = text;
        // The whole message is compared: the path, the key named again inside the description, and
        // the rejected text itself. An empty createdAt therefore ends with "timestamp: )".
        EXPECT_EQ(failure<AnnotationHighlight>(h),
                  "createdAt | データが正しい形式ではないため、読み込めませんでした。 (createdAt: invalid ISO8601 timestamp: " +
                      std::string(text) + ")");
    }
    auto snap = snapshot();
    // A number in place of text is a type error, not a bad format, so the message differs. The
    // path must lead through the array index to the key.
    snap["highlights"][0]["updatedAt"] = 1743668130;
    auto f = failure<AnnotationSnapshot>(snap);
    EXPECT_TRUE(f.starts_with("highlights[0].updatedAt | データの型が正しくない")) << f;
}

TEST(AnnotationRecordsTest, DocumentsRoundTripAndDropUnknownKeys) {
    auto snap = json::decode<AnnotationSnapshot>(snapshot());
    EXPECT_EQ(snap.toJSON(), snapshot());
    EXPECT_EQ(snap.highlights[0].selectors[1].prefix, "前");
    EXPECT_EQ(json::decode<AnnotationSnapshot>(snap.toJSON()), snap);

    auto page = json::decode<AnnotationSyncPage>(syncPage());
    EXPECT_EQ(page.toJSON(), syncPage());
    EXPECT_EQ(page.changes[2].kind, AnnotationChange::Kind::bookmark);
    EXPECT_TRUE(page.changes[2].deleted);
    // A change without tags keeps them absent instead of reading an empty list, although a note in
    // a snapshot must have the key.
    EXPECT_FALSE(page.changes[1].tags);

    // Unknown keys are put at four places, from the document down to a single selector. None is an
    // error, and none survives being written.
    auto extra = snapshot();
    extra["version"] = 2;
    extra["highlights"][0]["opacity"] = 0.5;
    extra["highlights"][0]["selectors"][0]["refinedBy"] = Json::object();
    extra["notes"][0]["author"] = "x";
    EXPECT_EQ(json::decode<AnnotationSnapshot>(extra).toJSON(), snapshot());
}

TEST(AnnotationRecordsTest, OneBadRecordFailsTheWholeDocument) {
    struct Case {
        const char* name;
        Json document;
        bool snapshotDocument;  // else a sync page
        const char* path;       // "" when it must decode
    };
    // Both helpers take the document by value, so the edit touches just the copy that goes into
    // the table.
    auto with = [](Json doc, const Json::json_pointer& at, Json value) {
        doc[at] = std::move(value);
        return doc;
    };
    // The parent pointer names the object that loses the key; an empty pointer names the whole
    // document.
    auto without = [](Json doc, const Json::json_pointer& parent, const std::string& key) {
        doc[parent].erase(key);
        return doc;
    };
    // Two rows must decode and mark the border of the rule: an empty selectors array is fine where
    // a missing one fails, and a null cursor is fine where a null label fails.
    const Case cases[] = {
        {"capital colour", with(snapshot(), "/highlights/0/color"_json_pointer, "Yellow"), true, "highlights[0].color"},
        {"unknown colour", with(snapshot(), "/highlights/0/color"_json_pointer, "green"), true, "highlights[0].color"},
        {"unknown colour in a change", with(syncPage(), "/changes/0/color"_json_pointer, "green"), false,
         "changes[0].color"},
        {"unknown kind", with(syncPage(), "/changes/1/kind"_json_pointer, "Note"), false, "changes[1].kind"},
        {"highlight without selectors", without(snapshot(), "/highlights/0"_json_pointer, "selectors"), true,
         "highlights[0].selectors"},
        {"highlight with empty selectors", with(snapshot(), "/highlights/0/selectors"_json_pointer, Json::array()), true,
         ""},
        {"note without tags", without(snapshot(), "/notes/0"_json_pointer, "tags"), true, "notes[0].tags"},
        {"null required", with(snapshot(), "/bookmarks/0/label"_json_pointer, nullptr), true, "bookmarks[0].label"},
        {"page as text", with(snapshot(), "/bookmarks/0/pageNumber"_json_pointer, "9"), true, "bookmarks[0].pageNumber"},
        {"no bookmarks", without(snapshot(), ""_json_pointer, "bookmarks"), true, "bookmarks"},
        {"change without deleted", without(syncPage(), "/changes/2"_json_pointer, "deleted"), false,
         "changes[2].deleted"},
        {"page without changes", without(syncPage(), ""_json_pointer, "changes"), false, "changes"},
        {"null cursor", with(syncPage(), "/nextCursor"_json_pointer, nullptr), false, ""},
    };
    for (const auto& c : cases) {
        auto f = c.snapshotDocument ? failure<AnnotationSnapshot>(c.document) : failure<AnnotationSyncPage>(c.document);
        if (*c.path == 0) {
            EXPECT_EQ(f, "") << c.name;
        } else {
            // The separator is part of the expected start, so the path has to match to its end and
            // a longer path with the same beginning doesn't pass.
            EXPECT_TRUE(f.starts_with(std::string(c.path) + " | ")) << c.name << ": " << f;
        }
    }
    // The lists that are present are empty and valid; the missing bookmarks key alone makes the
    // snapshot fail.
    auto emptySnapshot = Json{{"highlights", Json::array()}, {"notes", Json::array()}};
    EXPECT_NE(failure<AnnotationSnapshot>(emptySnapshot), "");
    // Null and absent both read as no cursor, and the key is left out on writing, so this document
    // doesn't come back as it went in.
    auto nullCursor = with(syncPage(), "/nextCursor"_json_pointer, nullptr);
    EXPECT_FALSE(json::decode<AnnotationSyncPage>(nullCursor).nextCursor);
    EXPECT_FALSE(json::decode<AnnotationSyncPage>(nullCursor).toJSON().contains("nextCursor"));
}

// An optional selector can be empty or can hold a JSON null. Reading null gives the empty one,
// whose key is dropped on writing; a null set in memory is written out, and would read back as
// absent.
TEST(AnnotationRecordsTest, NullOptionalsReadAsAbsentAndAreNotWritten) {
    auto n = note();
    n["selector"] = nullptr;
    n["highlightId"] = nullptr;
    auto decoded = json::decode<AnnotationNote>(n);
    EXPECT_FALSE(decoded.selector);
    EXPECT_FALSE(decoded.highlightId);
    EXPECT_FALSE(decoded.toJSON().contains("selector"));
    EXPECT_FALSE(decoded.toJSON().contains("highlightId"));

    // A selector that holds JSON null in memory is written as null.
    decoded.selector = JSONValue::null();
    EXPECT_TRUE(decoded.toJSON().at("selector").is_null());

    // The free value is carried unchanged, nulls inside it included.
    EXPECT_EQ(json::decode<AnnotationNote>(note()).toJSON().at("selector"), note().at("selector"));
}

TEST(AnnotationRecordsTest, EqualityComparesInstantsAndEveryField) {
    auto a = json::decode<AnnotationHighlight>(highlight());
    auto h = highlight();
    // The same instant as in the builder, nine hours ahead, so the two highlights are equal
    // although their JSON texts differ.
    h["createdAt"] = "2025-04-03T17:15:30.125+09:00";
    EXPECT_EQ(json::decode<AnnotationHighlight>(h), a);
    auto b = a;
    // One digit changes inside a nested selector, which shows that equality goes down into the
    // list.
    b.selectors[0].value = "xywh=1,2,3,5";
    EXPECT_NE(a, b);
    b = a;
    b.quote.reset();
    EXPECT_NE(a, b);
    EXPECT_EQ(json::allCases<HighlightColor>(),
              (std::vector{HighlightColor::yellow, HighlightColor::blue, HighlightColor::pink, HighlightColor::orange,
                           HighlightColor::underline}));
}

} // namespace
} // namespace tomelet
