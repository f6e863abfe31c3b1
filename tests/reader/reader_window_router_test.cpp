// The hand-over of open requests to reader windows, and the value naming a
// reader window.
#include "reader/reader_window_identity.h"
#include "reader/reader_window_router.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tomelet {
namespace {

// A book has at most one request, the latest. The same route published twice still gets a fresh
// id, which is how the two requests can be told apart when all else is equal.
TEST(ReaderWindowRouterTest, PublishingReplacesTheBooksRequestWithANewId) {
    ReaderWindowRouter router;
    int changes = 0;
    auto connection = router.requestsByBookID.changed.connect([&] { ++changes; });
    EXPECT_FALSE(router.request("B1"));

    ReaderRoute route;
    route.book.id = "B1";
    route.pageNumber = 7;
    route.query = "縦書き";
    route.searchScope = SearchScope::header;
    ReaderWindowRequest first = router.publish(route);
    ReaderWindowRequest second = router.publish(route);
    router.publish("B2", std::nullopt, std::nullopt, SearchScope::all);

    // One change for each publish, including the second one with an unchanged route.
    EXPECT_EQ(changes, 3);
    EXPECT_NE(first.id, second.id);  // an open reader applies the second too
    EXPECT_EQ(router.request("B1"), second);
    EXPECT_EQ(router.request("B1"), second);  // reading keeps it
    EXPECT_EQ(second.pageNumber, 7);
    EXPECT_EQ(second.query, "縦書き");
    EXPECT_EQ(second.searchScope, SearchScope::header);
    // Three publishes leave two entries, because the second for B1 took the place of the first.
    EXPECT_EQ(router.requestsByBookID->size(), 2u);
    EXPECT_FALSE(router.request("B2")->pageNumber);
    EXPECT_FALSE(router.request("b1"));  // identifiers compared exactly
}

// Decoding needs an object with a string under exactly "bookId". Other keys are ignored and an
// empty string is accepted, while null, a number, "bookID" or a value that isn't an object throws.
TEST(ReaderWindowIdentityTest, JSONFormNeedsAStringBookId) {
    struct Case {
        const char* text;
        std::optional<std::string> bookId;
    };
    const Case cases[] = {
        {R"({"bookId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {R"({"bookId":"b","other":[1,2],"page":3})", "b"},
        {R"({"bookId":""})", ""},
        {R"({})", std::nullopt},
        {R"({"bookId":null})", std::nullopt},
        {R"({"bookId":42})", std::nullopt},
        {R"({"bookID":"b"})", std::nullopt},
        {R"(["b"])", std::nullopt},
        {R"("b")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.bookId) {
            auto identity = json::decode<ReaderWindowIdentity>(std::string_view(c.text));
            EXPECT_EQ(identity.bookId, *c.bookId);
            // Encoding writes the id alone, so the row with "other" and "page" comes back without
            // them.
            EXPECT_EQ(json::encode(identity), (json::Json{{"bookId", *c.bookId}}));
        } else {
            EXPECT_THROW(json::decode<ReaderWindowIdentity>(std::string_view(c.text)), json::DecodingError);
        }
    }
    // Equality and hash both go by the id, so the two "a" values fall together and two windows
    // remain.
    std::unordered_set<ReaderWindowIdentity> windows{{"a"}, {"a"}, {"b"}};
    EXPECT_EQ(windows.size(), 2u);
}

} // namespace
} // namespace tomelet
