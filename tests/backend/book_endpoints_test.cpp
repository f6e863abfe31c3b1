// Book reads and edits, series, collections, reading status and history, the
// library search, settings, samples, processing status and deletion, against
// the development backend; and which failures count as being offline.
#include "endpoint_fixture.h"

#include "backend/offline_url_error.h"
#include "platform/crypto/digest.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tomelet {
namespace {

using testing::EndpointTest;
using TCase = TomeletError::Case;

// Adds a second account to the endpoint fixture, so that a test can hold two clients with
// different owners against one backend.
class BookEndpointsTest : public EndpointTest {
protected:
    // A client signed in as a new account of the development backend.
    APIClient otherUser() {
        // Signs up over plain HTTP, because the token has to exist before an APIClient can be
        // built around it.
        httplib::Client http("127.0.0.1", backend().port());
        auto reply = http.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k",
                               R"({"email":"other@example.com","password":"secret1","returnSecureToken":true})",
                               "application/json");
        EXPECT_TRUE(reply && reply->status == 200);
        std::string token = nlohmann::json::parse(reply->body)["idToken"];
        // The provider holds its own copy of the token, as the client outlives this function. It
        // hands out the same token on every call and never renews it.
        return APIClient(backend().baseURL(), APIClient::Dependencies{
                                                  nullptr, [token](std::stop_token) { return std::optional(token); }, {}});
    }
};

TEST_F(BookEndpointsTest, BooksAreReadEditedAndDeleted) {
    auto api = client();
    auto bookId = api.createBook("吾輩は猫である", "吾輩は猫である.pdf");
    // The call passed only a title and a file name, so the language and the rights basis checked
    // here are filled in by the client.
    auto created = nlohmann::json::parse(bodies("POST", "/books")[0]);
    EXPECT_EQ(created["language"], "ja");
    EXPECT_EQ(created["metadata"]["sourceName"], "吾輩は猫である.pdf");
    EXPECT_EQ(created["metadata"]["rightsBasis"], "user-attested-personal-use");

    EXPECT_EQ(api.fetchBook(bookId).title, "吾輩は猫である");
    // Clearing the log here lets the count below cover just the two layout patches.
    backend().clearLog();
    api.updateReadingLayout(bookId, BookBindingDirection::right, BookPrimaryWritingMode::vertical);
    api.updateReadingLayout(bookId, std::nullopt, std::nullopt);
    auto patches = bodies("PATCH", "/books/" + bookId);
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[0], R"({"bindingDirection":"right","editSource":"ocr-inference","primaryWritingMode":"vertical"})");
    // A layout value that is not given is left out of the body instead of being sent as null. The
    // fetch below shows why that matters: the binding set by the first patch survives the second.
    EXPECT_EQ(patches[1], R"({"editSource":"ocr-inference"})");
    EXPECT_TRUE(api.fetchBook(bookId).bindsOnRight());

    BookMetadataUpdate update;
    update.title = "猫";
    EXPECT_EQ(api.updateBookMetadata(bookId, update).title, "猫");
    // The log still holds the two layout patches, so the title edit is the last entry. Fields not
    // set in the update do not appear in its body.
    EXPECT_EQ(bodies("PATCH", "/books/" + bookId).back(), R"({"title":"猫"})");

    api.deleteBook(bookId);
    // Deleting is not repeatable without an error: the second call gets 404, and a caller that
    // retries a delete must expect that.
    auto error = tomeletError([&] { api.deleteBook(bookId); });
    EXPECT_EQ(error.errorCase(), TCase::http);
    EXPECT_EQ(error.number(), 404);
    EXPECT_EQ(tomeletError([&] { api.fetchBook(bookId); }).number(), 404);
}

TEST_F(BookEndpointsTest, IdentifiersStayInsideTheirPathSegment) {
    auto api = client();
    // Sent raw, the slash would add a path segment and the question mark would start a query.
    // Encoded as %2F and %3F, both stay part of one identifier, which matches no book.
    auto error = tomeletError([&] { api.fetchBook("a/b?c"); });
    EXPECT_EQ(error.number(), 404);
    auto log = backend().log();
    // A single entry also shows that the 404 was not retried.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"], "/books/a%2Fb%3Fc");
}

TEST_F(BookEndpointsTest, SeriesAreCreatedRenamedAndCleared) {
    auto api = client();
    auto one = newBook("一"), two = newBook("二");
    auto series = api.createSeries("全集", {one, two});
    EXPECT_EQ(series.title, "全集");
    EXPECT_EQ(series.bookCount, 2);
    // The body is compared as a whole string, so the books must be sent in the order given. With
    // ids x and y it reads {"bookIds":["x","y"],"title":"全集"}.
    EXPECT_EQ(bodies("POST", "/series")[0], R"({"bookIds":[")" + one + R"(",")" + two + R"("],"title":"全集"})");
    EXPECT_EQ(api.renameSeries(series.id, "選集").title, "選集");
    // A book read carries the title of its series, so a rename has to show up in the books too.
    EXPECT_EQ(api.fetchBook(one).seriesTitle, "選集");

    EXPECT_EQ(api.setSeriesVolume(one, 3).seriesVolume, 3);
    EXPECT_FALSE(api.setSeriesVolume(one, std::nullopt).seriesVolume);
    backend().clearLog();
    auto cleared = api.setSeries(one, std::nullopt);
    EXPECT_FALSE(cleared.seriesId);
    // Unlike the reading layout, a missing series is sent as an explicit null: here nullopt means
    // "take the book out", and a body without the key could not say so.
    EXPECT_EQ(bodies("PATCH", "/books/" + one), std::vector<std::string>{R"({"seriesId":null})"});
    // The series outlives the removal of this book, so its id can be used again.
    EXPECT_EQ(api.setSeries(one, series.id).seriesId, series.id);
    EXPECT_EQ(api.createSeries("空", {}).bookCount, 0);
}

TEST_F(BookEndpointsTest, CollectionsAndReadingStatus) {
    auto api = client();
    auto one = newBook("一"), two = newBook("二");
    auto collection = api.createCollection("棚", {one});
    EXPECT_EQ(collection.bookIds, std::vector<std::string>{one});
    EXPECT_EQ(api.renameCollection(collection.id, "本棚").title, "本棚");
    // The loop below checks each logged request, so the log may hold only the add and the remove
    // that follow.
    backend().clearLog();
    // The book comes first and the collection second; both are strings, so swapping them would
    // still compile. The added book goes after those already there.
    EXPECT_EQ(api.addBook(two, collection.id).bookIds, (std::vector<std::string>{one, two}));
    EXPECT_EQ(api.removeBook(one, collection.id).bookIds, std::vector<std::string>{two});
    for (const auto& entry : backend().log()) {
        // rfind with position 0 matches only at the start, which makes this a prefix test. Both
        // ids travel in the path, so the requests need neither a body nor a content type.
        EXPECT_EQ(entry["target"].get<std::string>().rfind("/collections/" + collection.id + "/books/", 0), 0u);
        EXPECT_EQ(entry["bodyBytes"], 0);
        EXPECT_FALSE(entry["headers"].contains("Content-Type"));
    }

    auto finished = api.setReadingStatus(one, BookReadingRecord::Status::finished);
    EXPECT_EQ(finished.status, BookReadingRecord::Status::finished);
    EXPECT_TRUE(finished.statusUpdatedAt);
    // Clearing keeps a record without a status; the request names the status as null instead of
    // sending an empty body.
    auto cleared = api.setReadingStatus(one, std::nullopt);
    EXPECT_FALSE(cleared.status);
    EXPECT_EQ(bodies("PUT", "/reading-status").back(), R"({"status":null})");
}

TEST_F(BookEndpointsTest, ReadingHistoryAsksForDwellsOfAtLeastOneAndAHalfSeconds) {
    auto api = client();
    auto bookId = newBook();
    httplib::Client http("127.0.0.1", backend().port());
    // The page number also becomes the second of the start time, so page 3 starts last, at
    // 08:15:03. The durations lie below, exactly on and above the bound of 1.5 seconds.
    for (auto [page, ms] : std::vector<std::pair<int, int>>{{1, 1000}, {2, 1500}, {3, 4000}}) {
        nlohmann::json dwell = {{"pageNumber", page}, {"sessionId", "s"}, {"startedAt", "2025-01-31T08:15:0" + std::to_string(page) + ".000Z"},
                                {"durationMilliseconds", ms}};
        ASSERT_EQ(http.Post(("/books/" + bookId + "/reading-history").c_str(), dwell.dump(), "application/json")->status, 204);
    }
    backend().clearLog();
    auto history = api.fetchReadingHistory(bookId, 500);
    // The dwell of 1000 ms is dropped and the one of exactly 1500 ms stays, so the bound is
    // inclusive. Page 3, with the latest start, comes first.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].pageNumber, 3);
    EXPECT_EQ(history[1].durationMilliseconds, 1500);
    // The book is named in the query here, not in the path, and the bound is sent in seconds
    // although dwells are recorded in milliseconds.
    EXPECT_EQ(backend().log()[0]["target"],
              "/books/reading-history?bookId=" + bookId + "&limit=500&minDurationSeconds=1.5");
    // A book nobody has read yields an empty list, not an error.
    EXPECT_TRUE(api.fetchReadingHistory(newBook(), 500).empty());
}

TEST_F(BookEndpointsTest, QueryEmbeddingSettingsAndSearch) {
    auto api = client();
    auto initial = api.fetchQueryEmbeddingSettings();
    EXPECT_FALSE(initial.configured);
    auto bookId = newBook("検索の本");

    // Without a registered key the search still answers: it falls back to lexical matching and
    // gives the reason in the embedding status.
    auto lexical = api.searchLibrary("猫", 10);
    EXPECT_EQ(lexical.mode, LibraryTextSearchResponse::Mode::lexical);
    EXPECT_EQ(lexical.queryEmbedding.status, "not_registered");
    EXPECT_EQ(bodies("POST", "/search/semantic")[0], R"({"limit":10,"query":"猫"})");

    auto saved = api.saveQueryEmbeddingSettings(QueryEmbeddingProvider::huggingface, "hf_secret");
    EXPECT_TRUE(saved.configured);
    EXPECT_EQ(saved.provider, QueryEmbeddingProvider::huggingface);
    // The development backend logs the key only as its digest.
    EXPECT_EQ(bodies("PUT", "/settings/query-embedding")[0],
              R"({"apiKey":"sha256:)" + crypto::sha256Hex("hf_secret") + R"(","provider":"huggingface"})");
    // The query is the same as before; only the saved key moves the search from lexical to hybrid.
    EXPECT_EQ(api.searchLibrary("猫", 10).mode, LibraryTextSearchResponse::Mode::hybrid);
    EXPECT_FALSE(api.deleteQueryEmbeddingSettings().configured);
}

TEST_F(BookEndpointsTest, ProcessingStatusBodies) {
    auto api = client();
    auto bookId = newBook();
    // The first field is the id and the second the stage. Below, resolving goes by stage and
    // excluding goes by id.
    ProcessingIssue issue{"i1", "figure-description", "図の説明", "図 1", "失敗", true, true, "2025-01-01T00:00:00Z"};
    api.reportProcessingFailures(bookId, {issue});
    // The issue must come back equal in all compared fields, so nothing may be lost between the
    // report and the book read.
    EXPECT_EQ(processingIssues(api.fetchBook(bookId)), std::vector<ProcessingIssue>{issue});
    api.beginProcessingRetry(bookId);
    api.resolveProcessingStage(bookId, "figure-description");
    EXPECT_TRUE(processingIssues(api.fetchBook(bookId)).empty());
    // The issue i1 is no longer listed at this point, and excluding it must still not throw.
    api.excludeProcessingIssues(bookId, {"i1"}, 3);
    // Zero is a real page count: it has to be sent as 0, not left out, and the book still becomes
    // ready.
    api.complete(bookId, 0);
    // The retry has nothing to say but sends an empty JSON object, unlike the collection requests,
    // which send no body at all.
    EXPECT_EQ(bodies("POST", "/processing/retry"), std::vector<std::string>{"{}"});
    EXPECT_EQ(bodies("POST", "/processing/resolve"), std::vector<std::string>{R"({"stage":"figure-description"})"});
    EXPECT_EQ(bodies("POST", "/complete"), std::vector<std::string>{R"({"pageCount":0})"});
    auto book = api.fetchBook(bookId);
    EXPECT_EQ(book.status, "ready");
    EXPECT_EQ(book.pageCount, 0);
}

TEST_F(BookEndpointsTest, TheSampleInstallsOnceAsABookWithASourcePDF) {
    auto api = client();
    backend().clearLog();
    auto sample = api.installSample("tomelet-sample");
    // Asserted, not just expected, because the id is dereferenced further down.
    ASSERT_TRUE(sample.bookId);
    EXPECT_EQ(sample.status, "installed");
    auto log = backend().log();
    EXPECT_EQ(log[0]["bodyBytes"], 0);
    EXPECT_FALSE(log[0]["headers"].contains("Content-Type"));
    // A second install returns the id of the first, so repeating the call does not add another
    // copy to the library.
    EXPECT_EQ(api.installSample("tomelet-sample").bookId, sample.bookId);
    EXPECT_EQ(consume(api.downloadSource(*sample.bookId)).rfind("%PDF-1.4", 0), 0u);
    EXPECT_EQ(tomeletError([&] { api.installSample("no-such"); }).number(), 404);
}

TEST_F(BookEndpointsTest, EveryUserSeesOnlyTheirOwnBooks) {
    auto mine = client();
    auto bookId = newBook();
    auto collection = mine.createCollection("棚", {bookId});
    auto other = otherUser();
    // A book of another account answers 404, the same number as a book that does not exist.
    EXPECT_EQ(tomeletError([&] { other.fetchBook(bookId); }).number(), 404);
    EXPECT_EQ(tomeletError([&] { other.fetchPages(bookId); }).number(), 404);
    EXPECT_EQ(tomeletError([&] { other.fetchFigures(bookId); }).number(), 404);
    EXPECT_EQ(tomeletError([&] { other.deleteBook(bookId); }).number(), 404);
    // The collection belongs to the first account as well, so this request names two things the
    // caller does not own.
    EXPECT_EQ(tomeletError([&] { other.addBook(bookId, collection.id); }).number(), 404);
    EXPECT_EQ(tomeletError([&] { other.createSeries("他人", {bookId}); }).number(), 404);
    EXPECT_EQ(tomeletError([&] { other.fetchReadingHistory(bookId, 10); }).number(), 404);
    // The search names no book, so it has nothing to refuse: it succeeds with no hits.
    EXPECT_TRUE(other.searchLibrary("本", 10).hits.empty());
    // The delete refused above must have left the book in place for its owner.
    EXPECT_EQ(mine.fetchBook(bookId).id, bookId);
}

TEST_F(BookEndpointsTest, OnlyConnectionFailuresCountAsOffline) {
    // A port that was free a moment ago: nothing listens there.
    int closedPort = 0;
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks the system to pick a free one.
        // getsockname then reads the choice back, and since the socket never listens and is
        // closed, connecting there is refused.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        closedPort = ntohs(address.sin_port);
        ::close(fd);
    }
    APIClient unreachable("http://127.0.0.1:" + std::to_string(closedPort),
                          APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    try {
        unreachable.fetchBook("b");
        FAIL() << "a closed port must fail";
    } catch (const URLError& e) {
        // With no reply at all the client throws a URLError, not a TomeletError with a status.
        // That difference is what the offline check rests on.
        EXPECT_EQ(e.urlCode(), URLErrorCode::cannotConnectToHost);
        EXPECT_TRUE(isOfflineURLError(e));
    }

    auto api = client();
    // The fault answers before any lookup: book "b" does not exist, yet the result is 503 and not
    // 404.
    backend().addFault({{"method", "GET"}, {"pathPrefix", "/books/"}, {"status", 503}});
    auto unavailable = tomeletError([&] { api.fetchBook("b"); });
    EXPECT_EQ(unavailable.number(), 503);
    // A server that answers 503 was reached, so the app must not treat this as being offline.
    EXPECT_FALSE(isOfflineURLError(unavailable));
    EXPECT_TRUE(isOfflineURLError(URLError(URLErrorCode::timedOut)));
    EXPECT_FALSE(isOfflineURLError(URLError(URLErrorCode::badServerResponse)));
}

} // namespace
} // namespace tomelet
