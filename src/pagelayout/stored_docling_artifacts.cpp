/*
 * Fetches both artifacts while constructing and ties their removal to the object's lifetime, the
 * catch blocks covering a construction that fails halfway.
 */
#include "pagelayout/stored_docling_artifacts.h"

namespace tomelet::pagelayout {

namespace fs = std::filesystem;

StoredDoclingArtifacts::StoredDoclingArtifacts(DoclingRematerializationAPI& api, const std::string& bookId,
                                               std::string_view purpose, std::stop_token stop)
    : workFolder_(purpose, "Tomelet-") {
    try {
        const fs::path base = api.downloadDoclingArtifact(bookId, DoclingArtifactKind::base, stop);
        try {
            files::moveFile(base, baseDocument());
        } catch (...) {
            // No member holds the downloaded path yet, so a failed move would otherwise leave the
            // file behind.
            files::removeQuietly(base);
            throw;
        }
        enrichmentFile_ = api.downloadDoclingArtifact(bookId, DoclingArtifactKind::enrichment, stop);
        enrichment_ = files::readFile(enrichmentFile_);
    } catch (...) {
        // The destructor doesn't run for a constructor that throws, so the enrichment is removed
        // here; workFolder_ is already built and is destroyed as a member.
        if (!enrichmentFile_.empty()) files::removeQuietly(enrichmentFile_);
        throw;
    }
}

StoredDoclingArtifacts::~StoredDoclingArtifacts() {
    if (bundle_) bundle_->removeTemporaryDirectories();
    if (!enrichmentFile_.empty()) files::removeQuietly(enrichmentFile_);
}

const LocalDoclingBundle& StoredDoclingArtifacts::keep(LocalDoclingBundle bundle) {
    // Replacing the bundle would lose track of the earlier one's folders, so they go first.
    if (bundle_) bundle_->removeTemporaryDirectories();
    bundle_ = std::move(bundle);
    return *bundle_;
}

} // namespace tomelet::pagelayout
