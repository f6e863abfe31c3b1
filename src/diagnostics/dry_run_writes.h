// What a dry run of the pipeline would have written to the backend service,
// as the dry-run recorder gathers it and "metadata.json" shows it.
#pragma once

#include "model/book_metadata_update.h"
#include "model/json_codec.h"
#include "model/processing_results.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct DryRunIngestionWrites {
    // The last bibliographic update the pipeline tried to save.
    std::optional<BookMetadataUpdate> metadataUpdate{};
    // The last reading layout: "bindingDirection" and "primaryWritingMode"
    // with their raw values.
    std::optional<std::map<std::string, std::string>> readingLayout{};
    // The last list of issues the pipeline tried to report.
    std::vector<ProcessingIssue> reportedIssues{};
    std::optional<std::int64_t> completedPageCount{};
    // Page images of the last page upload.
    std::int64_t pageImages = 0;
    // Figure id -> name of its copied image file in the "figures" folder.
    std::map<std::string, std::string> figureImages{};
    // True once every file of the Docling bundle was written.
    bool bundleWritten = false;
    // The write operations called, one entry per call, in call order.
    std::vector<std::string> skippedCalls{};

    friend bool operator==(const DryRunIngestionWrites&, const DryRunIngestionWrites&) = default;
    static DryRunIngestionWrites fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
