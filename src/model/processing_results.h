// What a processing run produces and leaves behind: failed steps for the user
// to retry or exclude, the run's outcome, the page-layout counts, the local
// Docling files with their work folders, and the cancelled-import cleanup error.
#pragma once

#include "model/book.h"
#include "model/json_codec.h"
#include "model/record_hash.h"
#include "platform/core/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// One failed processing step; identified by `id`, equal over all fields.
struct ProcessingIssue {
    std::string id;
    std::string stage;      // the failed stage's identifier ("page-processing", ...)
    std::string stageLabel; // its Japanese label as the producer set it
    std::string target;     // what failed, for display ("3 / 120 ページ")
    std::string message;
    bool canRetry = false;
    bool canExclude = false;
    std::string occurredAt; // ISO 8601 in UTC with "Z"

    friend bool operator==(const ProcessingIssue&, const ProcessingIssue&) = default;
    std::size_t hash() const {
        return hashValues(id, stage, stageLabel, target, message, canRetry, canExclude, occurredAt);
    }
    static ProcessingIssue fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The issues stored under "processingIssues" of the book's free metadata, in
// stored order. Never fails: a missing or non-array entry gives none, and an
// element that is not a complete, well-typed issue is skipped.
std::vector<ProcessingIssue> processingIssues(const Book& book);

// The status the application gives a book whose processing ended with
// issues for the user to review, the word its queue and command line use;
// sent with the issues so the backend keeps it.
inline constexpr std::string_view kBookStatusNeedsReview = "needs-review";
// Whether a book's backend status says it waits for the user's review: the
// status sent with its issues, or "failed", which a backend that sets its
// own status gives such a book.
bool bookStatusNeedsReview(std::string_view status);

// How page layout assembly went.
struct DoclingPageLayoutSummary {
    std::int64_t pagesAssembledByCodex = 0;
    std::int64_t pagesFailed = 0;
    std::int64_t pagesSkipped = 0;
    std::int64_t pagesReusedFromCache = 0;

    friend bool operator==(const DoclingPageLayoutSummary&, const DoclingPageLayoutSummary&) = default;
    static DoclingPageLayoutSummary fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// What an import or reprocessing run returns to the queue worker.
struct ProcessingOutcome {
    std::string bookId;
    std::vector<ProcessingIssue> issues;
    bool doclingDocumentAvailable = false;
    std::optional<DoclingPageLayoutSummary> pageLayout; // absent when that stage didn't run
    // False when the copy of the source kept on this computer could not be
    // written (a full disk): the book is complete, the reader downloads it.
    bool sourceCopyStored = true;

    friend bool operator==(const ProcessingOutcome&, const ProcessingOutcome&) = default;
};

// A cancelled import could not delete the book it had already created.
class ImportCancellationCleanupError : public Error {
public:
    ImportCancellationCleanupError(std::string bookId, std::string detail);
    const std::string& bookId() const noexcept { return bookId_; }
    // The deletion error's description; not part of this error's description.
    const std::string& detail() const noexcept { return detail_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    std::string bookId_;
    std::string detail_;
};

// An import could not report its failure to the backend service after it had
// created the book. Carries the book's identifier so the caller can still
// reach the book it now owns (to retry or delete it instead of importing a
// second copy); the reporting call's error is the underlying error and gives
// this error its description.
class ImportFailureReportError : public Error {
public:
    ImportFailureReportError(std::string bookId, std::shared_ptr<const Error> reportingError);
    const std::string& bookId() const noexcept { return bookId_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    std::string bookId_;
};

// The embedding model of a book's text chunks.
struct ChunkEmbeddingRecord {
    std::string model;
    std::int64_t dimension = 0;

    friend bool operator==(const ChunkEmbeddingRecord&, const ChunkEmbeddingRecord&) = default;
};

// The files of one local Docling conversion and their work folder.
struct LocalDoclingConversion {
    std::filesystem::path baseDocumentURL;
    std::filesystem::path metadataURL;
    std::filesystem::path temporaryDirectory;

    // Removes the work folder; a failure is ignored.
    void removeTemporaryDirectory() const noexcept;
    friend bool operator==(const LocalDoclingConversion&, const LocalDoclingConversion&) = default;
};

// One complete, enriched DoclingDocument ready for upload and caching. It
// owns nothing on disk by itself: its holder removes the work folders.
struct LocalDoclingBundle {
    std::filesystem::path baseDocumentURL;
    std::filesystem::path enrichmentURL;     // "enrichment.json"
    std::filesystem::path documentURL;       // "document.json"
    std::string pipeline;                    // the pipeline record JSON, in memory
    std::filesystem::path analyticsRootURL;  // "analytics-root.ndjson"
    std::filesystem::path analyticsPagesURL; // "analytics-pages.ndjson"
    std::string schemaName;
    std::string schemaVersion;
    std::vector<std::filesystem::path> temporaryDirectories;
    std::optional<ChunkEmbeddingRecord> chunkEmbedding;

    // Removes each work folder in order; one that can't be removed is passed
    // over and the next is tried.
    void removeTemporaryDirectories() const noexcept;
    friend bool operator==(const LocalDoclingBundle&, const LocalDoclingBundle&) = default;
};

} // namespace tomelet

template <>
struct std::hash<tomelet::ProcessingIssue> {
    std::size_t operator()(const tomelet::ProcessingIssue& i) const noexcept { return i.hash(); }
};
