// The backend client's library calls: collections, reading status, the
// library-wide search, query-embedding settings and reading history.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"
#include "model/annotation_timestamp.h"

namespace tomelet {

using endpoint::body;
using endpoint::bookPath;

namespace {

// Callers pass the raw id; it is encoded here, so encoding it beforehand would do it twice.
std::string collectionPath(std::string_view collectionId) { return "/collections/" + encodePathSegment(collectionId); }

} // namespace

LibraryCollection APIClient::createCollection(const std::string& title, const std::vector<std::string>& bookIds,
                                              std::stop_token stop) {
    // The reply is kept in a local because decode reads it through a string_view, which needs the
    // bytes to stay alive.
    auto reply = postJSON("/collections", body({{"bookIds", bookIds}, {"title", title}}), kRequestTimeout, stop);
    return json::decode<LibraryCollection>(std::string_view(reply));
}

LibraryCollection APIClient::renameCollection(const std::string& collectionId, const std::string& title,
                                              std::stop_token stop) {
    // Only the title goes into the PATCH body; the collection itself is named by the path.
    auto reply = send(collectionPath(collectionId), "PATCH", "application/json", body({{"title", title}}),
                      kRequestTimeout, stop);
    return json::decode<LibraryCollection>(std::string_view(reply));
}

// Takes the book first and the collection second, the reverse of their order in the path. Both are
// strings, so swapped arguments would still compile.
LibraryCollection APIClient::addBook(const std::string& bookId, const std::string& collectionId, std::stop_token stop) {
    // Both ids travel in the path, so the content type and the body are left out.
    auto reply = send(collectionPath(collectionId) + "/books/" + encodePathSegment(bookId), "PUT", std::nullopt,
                      std::nullopt, kRequestTimeout, stop);
    return json::decode<LibraryCollection>(std::string_view(reply));
}

// Same path and argument order as addBook; only the HTTP method differs. The reply is again
// decoded as the collection.
LibraryCollection APIClient::removeBook(const std::string& bookId, const std::string& collectionId, std::stop_token stop) {
    auto reply = send(collectionPath(collectionId) + "/books/" + encodePathSegment(bookId), "DELETE", std::nullopt,
                      std::nullopt, kRequestTimeout, stop);
    return json::decode<LibraryCollection>(std::string_view(reply));
}

ReadingStatusResponse APIClient::setReadingStatus(const std::string& bookId,
                                                  std::optional<BookReadingRecord::Status> status, std::stop_token stop) {
    // No status is sent as an explicit {"status":null}; the key is not left out of the body.
    json::Json value = status ? json::encode(*status) : json::Json(nullptr);
    return requestJSON<ReadingStatusResponse>(bookPath(bookId) + "/reading-status", "PUT", body({{"status", value}}), stop);
}

LibraryTextSearchResponse APIClient::searchLibrary(const std::string& query, std::int64_t limit, std::stop_token stop) {
    // The limit goes out as given, with no range check on this side.
    return requestJSON<LibraryTextSearchResponse>("/search/semantic", "POST", body({{"limit", limit}, {"query", query}}),
                                                  stop);
}

QueryEmbeddingSettings APIClient::fetchQueryEmbeddingSettings(std::stop_token stop) {
    auto reply = send("/settings/query-embedding", "GET", std::nullopt, std::nullopt, kRequestTimeout, stop);
    return json::decode<QueryEmbeddingSettings>(std::string_view(reply));
}

QueryEmbeddingSettings APIClient::saveQueryEmbeddingSettings(QueryEmbeddingProvider provider, const std::string& apiKey,
                                                             std::stop_token stop) {
    // The body holds the user's API key, so this call sets the secret flag, which the other calls
    // here leave at its default. Keep the flag with any change that still sends the key.
    auto reply = send("/settings/query-embedding", "PUT", "application/json",
                      body({{"provider", json::encode(provider)}, {"apiKey", apiKey}}), kRequestTimeout, stop,
                      /*bodyCarriesSecret=*/true);
    return json::decode<QueryEmbeddingSettings>(std::string_view(reply));
}

QueryEmbeddingSettings APIClient::deleteQueryEmbeddingSettings(std::stop_token stop) {
    // The DELETE answers with settings too, so callers get the state after removal without a
    // second request.
    auto reply = send("/settings/query-embedding", "DELETE", std::nullopt, std::nullopt, kRequestTimeout, stop);
    return json::decode<QueryEmbeddingSettings>(std::string_view(reply));
}

std::vector<ReadingHistoryRecord> APIClient::fetchReadingHistory(const std::string& bookId, std::int64_t limit,
                                                                 std::stop_token stop) {
    // The book is a query value here, not a path segment, hence the other encoder. With book b1
    // and limit 50 the path is /books/reading-history?bookId=b1&limit=50&minDurationSeconds=1.5.
    std::string path = "/books/reading-history?bookId=" + encodeQueryValue(bookId) + "&limit=" + std::to_string(limit) +
                       "&minDurationSeconds=1.5";
    return requestJSON<std::vector<ReadingHistoryRecord>>(path, "GET", std::nullopt, stop);
}

void APIClient::recordReadingHistory(const std::string& bookId, std::int64_t pageNumber, const std::string& sessionId,
                                     SystemTime startedAt, std::int64_t durationMilliseconds, std::stop_token stop) {
    // The reply is dropped, so a failure reaches the caller only as an exception from send. The
    // duration is in milliseconds, whereas fetchReadingHistory filters in seconds: its 1.5
    // corresponds to 1500 here.
    send(bookPath(bookId) + "/reading-history", "POST", "application/json",
         body({{"durationMilliseconds", durationMilliseconds},
               {"pageNumber", pageNumber},
               {"sessionId", sessionId},
               {"startedAt", AnnotationTimestamp(startedAt).text()}}),
         kRequestTimeout, stop);
}

} // namespace tomelet
