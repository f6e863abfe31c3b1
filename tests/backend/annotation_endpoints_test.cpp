// The backend client's annotation calls against the development backend:
// the requests that go out, strict replies, and errors passed through.
#include "backend/backend_path.h"
#include "endpoint_fixture.h"
#include "model/json_codec.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using testing::EndpointTest;

// Adds two helpers to the endpoint fixture: the backend's request log as short text lines, and a
// ready highlight body.
class AnnotationEndpointsTest : public EndpointTest {
protected:
    // Gives each logged request as method and target in log order, for example "GET
    // /books/x/reading-position". The target is compared as it was sent, still percent-encoded.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& entry : backend().log()) out.push_back(entry["method"].get<std::string>() + " " +
                                                                entry["target"].get<std::string>());
        return out;
    }
    static UpsertHighlightBody highlightBody(std::int64_t page = 3) {
        return UpsertHighlightBody{page, HighlightColor::pink, {AnnotationSelector{"TextQuoteSelector", {}, {}, "本文"}}, "本文"};
    }
};

TEST_F(AnnotationEndpointsTest, RequestsCarryEncodedIdsQueriesAndBodiesOnlyWhereDue) {
    auto api = client();
    auto book = newBook();
    // Drops whatever was logged while the book was set up, because the list of targets below is
    // compared in full.
    backend().clearLog();

    // Each identifier would change the URL if it went out as it stands: "../x" holds a slash,
    // "n?1#" would start a query and a fragment, and "." alone is a dot segment that URL
    // resolution removes.
    api.upsertHighlight(book, "../x", highlightBody());
    api.upsertNote(book, "n?1#", UpsertNoteBody{3, "メモ", std::nullopt, std::nullopt, "../x"});
    api.upsertBookmark(book, ".", UpsertBookmarkBody{5, std::nullopt});
    api.putReadingPosition(book, PutReadingPositionBody{"dev a&b", std::nullopt, 7, std::nullopt});
    auto page = api.annotationChanges(book, std::nullopt, 500);
    // Without a device id the query is left out altogether, as the target list shows. The next
    // call passes one with a blank and an ampersand.
    auto state = api.readingPosition(book, std::nullopt);
    auto stateForDevice = api.readingPosition(book, std::string("dev a&b"));
    api.deleteHighlight(book, "../x");

    auto b = "/books/" + encodePathSegment(book);
    // In "../x" only the slash is encoded, because two dots followed by other characters in the
    // same segment are not a dot segment. The lone "." becomes %2E.
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "PUT " + b + "/highlights/..%2Fx",
                             "PUT " + b + "/notes/n%3F1%23",
                             "PUT " + b + "/bookmarks/%2E",
                             "PUT " + b + "/reading-position",
                             "GET " + b + "/annotations/sync?limit=500",
                             "GET " + b + "/reading-position",
                             "GET " + b + "/reading-position?deviceId=dev%20a%26b",
                             "DELETE " + b + "/highlights/..%2Fx",
                         }));
    // Content-Type exactly on the four writes with a body.
    for (const auto& entry : backend().log()) {
        bool hasBody = entry["method"] == "PUT";
        EXPECT_EQ(entry["headers"].contains("Content-Type"), hasBody) << entry["target"];
        if (hasBody) EXPECT_EQ(entry["headers"]["Content-Type"], "application/json");
        else EXPECT_EQ(entry["bodyBytes"], 0);
    }
    // A missing label is left out of the JSON and not sent as null.
    EXPECT_EQ(bodies("PUT", "/bookmarks/%2E"), std::vector<std::string>{R"({"pageNumber":5})"});

    // The identifiers arrived as one segment each: the feed names them back.
    ASSERT_EQ(page.changes.size(), 3u);
    // Three changes for four writes: the reading position is not part of the feed, and the delete
    // came only after this page was fetched.
    EXPECT_EQ(page.changes[0].id, "../x");
    EXPECT_EQ(page.changes[1].id, "n?1#");
    EXPECT_EQ(page.changes[1].highlightId, "../x");
    EXPECT_EQ(page.changes[2].id, ".");
    EXPECT_FALSE(page.changes[2].label);
    ASSERT_EQ(state.devices.size(), 1u);
    // No device name was sent, and the reply shows the device id in its place.
    EXPECT_EQ(state.devices[0].deviceName, "dev a&b");
    // thisDevice is filled only when the request names a device, as the second reading does.
    EXPECT_FALSE(state.thisDevice);
    ASSERT_TRUE(stateForDevice.thisDevice);
    EXPECT_EQ(stateForDevice.thisDevice->pageNumber, 7);
    auto snapshot = api.annotations(book);
    // Fetched after the delete, so the highlight is gone while the bookmark is still there.
    EXPECT_TRUE(snapshot.highlights.empty());
    ASSERT_EQ(snapshot.bookmarks.size(), 1u);
    EXPECT_EQ(snapshot.bookmarks[0].label, "");
}

TEST_F(AnnotationEndpointsTest, CursorsWithReservedCharactersRoundTripUnchanged) {
    auto api = client();
    auto book = newBook();
    for (int i = 0; i < 5; ++i) api.upsertBookmark(book, "b" + std::to_string(i), UpsertBookmarkBody{i + 1, "p"});
    backend().clearLog();

    std::optional<std::string> cursor;
    std::vector<std::string> seen, cursors;
    // Five bookmarks in pages of two make three pages of 2, 2 and 1 changes. hasMore is true for
    // the first two only, yet the last page still brings a cursor for later syncs.
    for (int pageIndex = 0; pageIndex < 3; ++pageIndex) {
        auto page = api.annotationChanges(book, cursor, 2);
        for (const auto& c : page.changes) seen.push_back(c.id);
        ASSERT_TRUE(page.nextCursor);
        EXPECT_EQ(page.hasMore, pageIndex < 2);
        cursor = page.nextCursor;
        cursors.push_back(*cursor);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
    // The backend's cursors contain every character a careless query would break on.
    for (char c : std::string("+/=&")) EXPECT_NE(cursors[0].find(c), std::string::npos) << c;
    auto log = backend().log();
    ASSERT_EQ(log.size(), 3u);
    // The second request carries the first page's cursor, encoded exactly once.
    EXPECT_EQ(log[1]["target"], "/books/" + encodePathSegment(book) + "/annotations/sync?limit=2&since=" +
                                    encodeQueryValue(cursors[0]));

    // A cursor with a blank and the query's own characters goes out fully encoded.
    backend().addFault({{"pathSuffix", "/annotations/sync"}, {"status", 200},
                        {"body", R"({"syncedAt":"2025-01-01T00:00:00.000Z","hasMore":false,"changes":[]})"}});
    backend().clearLog();
    // The reply is prepared above, so the backend needn't understand this made-up cursor. The
    // blank must go out as %20, and the plus sign as %2B, since a plain plus is often read as a
    // blank in queries.
    api.annotationChanges(book, std::string("a b+c&d="), 500);
    EXPECT_EQ(backend().log()[0]["target"],
              "/books/" + encodePathSegment(book) + "/annotations/sync?limit=500&since=a%20b%2Bc%26d%3D");
}

TEST_F(AnnotationEndpointsTest, RepliesAreDecodedStrictlyAndErrorsPassThrough) {
    auto api = client();
    auto book = newBook();
    auto b = "/books/" + encodePathSegment(book);
    struct Case {
        std::string method, suffix, body;
        int status;
        bool succeeds;
    };
    // A required field that is missing makes the reply fail, as does an empty one with status 204.
    // Unknown extra fields are ignored, and "deleted" has to be present but may be false.
    std::vector<Case> cases{
        {"DELETE", "/highlights/h", R"({"id":"h","deleted":false})", 200, true},
        {"DELETE", "/highlights/h", R"({"id":"h"})", 200, false},
        {"PUT", "/highlights/h", R"({})", 200, false},
        {"PUT", "/highlights/h", R"({"id":"h","extra":1})", 200, true},
        {"PUT", "/highlights/h", "", 204, false},
        {"PUT", "/reading-position", R"({"deviceId":"d"})", 200, false},
    };
    for (const auto& c : cases) {
        backend().addFault({{"method", c.method}, {"path", b + c.suffix}, {"status", c.status}, {"body", c.body}});
        bool ok = true;
        // Only a decoding error counts as a refused reply. Any other exception leaves the loop and
        // fails the test.
        try {
            if (c.suffix == "/reading-position") api.putReadingPosition(book, PutReadingPositionBody{"d", {}, 1, {}});
            else if (c.method == "PUT") api.upsertHighlight(book, "h", highlightBody());
            else api.deleteHighlight(book, "h");
        } catch (const json::DecodingError&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.succeeds) << c.method << " " << c.suffix << " " << c.body;
    }
    // A delete of a missing id is the backend's 404 with its body.
    auto error = tomeletError([&] { api.deleteNote(book, "missing"); });
    EXPECT_EQ(error.errorCase(), TomeletError::Case::http);
    EXPECT_EQ(error.number(), 404);
    EXPECT_NE(error.text().find("not found"), std::string::npos);
    // Another user's or an unknown book is not found either.
    EXPECT_EQ(tomeletError([&] { api.annotations("no-such-book"); }).number(), 404);
}

TEST_F(AnnotationEndpointsTest, BackendRefusesMalformedBodies) {
    auto api = client();
    auto book = newBook();
    auto b = "/books/" + encodePathSegment(book);
    // In turn: an unknown colour, a page number given as text, a note without its body, a bookmark
    // without a page, a reading position without a device, and an array where an object is due.
    for (auto [suffix, body] : std::vector<std::pair<std::string, std::string>>{
             {"/highlights/h", R"({"pageNumber":1,"color":"red","selectors":[]})"},
             {"/highlights/h", R"({"pageNumber":"1","selectors":[]})"},
             {"/notes/n", R"({"pageNumber":1})"},
             {"/bookmarks/k", R"({"label":"x"})"},
             {"/reading-position", R"({"pageNumber":1})"},
             {"/bookmarks/k", R"([1])"}}) {
        // Uses the raw send, because the typed request bodies can't express these mistakes.
        auto e = tomeletError([&] { api.send(b + suffix, "PUT", std::string("application/json"), body, 180); });
        EXPECT_EQ(e.number(), 400) << suffix << " " << body;
    }
    // The refused highlight writes must not have left anything stored.
    EXPECT_TRUE(api.annotations(book).highlights.empty());
}

} // namespace
} // namespace tomelet
