// AnnotationSyncAPI: how the annotation sync engine reaches the backend
// service: the whole annotation snapshot of a book, its change feed one page
// at a time, single highlight/note/bookmark writes and deletes, and the
// book's reading positions across devices. The backend client is the one
// implementation; the engine holds only this interface.
//
// Every operation blocks its caller and may be called from several threads
// at once; cancellation comes through the stop token. Failures of the
// request (TomeletError::http with status and body, transport and sign-in
// errors) pass through unchanged, and a 2xx reply that doesn't decode as the
// expected record fails with the decoding error.
#pragma once

#include "model/annotation_records.h"
#include "model/annotation_request_bodies.h"
#include "model/json_codec.h"
#include "model/reading_position_state.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet {

// The reply of an upsert; decoded only to check it.
struct IDAck {
    std::string id;
    static IDAck fromJSON(const json::Reader& r);
};

// The reply of a delete; `deleted` false is accepted like true.
struct DeletedAck {
    std::string id;
    bool deleted = false;
    static DeletedAck fromJSON(const json::Reader& r);
};

class AnnotationSyncAPI {
public:
    virtual ~AnnotationSyncAPI() = default;

    virtual AnnotationSnapshot annotations(const std::string& bookId, std::stop_token stop = {}) = 0;
    virtual AnnotationSyncPage annotationChanges(const std::string& bookId, const std::optional<std::string>& cursor,
                                                 std::int64_t limit, std::stop_token stop = {}) = 0;
    // The one change after the cursor, as a page, allowed a reply as large as
    // one record may be (kMaximumLargeChangeReplyBytes): a change too large
    // for a page of its own is read so the feed can go on past it.
    static constexpr std::uint64_t kMaximumLargeChangeReplyBytes = std::uint64_t{64} << 20;
    virtual AnnotationSyncPage largeAnnotationChange(const std::string& bookId, const std::optional<std::string>& cursor,
                                                     std::stop_token stop = {}) {
        return annotationChanges(bookId, cursor, 1, stop);
    }
    virtual void upsertHighlight(const std::string& bookId, const std::string& id, const UpsertHighlightBody& body,
                                 std::stop_token stop = {}) = 0;
    virtual void deleteHighlight(const std::string& bookId, const std::string& id, std::stop_token stop = {}) = 0;
    virtual void upsertNote(const std::string& bookId, const std::string& id, const UpsertNoteBody& body,
                            std::stop_token stop = {}) = 0;
    virtual void deleteNote(const std::string& bookId, const std::string& id, std::stop_token stop = {}) = 0;
    virtual void upsertBookmark(const std::string& bookId, const std::string& id, const UpsertBookmarkBody& body,
                                std::stop_token stop = {}) = 0;
    virtual void deleteBookmark(const std::string& bookId, const std::string& id, std::stop_token stop = {}) = 0;
    virtual void putReadingPosition(const std::string& bookId, const PutReadingPositionBody& body,
                                    std::stop_token stop = {}) = 0;
    virtual ReadingPositionState readingPosition(const std::string& bookId, const std::optional<std::string>& deviceId,
                                                 std::stop_token stop = {}) = 0;
};

} // namespace tomelet
