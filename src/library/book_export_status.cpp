/*
 * Rates an export by comparing the document digest recorded in its manifest with the current one,
 * and gives the Japanese label for the result.
 */
#include "library/book_export_status.h"

#include <algorithm>

namespace tomelet {

BookExportStatus bookExportStatus(const std::vector<BookExportManifest>& manifests, BookExportFormat format,
                                  const std::optional<std::string>& currentDocumentSha256) {
    auto found = std::find_if(manifests.begin(), manifests.end(),
                              [&](const BookExportManifest& manifest) { return manifest.format == format; });
    if (found == manifests.end()) return BookExportStatus::missing;
    // Without a current digest nothing shows that the export is outdated, so it isn't reported as
    // stale.
    if (!currentDocumentSha256 || *currentDocumentSha256 == found->sourceDocumentSha256)
        return BookExportStatus::current;
    return BookExportStatus::stale;
}

std::string label(BookExportStatus status) {
    switch (status) {
    case BookExportStatus::missing: return "未生成";
    case BookExportStatus::current: return "生成済み";
    case BookExportStatus::stale: return "更新が必要";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

} // namespace tomelet
