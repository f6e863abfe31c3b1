/*
 * Turns command results into JSON objects, and reads one of them back. Each toJSON names its keys
 * by hand and shares no state with the others, so a new field stays out of the output until it is
 * added there. BookRegenerationResult goes both ways: its fromJSON and toJSON have to agree on
 * keys and types, or a result written by one can't be read by the other.
 */
#include "agent/cli/records.h"

#include "model/json_writer.h"

namespace tomelet::TomeletAgentCLI {

// Changes a copy, and in it ASCII letters only, whatever the locale. The text isn't checked to be
// a UUID; digits, hyphens and other characters pass through.
std::string jobIdText(std::string_view uuid) {
    std::string out(uuid);
    for (char& c : out) {
        // 'f' lies 5 past 'a', so it becomes 'F', 5 past 'A'.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The availability goes out as the enum's raw value in text form, so changing a raw value changes
// the printed record.
json::Json LibraryRow::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("title", title)
        .set("pageCount", pageCount)
        .set("status", status)
        .set("availabilityStatus", std::string(json::rawValue(availabilityStatus)))
        .set("isLocal", isLocal)
        .set("doclingCached", doclingCached)
        .set("documentSha256", documentSha256)
        .set("capabilities", capabilities)
        .set("recoveryActions", recoveryActions)
        .result();
}

json::Json DeletedBook::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("title", title)
        .set("deleted", deleted)
        .set("removedQueueJobIds", removedQueueJobIds)
        .result();
}

json::Json PrunedQueue::toJSON() const {
    return json::ObjectWriter().set("removedJobIds", removedJobIds).set("remainingItems", remainingItems).result();
}

// Upper-casing happens on output only; the field keeps the spelling it was given.
json::Json RetriedQueueItem::toJSON() const {
    return json::ObjectWriter().set("jobId", jobIdText(jobId)).set("state", state).set("revision", revision).result();
}

json::Json ImportSubmission::toJSON() const {
    return json::ObjectWriter().set("jobId", jobIdText(jobId)).set("status", status).result();
}

json::Json SharedPaths::toJSON() const {
    return json::ObjectWriter()
        .set("importQueue", importQueue)
        .set("importSources", importSources)
        .set("importInbox", importInbox)
        .set("activityLog", activityLog)
        .set("sourcePDFs", sourcePDFs)
        .set("doclingDocuments", doclingDocuments)
        .set("figureImages", figureImages)
        .set("bookExports", bookExports)
        .result();
}

json::Json DeliveryManifest::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("title", title)
        .set("pageCount", pageCount)
        .set("documentSha256", documentSha256)
        .set("figures", figures)
        .result();
}

json::Json DoctorResult::toJSON() const {
    return json::ObjectWriter()
        .set("executable", executable)
        .set("bundleIdentifier", bundleIdentifier)
        .set("authenticationMode", authenticationMode)
        .set("localBooks", localBooks)
        .set("remoteReachable", remoteReachable)
        .set("codexExecutable", codexExecutable)
        .set("codexVersion", codexVersion)
        .set("codexIssue", codexIssue)
        .result();
}

// The status is taken as any string, not checked against the known three. An issues list must be
// present even when there is nothing to report.
BookRegenerationResult BookRegenerationResult::fromJSON(const json::Reader& r) {
    r.requireObject();
    BookRegenerationResult result;
    result.bookId = r.required<std::string>("bookId");
    result.title = r.required<std::string>("title");
    result.status = r.required<std::string>("status");
    result.doclingDocumentSaved = r.required<bool>("doclingDocumentSaved");
    result.issues = r.required<std::vector<std::string>>("issues");
    result.seconds = r.required<double>("seconds");
    result.pageLayout = r.optional<DoclingPageLayoutSummary>("pageLayout");
    result.outputDirectory = r.optional<std::string>("outputDirectory");
    result.command = r.optional<std::string>("command");
    // A result without the key is accepted and leaves finishedAt empty; a key whose text doesn't
    // parse fails the whole read.
    if (auto text = r.optional<std::string>("finishedAt")) {
        auto time = parseISO8601(*text);
        // Failing through the member reader ties the error to this key, not to the object around
        // it.
        if (!time) r.member("finishedAt").fail(json::DecodingError::Kind::dataCorrupted, "not an ISO 8601 date");
        result.finishedAt = *time;
    }
    return result;
}

// The time becomes optional text first, so an unfinished result has no finishedAt key. Fractions
// of a second don't survive writing and reading back.
json::Json BookRegenerationResult::toJSON() const {
    std::optional<std::string> finished;
    if (finishedAt) finished = iso8601(*finishedAt);
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("title", title)
        .set("status", status)
        .set("doclingDocumentSaved", doclingDocumentSaved)
        .set("issues", issues)
        .set("seconds", seconds)
        .set("pageLayout", pageLayout)
        .set("outputDirectory", outputDirectory)
        .set("command", command)
        .set("finishedAt", finished)
        .result();
}

// The counts are written as stored, not worked out from books, so the code filling the summary has
// to keep them in step.
json::Json BookRegenerationSummary::toJSON() const {
    return json::ObjectWriter()
        .set("total", total)
        .set("completed", completed)
        .set("needsReview", needsReview)
        .set("failed", failed)
        .set("pagesAssembledByCodex", pagesAssembledByCodex)
        .set("pagesFailedPageLayout", pagesFailedPageLayout)
        .set("books", books)
        .set("stopped", stopped)
        .set("remainingBookIds", remainingBookIds)
        .result();
}

} // namespace tomelet::TomeletAgentCLI
