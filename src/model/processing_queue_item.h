// One job of the processing queue (import, reprocessing, bibliographic
// metadata, exports) as the queue file stores it, its small operations and
// the notifications the queue worker posts when a job changed a stored book.
#pragma once

#include "model/export_manifest.h"
#include "model/json_codec.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

enum class ProcessingQueueItemKind { importPDF, reprocessBook, regenerateBibliographicMetadata, generateBookExports };
enum class ImportQueueItemState { queued, processing, cancelling, completed, needsReview, failed };

// Posted with the updated Book after a queued bibliographic-metadata
// generation stored its result.
inline constexpr std::string_view kBibliographicMetadataDidChangeNotification =
    "app.tomelet.bibliographic-metadata-did-change";
// Posted with the book identifier after a book's exports were stored. (The
// hyphen after "app.tomelet" is part of the name.)
inline constexpr std::string_view kBookExportsDidChangeNotification = "app.tomelet-book-exports-did-change";

struct ImportQueueItem {
    // The job's UUID in its upper-case text form; JSON accepts either case.
    std::string id;
    ProcessingQueueItemKind kind = ProcessingQueueItemKind::importPDF;
    // The PDF an import reads; written as a file URL.
    std::optional<std::filesystem::path> url;
    std::string filename;
    ImportQueueItemState state = ImportQueueItemState::queued;
    double progress = 0;
    std::string message;
    std::optional<std::string> bookId;
    std::optional<std::vector<BookExportFormat>> exportFormats;
    // The book a running import created, saved the moment it exists: a
    // process killed midway leaves it to the next start to delete. Not the
    // finished book, which is `bookId`; nothing once the job has ended.
    std::optional<std::string> createdBookId;

    // A failed import whose book already exists on the backend service.
    bool isFailedImportWithBook() const;
    // Back to queued at progress 0 with the retry-wait text of the kind.
    void markWaitingForRetry();

    friend bool operator==(const ImportQueueItem&, const ImportQueueItem&) = default;
    static ImportQueueItem fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The id of the first queued item in list order.
std::optional<std::string> firstQueuedID(const std::vector<ImportQueueItem>& items);

namespace json {
template <>
struct EnumRaw<ProcessingQueueItemKind> {
    static constexpr std::array values{
        std::pair{ProcessingQueueItemKind::importPDF, "importPDF"},
        std::pair{ProcessingQueueItemKind::reprocessBook, "reprocessBook"},
        std::pair{ProcessingQueueItemKind::regenerateBibliographicMetadata, "regenerateBibliographicMetadata"},
        std::pair{ProcessingQueueItemKind::generateBookExports, "generateBookExports"}};
};
template <>
struct EnumRaw<ImportQueueItemState> {
    static constexpr std::array values{
        std::pair{ImportQueueItemState::queued, "queued"},       std::pair{ImportQueueItemState::processing, "processing"},
        std::pair{ImportQueueItemState::cancelling, "cancelling"}, std::pair{ImportQueueItemState::completed, "completed"},
        std::pair{ImportQueueItemState::needsReview, "needsReview"}, std::pair{ImportQueueItemState::failed, "failed"}};
};
} // namespace json

} // namespace tomelet
