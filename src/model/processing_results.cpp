/*
 * Converts issues and layout counts to and from JSON, picks the stored issues out of a book's
 * metadata, and implements the two import errors and the removal of work folders. Decoding a
 * single issue is strict, while reading a book's list is lenient and passes over damaged elements.
 * Both errors keep the book's id, and they can be cloned and rethrown without losing their type.
 * Folder removal reports nothing to its caller.
 */
#include "model/processing_results.h"

#include "platform/core/files.h"
#include "platform/core/localization.h"

namespace tomelet {

ProcessingIssue ProcessingIssue::fromJSON(const json::Reader& r) {
    ProcessingIssue v;
    v.id = r.required<std::string>("id");
    v.stage = r.required<std::string>("stage");
    v.stageLabel = r.required<std::string>("stageLabel");
    v.target = r.required<std::string>("target");
    v.message = r.required<std::string>("message");
    v.canRetry = r.required<bool>("canRetry");
    v.canExclude = r.required<bool>("canExclude");
    v.occurredAt = r.required<std::string>("occurredAt");
    return v;
}

json::Json ProcessingIssue::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("stage", stage)
        .set("stageLabel", stageLabel)
        .set("target", target)
        .set("message", message)
        .set("canRetry", canRetry)
        .set("canExclude", canExclude)
        .set("occurredAt", occurredAt)
        .result();
}

// Exact, case-sensitive comparison with two words; a new status that calls for review has to be
// added here.
bool bookStatusNeedsReview(std::string_view status) { return status == kBookStatusNeedsReview || status == "failed"; }

std::vector<ProcessingIssue> processingIssues(const Book& book) {
    std::vector<ProcessingIssue> issues;
    auto entry = book.metadata.find("processingIssues");
    // Absent and wrongly typed entries are treated alike, so callers see an empty list and need no
    // check of their own.
    if (entry == book.metadata.end() || !entry->second.array()) return issues;
    for (const auto& element : *entry->second.array()) {
        if (!element.object()) continue;
        json::Json object = element.toJSON();
        // The try sits inside the loop so that one bad element ends its own turn and not the whole
        // reading. Only decoding errors are caught; any other exception still leaves the function.
        try {
            issues.push_back(json::decode<ProcessingIssue>(object));
        } catch (const json::DecodingError&) {
            // A damaged entry is dropped on its own; the others still show.
        }
    }
    return issues;
}

DoclingPageLayoutSummary DoclingPageLayoutSummary::fromJSON(const json::Reader& r) {
    DoclingPageLayoutSummary v;
    v.pagesAssembledByCodex = r.required<std::int64_t>("pagesAssembledByCodex");
    v.pagesFailed = r.required<std::int64_t>("pagesFailed");
    v.pagesSkipped = r.required<std::int64_t>("pagesSkipped");
    v.pagesReusedFromCache = r.required<std::int64_t>("pagesReusedFromCache");
    return v;
}

json::Json DoclingPageLayoutSummary::toJSON() const {
    return json::ObjectWriter()
        .set("pagesAssembledByCodex", pagesAssembledByCodex)
        .set("pagesFailed", pagesFailed)
        .set("pagesSkipped", pagesSkipped)
        .set("pagesReusedFromCache", pagesReusedFromCache)
        .result();
}

// The user sees the fixed text; the cause of the failed deletion is kept apart in detail_ and has
// to be read from there.
ImportCancellationCleanupError::ImportCancellationCleanupError(std::string bookId, std::string detail)
    : Error("ImportCancellationCleanupError", "Tomelet.ImportCancellationCleanupError", 1,
            localized("中止した書籍データを削除できませんでした。もう一度お試しください。")),
      bookId_(std::move(bookId)),
      detail_(std::move(detail)) {}

// Copies the full derived object, so the book id and the detail survive when the error is held
// through a base pointer.
std::shared_ptr<const Error> ImportCancellationCleanupError::clone() const {
    return std::make_shared<ImportCancellationCleanupError>(*this);
}

// Throws with the concrete type, so a handler for this class matches even when the caller holds
// just an Error.
void ImportCancellationCleanupError::rethrow() const { throw *this; }

// The reporting error is read for the description and also passed on as the underlying error, so
// it isn't moved. A null pointer gives an empty description.
ImportFailureReportError::ImportFailureReportError(std::string bookId, std::shared_ptr<const Error> reportingError)
    : Error("ImportFailureReportError", "Tomelet.ImportFailureReportError", 1,
            reportingError ? reportingError->description() : std::string(), reportingError),
      bookId_(std::move(bookId)) {}

std::shared_ptr<const Error> ImportFailureReportError::clone() const {
    return std::make_shared<ImportFailureReportError>(*this);
}

void ImportFailureReportError::rethrow() const { throw *this; }

// The path stays set afterwards, so it must not be taken as a sign that the folder still exists.
void LocalDoclingConversion::removeTemporaryDirectory() const noexcept { files::removeQuietly(temporaryDirectory); }

void LocalDoclingBundle::removeTemporaryDirectories() const noexcept {
    for (const auto& folder : temporaryDirectories) files::removeQuietly(folder);
}

} // namespace tomelet
