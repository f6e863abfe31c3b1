#include "pagelayout/stored_docling_artifacts.h"

#include "platform/core/error.h"

namespace tomelet::pagelayout {

namespace fs = std::filesystem;

void moveDownloadedFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw FileError::fromErrno(ec.value(), to.string(), true);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw FileError::fromErrno(ec.value(), to.string(), true);
    files::removeQuietly(from);
}

StoredDoclingArtifacts::StoredDoclingArtifacts(DoclingRematerializationAPI& api, const std::string& bookId,
                                               std::string_view purpose, std::stop_token stop)
    : workFolder_(purpose, "Tomelet-") {
    try {
        const fs::path base = api.downloadDoclingArtifact(bookId, DoclingArtifactKind::base, stop);
        try {
            moveDownloadedFile(base, baseDocument());
        } catch (...) {
            files::removeQuietly(base);
            throw;
        }
        enrichmentFile_ = api.downloadDoclingArtifact(bookId, DoclingArtifactKind::enrichment, stop);
        enrichment_ = files::readFile(enrichmentFile_);
    } catch (...) {
        if (!enrichmentFile_.empty()) files::removeQuietly(enrichmentFile_);
        throw;
    }
}

StoredDoclingArtifacts::~StoredDoclingArtifacts() {
    if (bundle_) bundle_->removeTemporaryDirectories();
    if (!enrichmentFile_.empty()) files::removeQuietly(enrichmentFile_);
}

const LocalDoclingBundle& StoredDoclingArtifacts::keep(LocalDoclingBundle bundle) {
    if (bundle_) bundle_->removeTemporaryDirectories();
    bundle_ = std::move(bundle);
    return *bundle_;
}

} // namespace tomelet::pagelayout
