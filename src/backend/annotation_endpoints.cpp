// The backend client's annotation calls: the snapshot and change feed of a
// book, single annotation writes and deletes, and reading positions. Every
// identifier is one encoded path segment and every query value is encoded,
// so an id or cursor from the server can never retarget a request.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"

namespace tomelet {

using endpoint::body;
using endpoint::bookPath;

namespace {

std::string itemPath(std::string_view bookId, std::string_view collection, std::string_view id) {
    return bookPath(bookId) + "/" + std::string(collection) + "/" + encodePathSegment(id);
}

// A request that ends by the annotation deadline, however slowly the server
// keeps answering: a trickling or silent server must not hold a book's sync,
// and every sync and publication of the book waiting behind it, for long.
template <class T>
T within(const APIClient& client, const std::string& path, std::string_view method, std::optional<std::string> body,
         std::stop_token stop, std::uint64_t maximumReplyBytes = APIClient::kMaximumJSONReplyBytes) {
    std::optional<std::string> contentType;
    if (body) contentType = "application/json";
    return json::decode<T>(std::string_view(client.send(path, method, contentType, std::move(body),
                                                        APIClient::kRequestTimeout, stop, false,
                                                        maximumReplyBytes,
                                                        client.annotationDeadlineSeconds())));
}

} // namespace

AnnotationSnapshot APIClient::annotations(const std::string& bookId, std::stop_token stop) {
    return within<AnnotationSnapshot>(*this, bookPath(bookId) + "/annotations", "GET", std::nullopt, stop);
}

AnnotationSyncPage APIClient::annotationChanges(const std::string& bookId, const std::optional<std::string>& cursor,
                                                std::int64_t limit, std::stop_token stop) {
    std::string path = bookPath(bookId) + "/annotations/sync?limit=" + std::to_string(limit);
    if (cursor) path += "&since=" + encodeQueryValue(*cursor);
    return within<AnnotationSyncPage>(*this, path, "GET", std::nullopt, stop);
}

AnnotationSyncPage APIClient::largeAnnotationChange(const std::string& bookId, const std::optional<std::string>& cursor,
                                                    std::stop_token stop) {
    std::string path = bookPath(bookId) + "/annotations/sync?limit=1";
    if (cursor) path += "&since=" + encodeQueryValue(*cursor);
    return within<AnnotationSyncPage>(*this, path, "GET", std::nullopt, stop, kMaximumLargeChangeReplyBytes);
}

void APIClient::upsertHighlight(const std::string& bookId, const std::string& id, const UpsertHighlightBody& value,
                                std::stop_token stop) {
    within<IDAck>(*this, itemPath(bookId, "highlights", id), "PUT", body(value.toJSON()), stop);
}

void APIClient::deleteHighlight(const std::string& bookId, const std::string& id, std::stop_token stop) {
    within<DeletedAck>(*this, itemPath(bookId, "highlights", id), "DELETE", std::nullopt, stop);
}

void APIClient::upsertNote(const std::string& bookId, const std::string& id, const UpsertNoteBody& value,
                           std::stop_token stop) {
    within<IDAck>(*this, itemPath(bookId, "notes", id), "PUT", body(value.toJSON()), stop);
}

void APIClient::deleteNote(const std::string& bookId, const std::string& id, std::stop_token stop) {
    within<DeletedAck>(*this, itemPath(bookId, "notes", id), "DELETE", std::nullopt, stop);
}

void APIClient::upsertBookmark(const std::string& bookId, const std::string& id, const UpsertBookmarkBody& value,
                               std::stop_token stop) {
    within<IDAck>(*this, itemPath(bookId, "bookmarks", id), "PUT", body(value.toJSON()), stop);
}

void APIClient::deleteBookmark(const std::string& bookId, const std::string& id, std::stop_token stop) {
    within<DeletedAck>(*this, itemPath(bookId, "bookmarks", id), "DELETE", std::nullopt, stop);
}

void APIClient::putReadingPosition(const std::string& bookId, const PutReadingPositionBody& value,
                                   std::stop_token stop) {
    within<DeviceReadingPosition>(*this, bookPath(bookId) + "/reading-position", "PUT", body(value.toJSON()), stop);
}

ReadingPositionState APIClient::readingPosition(const std::string& bookId, const std::optional<std::string>& deviceId,
                                                std::stop_token stop) {
    std::string path = bookPath(bookId) + "/reading-position";
    if (deviceId) path += "?deviceId=" + encodeQueryValue(*deviceId);
    return within<ReadingPositionState>(*this, path, "GET", std::nullopt, stop);
}

} // namespace tomelet
