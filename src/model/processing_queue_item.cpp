/*
 * Reads and writes one queue job as JSON and carries the small state changes the queue needs.
 * Decoding checks the fields strictly and builds a whole item, so a bad id or URL raises a
 * decoding error and yields no half-filled job. The retry reset and the search for the next job
 * meet in the queued state: a job put back by the one is found again by the other.
 */
#include "model/processing_queue_item.h"

#include "model/file_url.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

namespace tomelet {

namespace {
const char* retryWaitMessage(ProcessingQueueItemKind kind) {
    switch (kind) {
    case ProcessingQueueItemKind::importPDF: return "再試行待ち";
    case ProcessingQueueItemKind::reprocessBook: return "再解析の再試行待ち";
    case ProcessingQueueItemKind::regenerateBibliographicMetadata: return "書誌情報生成の再試行待ち";
    case ProcessingQueueItemKind::generateBookExports: return "書き出しデータ生成の再試行待ち";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new kind lacks its text.
    return "再試行待ち";
}
} // namespace

bool ImportQueueItem::isFailedImportWithBook() const {
    return kind == ProcessingQueueItemKind::importPDF && state == ImportQueueItemState::failed && bookId.has_value();
}

void ImportQueueItem::markWaitingForRetry() {
    state = ImportQueueItemState::queued;
    progress = 0;
    // The new attempt starts with no half-made book on record; a leftover id would point at a book
    // of the previous attempt.
    createdBookId = std::nullopt;
    message = localized(retryWaitMessage(kind));
}

std::optional<std::string> firstQueuedID(const std::vector<ImportQueueItem>& items) {
    for (const auto& item : items) {
        // Jobs in another state are passed over, so list order alone decides which queued job
        // comes first.
        if (item.state == ImportQueueItemState::queued) return item.id;
    }
    return std::nullopt;
}

ImportQueueItem ImportQueueItem::fromJSON(const json::Reader& r) {
    ImportQueueItem v;
    auto idReader = r.member("id");
    v.id = idReader.read<std::string>();
    // Checked before the case is changed, so the error quotes the id as it was stored.
    if (!isUUID(v.id)) idReader.fail(json::DecodingError::Kind::dataCorrupted, "not a UUID: \"" + v.id + "\"");
    // Ids are compared as plain strings, so both cases of one UUID must end up as the same text.
    v.id = text::uppercased(v.id);
    v.kind = r.required<ProcessingQueueItemKind>("kind");
    if (auto urlReader = r.optionalMember("url")) {
        auto text = urlReader->read<std::string>();
        v.url = pathFromFileURL(text);
        // A missing url is accepted, but one that is present must convert to a path; otherwise an
        // import would silently lose its source.
        if (!v.url) urlReader->fail(json::DecodingError::Kind::dataCorrupted, "not a file URL: \"" + text + "\"");
    }
    v.filename = r.required<std::string>("filename");
    v.state = r.required<ImportQueueItemState>("state");
    v.progress = r.required<double>("progress");
    v.message = r.required<std::string>("message");
    v.bookId = r.optional<std::string>("bookId");
    v.exportFormats = r.optional<std::vector<BookExportFormat>>("exportFormats");
    v.createdBookId = r.optional<std::string>("createdBookId");
    return v;
}

json::Json ImportQueueItem::toJSON() const {
    std::optional<std::string> urlText;
    if (url) urlText = fileURLString(*url);
    return json::ObjectWriter()
        .set("id", id)
        .set("kind", kind)
        .set("url", urlText)
        .set("filename", filename)
        .set("state", state)
        .set("progress", progress)
        .set("message", message)
        .set("bookId", bookId)
        .set("exportFormats", exportFormats)
        .set("createdBookId", createdBookId)
        .result();
}

} // namespace tomelet
