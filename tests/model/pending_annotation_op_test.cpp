/*
 * Tests queued annotation changes as JSON, where an operation is an object whose single known key
 * names its case and whose value holds the id, the body or both. Decoding must find exactly one
 * such key; other keys are ignored, and errors carry the path to the faulty place. The last test
 * covers a failed operation, which wraps an operation with a status, a message and a time.
 */
#include "model/pending_annotation_op.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using json::Json;

// Decodes the value as the only element of a list, so error paths start with [0]. Returns the path
// and description joined by a bar, or an empty string if decoding succeeds.
std::string failure(const Json& value) {
    try {
        json::decode<std::vector<PendingAnnotationOp>>(Json::array({value}));
    } catch (const json::DecodingError& e) {
        return e.path() + " | " + e.description();
    }
    return "";
}

TEST(PendingAnnotationOpTest, ReadsTheOneCaseKeyAndIgnoresTheRest) {
    auto op = json::decode<PendingAnnotationOp>(Json::parse(R"({"deleteNote": {"id": "n1"}})"));
    EXPECT_EQ(op, PendingAnnotationOp::deleteNote("n1"));
    // Unknown keys are ignored both inside the case's value and beside the case key.
    EXPECT_EQ(json::decode<PendingAnnotationOp>(Json::parse(R"({"deleteNote": {"id": "n1", "at": 3}, "v": 2})")), op);
    EXPECT_NE(op, PendingAnnotationOp::deleteHighlight("n1"));
    EXPECT_NE(op, PendingAnnotationOp::deleteNote("n2"));

    auto position = json::decode<PendingAnnotationOp>(
        Json::parse(R"({"putPosition": {"id": "ignored", "body": {"deviceId": "d", "pageNumber": 5}}})"));
    // A position has no id of its own: the one in the JSON is dropped, is not written back, and
    // annotationId() stays empty.
    EXPECT_EQ(position, PendingAnnotationOp::putPosition({.deviceId = "d", .pageNumber = 5}));
    EXPECT_EQ(position.toJSON(), Json::parse(R"({"putPosition": {"body": {"deviceId": "d", "pageNumber": 5}}})"));
    EXPECT_FALSE(position.annotationId());
    EXPECT_EQ(op.annotationId(), "n1");
}

TEST(PendingAnnotationOpTest, EveryCaseRoundTrips) {
    // The order must follow the Case enumeration, because the loop below casts the index to a
    // Case. A new case has to be added at its matching place.
    const std::vector<PendingAnnotationOp> ops = {
        PendingAnnotationOp::upsertHighlight("h", {.pageNumber = 2, .color = HighlightColor::blue, .quote = "q"}),
        PendingAnnotationOp::deleteHighlight("h"),
        PendingAnnotationOp::upsertNote("n", {.body = "本文", .selector = JSONValue(JSONValue::Object{{"a", 1}})}),
        PendingAnnotationOp::deleteNote("n"),
        PendingAnnotationOp::upsertBookmark("k", {.pageNumber = 9, .label = ""}),
        PendingAnnotationOp::deleteBookmark("k"),
        PendingAnnotationOp::putPosition({.deviceId = "d", .deviceName = "Desk", .pageNumber = 1}),
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        auto written = ops[i].toJSON();
        // One key per object is what the decoder demands, so a second key naming a case would make
        // the output unreadable.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written.begin().key(), json::rawValue(static_cast<PendingAnnotationOp::Case>(i)));
        EXPECT_EQ(ops[i].kind(), static_cast<PendingAnnotationOp::Case>(i));
        EXPECT_EQ(json::decode<PendingAnnotationOp>(written), ops[i]) << written.dump();
    }
    // The selectors were never set, yet they are written as an empty array, while other unset
    // fields leave no key.
    EXPECT_EQ(ops[0].toJSON(), Json::parse(R"({"upsertHighlight": {"id": "h", "body": {"pageNumber": 2, "color": "blue",
        "selectors": [], "quote": "q"}}})"));
}

TEST(PendingAnnotationOpTest, BadOperationsFailTheDocument) {
    // Two known keys, no key and only an unknown key all end in this same error, placed at the
    // element itself.
    const std::string keys = "[0] | データの型が正しくないため、読み込めませんでした。 ([0]: Invalid number of keys found, expected one.)";
    EXPECT_EQ(failure(Json::parse(R"({"deleteNote": {"id": "n1"}, "upsertNote": {"id": "n1", "body": {"body": "x"}}})")), keys);
    EXPECT_EQ(failure(Json::object()), keys);
    EXPECT_EQ(failure(Json::parse(R"({"archiveNote": {"id": "n1"}})")), keys);

    // The path leads as deep as decoding got: to the missing id or body when the case's value is
    // an object, and only to the case key when it is a string or null.
    EXPECT_TRUE(failure(Json::parse(R"({"deleteHighlight": {}})")).starts_with("[0].deleteHighlight.id | "));
    EXPECT_TRUE(failure(Json::parse(R"({"upsertBookmark": {"id": "k"}})")).starts_with("[0].upsertBookmark.body | "));
    EXPECT_TRUE(failure(Json::parse(R"({"deleteNote": "n1"})")).starts_with("[0].deleteNote | "));
    EXPECT_TRUE(failure(Json::parse(R"({"deleteNote": null})")).starts_with("[0].deleteNote | "));
    EXPECT_TRUE(failure(Json::parse(R"(["deleteNote"])")).starts_with("[0] | "));
}

TEST(FailedAnnotationOpTest, RoundTripsWithWholeMilliseconds) {
    // parse returns an optional, which is dereferenced directly because the text is a valid
    // timestamp.
    FailedAnnotationOp failed{PendingAnnotationOp::deleteBookmark("k1"), 422, "label too long",
                              *AnnotationTimestamp::parse("2025-04-03T08:15:30.125Z")};
    auto written = failed.toJSON();
    EXPECT_EQ(written, Json::parse(R"({"op": {"deleteBookmark": {"id": "k1"}}, "status": 422, "message": "label too long",
        "failedAt": "2025-04-03T08:15:30.125Z"})"));
    EXPECT_EQ(json::decode<FailedAnnotationOp>(written), failed);

    auto fine = failed;
    // Time is written with three decimals, so the added microsecond is lost and the decoded value
    // differs from the original. Times with whole milliseconds survive.
    fine.failedAt.date += std::chrono::microseconds(1);
    EXPECT_NE(json::decode<FailedAnnotationOp>(fine.toJSON()), fine);
    written.erase("status");
    EXPECT_THROW(json::decode<FailedAnnotationOp>(written), json::DecodingError);
}

} // namespace
} // namespace tomelet
