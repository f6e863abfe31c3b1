/*
 * Converts the record of a dry run to and from JSON. Both directions use the same keys, so a key
 * renamed on one side has to be renamed on the other or stored records no longer read back. The
 * metadata update, reading layout and completed page count are optional, as a run may end before
 * those calls; the other values are required, even when empty, zero or false.
 */
#include "diagnostics/dry_run_writes.h"

namespace tomelet {

DryRunIngestionWrites DryRunIngestionWrites::fromJSON(const json::Reader& r) {
    DryRunIngestionWrites v;
    v.metadataUpdate = r.optional<BookMetadataUpdate>("metadataUpdate");
    v.readingLayout = r.optional<std::map<std::string, std::string>>("readingLayout");
    v.reportedIssues = r.required<std::vector<ProcessingIssue>>("reportedIssues");
    v.completedPageCount = r.optional<std::int64_t>("completedPageCount");
    v.pageImages = r.required<std::int64_t>("pageImages");
    v.figureImages = r.required<std::map<std::string, std::string>>("figureImages");
    v.bundleWritten = r.required<bool>("bundleWritten");
    v.skippedCalls = r.required<std::vector<std::string>>("skippedCalls");
    return v;
}

json::Json DryRunIngestionWrites::toJSON() const {
    return json::ObjectWriter()
        .set("metadataUpdate", metadataUpdate)
        .set("readingLayout", readingLayout)
        .set("reportedIssues", reportedIssues)
        .set("completedPageCount", completedPageCount)
        .set("pageImages", pageImages)
        .set("figureImages", figureImages)
        .set("bundleWritten", bundleWritten)
        .set("skippedCalls", skippedCalls)
        .result();
}

} // namespace tomelet
