/*
 * Tests the list of reading positions per device and the JSON bodies sent for highlights, notes,
 * bookmarks and positions. Each upsert changes the device list first and derives latest and
 * furthest from that list, while thisDevice changes only when the flag is set. The body tests pin
 * which optional parts are left out when written and which keys must be present when read.
 */
#include "model/annotation_request_bodies.h"
#include "model/reading_position_state.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using json::Json;

// Dereferences the parse result unchecked, so the text must be a valid timestamp.
AnnotationTimestamp at(std::string_view text) { return *AnnotationTimestamp::parse(text); }

// The device name is derived from the id, which keeps entries with different ids distinct in full
// comparisons.
DeviceReadingPosition device(std::string id, std::int64_t page, std::string_view time,
                             std::optional<JSONValue> position = std::nullopt) {
    return {id, "端末 " + id, page, std::move(position), at(time)};
}

std::vector<std::string> ids(const ReadingPositionState& s) {
    std::vector<std::string> out;
    for (const auto& d : s.devices) out.push_back(d.deviceId);
    return out;
}

TEST(ReadingPositionStateTest, UpsertKeepsPlacesAndReplacesWholeEntries) {
    auto state = ReadingPositionState::empty();
    // The flag marks the entry as belonging to this device.
    state.upsert(device("desk", 10, "2025-04-03T08:00:00Z", JSONValue(JSONValue::Object{{"x", 0.5}})), true);
    state.upsert(device("phone", 12, "2025-04-03T08:01:00Z"), false);
    state.upsert(device("tablet", 3, "2025-04-03T08:02:00Z"), false);
    ASSERT_EQ(ids(state), (std::vector<std::string>{"desk", "phone", "tablet"}));

    // The known device keeps its place and loses the position the new value leaves out.
    auto again = device("desk", 11, "2025-04-03T08:03:00Z");
    state.upsert(again, true);
    EXPECT_EQ(ids(state), (std::vector<std::string>{"desk", "phone", "tablet"}));
    // Compares the full entry, so a merge that kept the old position would fail here.
    EXPECT_EQ(state.devices[0], again);
    EXPECT_FALSE(state.devices[0].position);
    EXPECT_EQ(state.thisDevice, again);

    // Another device without the flag leaves thisDevice alone, even the same device's.
    state.upsert(device("phone", 13, "2025-04-03T08:04:00Z"), false);
    EXPECT_EQ(state.thisDevice, again);
    // The list entry moves to page 14 while thisDevice still holds page 11. The two are separate
    // copies, and without the flag only the list is updated.
    state.upsert(device("desk", 14, "2025-04-03T08:05:00Z"), false);
    EXPECT_EQ(state.thisDevice, again);
    EXPECT_EQ(state.devices[0].pageNumber, 14);
    EXPECT_EQ(ReadingPositionState::empty().devices.size(), 0u);
}

TEST(ReadingPositionStateTest, LatestAndFurthestOverTheWholeList) {
    struct Case {
        const char* name;
        std::vector<DeviceReadingPosition> positions;
        const char* latest;
        const char* furthest;
    };
    // Latest goes by time and furthest by page number, with time breaking a tie in pages; if all
    // is equal, the entry nearer the front wins. In the last case device a drops from page 90 to
    // 10, so b on page 30 becomes furthest: the old 90 is not remembered.
    const Case cases[] = {
        {"same time: the front one is latest",
         {device("a", 5, "2025-04-03T08:00:00Z"), device("b", 4, "2025-04-03T08:00:00Z")}, "a", "a"},
        {"far an hour ago, near now",
         {device("a", 120, "2025-04-03T07:00:00Z"), device("b", 80, "2025-04-03T08:00:00Z")}, "b", "a"},
        {"same page: the later one is furthest",
         {device("a", 50, "2025-04-03T08:00:00Z"), device("b", 50, "2025-04-03T08:00:01Z")}, "b", "b"},
        {"same page and time: the front one",
         {device("a", 50, "2025-04-03T08:00:00Z"), device("b", 50, "2025-04-03T08:00:00Z")}, "a", "a"},
        {"a later report moves back",
         {device("a", 90, "2025-04-03T08:00:00Z"), device("b", 30, "2025-04-03T08:01:00Z"),
          device("a", 10, "2025-04-03T08:02:00Z")},
         "a", "b"},
    };
    for (const auto& c : cases) {
        ReadingPositionState state;
        for (const auto& p : c.positions) state.upsert(p, false);
        // Stops before the dereferences below if either value is missing.
        ASSERT_TRUE(state.latest && state.furthest) << c.name;
        EXPECT_EQ(state.latest->deviceId, c.latest) << c.name;
        EXPECT_EQ(state.furthest->deviceId, c.furthest) << c.name;
        EXPECT_FALSE(state.thisDevice) << c.name;
    }

    // A state from the service gets latest and furthest by this rule at the next record.
    auto served = json::decode<ReadingPositionState>(Json::parse(R"({"latest": {"deviceId": "x", "deviceName": "X",
        "pageNumber": 1, "updatedAt": "2025-01-01T00:00:00Z"}, "devices": [
        {"deviceId": "a", "deviceName": "A", "pageNumber": 200, "updatedAt": "2025-04-03T09:00:00Z"}]})"));
    // The served latest, x, is not in the device list. After this upsert it is gone, and a wins
    // both places with 09:00 against 08:00 and page 200 against 2.
    served.upsert(device("b", 2, "2025-04-03T08:00:00Z"), true);
    EXPECT_EQ(served.latest->deviceId, "a");
    EXPECT_EQ(served.furthest->deviceId, "a");
    EXPECT_EQ(served.thisDevice->deviceId, "b");
}

TEST(ReadingPositionStateTest, JSONForm) {
    auto minimal = Json::parse(R"({"devices": []})");
    EXPECT_EQ(json::decode<ReadingPositionState>(minimal), ReadingPositionState::empty());
    EXPECT_EQ(ReadingPositionState::empty().toJSON(), minimal);
    // The devices key is required, even though an empty list is fine.
    EXPECT_THROW(json::decode<ReadingPositionState>(Json::parse(R"({"latest": null})")), json::DecodingError);
    try {
        json::decode<ReadingPositionState>(Json::parse(R"({"devices": [{"deviceId": "a", "deviceName": "A",
            "pageNumber": 1, "updatedAt": "2025-04-03T09:00:00"}]})"));
        // Reached only if the timestamp without a zone was accepted.
        ADD_FAILURE();
    } catch (const json::DecodingError& e) {
        // The path must lead to the exact element, index included.
        EXPECT_EQ(e.path(), "devices[0].updatedAt");
    }

    ReadingPositionState state;
    state.upsert(device("a", 7, "2025-04-03T08:00:00.5Z", JSONValue(JSONValue::Array{1, "x", JSONValue::null()})),
                 true);
    auto written = state.toJSON();
    // Fractions are written with three digits, so .5 becomes .500.
    EXPECT_EQ(written.at("thisDevice").at("updatedAt"), "2025-04-03T08:00:00.500Z");
    EXPECT_EQ(written.at("devices").at(0).at("position"), Json::parse(R"([1, "x", null])"));
    EXPECT_EQ(json::decode<ReadingPositionState>(written), state);
}

TEST(AnnotationRequestBodiesTest, OptionalsAreLeftOut) {
    // Unset colour and quote are omitted, but selectors is written even when empty; the decoder
    // further down refuses a highlight without it.
    EXPECT_EQ(UpsertHighlightBody{.pageNumber = 3}.toJSON(), Json::parse(R"({"pageNumber": 3, "selectors": []})"));
    UpsertHighlightBody highlight{3, HighlightColor::underline, {{.type = "TextQuoteSelector", .exact = "語"}}, "語"};
    EXPECT_EQ(highlight.toJSON(), Json::parse(R"({"pageNumber": 3, "color": "underline",
        "selectors": [{"type": "TextQuoteSelector", "exact": "語"}], "quote": "語"})"));
    EXPECT_EQ(json::decode<UpsertHighlightBody>(highlight.toJSON()), highlight);

    EXPECT_EQ(UpsertNoteBody{.body = "b"}.toJSON(), Json::parse(R"({"body": "b"})"));
    UpsertNoteBody note{2, "b", JSONValue::null(), std::vector<std::string>{}, "h1"};
    // An explicit null selector and an empty tag list are set values, so they are written, unlike
    // the unset parts in the body above.
    EXPECT_EQ(note.toJSON(), Json::parse(R"({"pageNumber": 2, "body": "b", "selector": null, "tags": [], "highlightId": "h1"})"));
    // The written null reads back as no selector.
    EXPECT_FALSE(json::decode<UpsertNoteBody>(note.toJSON()).selector);

    EXPECT_EQ(UpsertBookmarkBody{.pageNumber = 9}.toJSON(), Json::parse(R"({"pageNumber": 9})"));
    PutReadingPositionBody position{.deviceId = "d", .pageNumber = 4};
    EXPECT_EQ(position.toJSON(), Json::parse(R"({"deviceId": "d", "pageNumber": 4})"));

    // Each of these lacks one required key: selectors, body, pageNumber and deviceId in turn.
    EXPECT_THROW(json::decode<UpsertHighlightBody>(Json::parse(R"({"pageNumber": 3})")), json::DecodingError);
    EXPECT_THROW(json::decode<UpsertNoteBody>(Json::parse(R"({"pageNumber": 3})")), json::DecodingError);
    EXPECT_THROW(json::decode<UpsertBookmarkBody>(Json::parse(R"({"label": "x"})")), json::DecodingError);
    EXPECT_THROW(json::decode<PutReadingPositionBody>(Json::parse(R"({"pageNumber": 4})")), json::DecodingError);
}

} // namespace
} // namespace tomelet
