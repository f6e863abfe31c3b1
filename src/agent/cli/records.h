// The result records the commands print. JSON keys equal the field names,
// absent optionals are left out (never null), job identifiers print as
// upper-case UUID text and points in time as whole-second UTC ISO 8601.
#pragma once

#include "agent/readmodel/agent_library.h"
#include "model/json_codec.h"
#include "model/processing_results.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::TomeletAgentCLI {

// A job identifier in its printed form: upper-case 8-4-4-4-12 text.
std::string jobIdText(std::string_view uuid);

struct LibraryRow {
    std::string id{};
    std::string title{};
    std::int64_t pageCount = 0;
    std::string status{};
    TomeletAgentAvailabilityStatus availabilityStatus = TomeletAgentAvailabilityStatus::remoteOnly;
    bool isLocal = false;
    bool doclingCached = false;
    std::optional<std::string> documentSha256{};
    TomeletAgentCapabilities capabilities{};
    std::vector<std::string> recoveryActions{};
    json::Json toJSON() const;
};

struct DeletedBook {
    std::string id{};
    std::string title{};
    bool deleted = false;
    std::vector<std::string> removedQueueJobIds{};
    json::Json toJSON() const;
};

struct PrunedQueue {
    std::vector<std::string> removedJobIds;
    std::int64_t remainingItems = 0;
    json::Json toJSON() const;
};

struct RetriedQueueItem {
    std::string jobId;  // UUID, printed upper case
    std::string state;
    std::int64_t revision = 0;
    json::Json toJSON() const;
};

struct ImportSubmission {
    std::string jobId;  // UUID, printed upper case
    std::string status;
    json::Json toJSON() const;
};

struct SharedPaths {
    std::string importQueue;
    std::string importSources;
    std::string importInbox;
    std::string activityLog;
    std::string sourcePDFs;
    std::string doclingDocuments;
    std::string figureImages;
    std::string bookExports;
    json::Json toJSON() const;
};

struct DeliveryManifest {
    std::string bookId;
    std::string title;
    std::int64_t pageCount = 0;
    std::string documentSha256;
    std::vector<json::Json> figures;  // each a figure record of the read model
    json::Json toJSON() const;
};

struct DoctorResult {
    std::string executable{};
    std::optional<std::string> bundleIdentifier{};
    std::string authenticationMode{};
    std::int64_t localBooks = 0;
    bool remoteReachable = false;
    std::optional<std::string> codexExecutable{};
    std::optional<std::string> codexVersion{};
    std::optional<std::string> codexIssue{};
    json::Json toJSON() const;
};

struct BookRegenerationResult {
    std::string bookId{};
    std::string title{};
    std::string status{};  // "completed", "needs-review" or "failed"
    bool doclingDocumentSaved = false;
    std::vector<std::string> issues{};
    double seconds = 0;
    std::optional<DoclingPageLayoutSummary> pageLayout{};
    std::optional<std::string> outputDirectory{};
    std::optional<std::string> command{};
    std::optional<SystemTime> finishedAt{};

    // Read back from the results journal; a missing required key fails.
    static BookRegenerationResult fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct BookRegenerationSummary {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t needsReview = 0;
    std::int64_t failed = 0;
    std::int64_t pagesAssembledByCodex = 0;
    std::int64_t pagesFailedPageLayout = 0;
    std::vector<BookRegenerationResult> books;
    bool stopped = false;
    std::vector<std::string> remainingBookIds;
    json::Json toJSON() const;
};

} // namespace tomelet::TomeletAgentCLI
