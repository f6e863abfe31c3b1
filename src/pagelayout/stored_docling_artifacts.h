// The stored base document and enrichment of a book, downloaded for a run
// that rebuilds its DoclingDocument: the base moved into the run's work
// folder as "base.json", the enrichment read where the download put it. The
// work folder, the downloaded enrichment and the bundle's work folders go
// when the object does, whichever way the run leaves.
#pragma once

#include "model/docling_rematerialization_api.h"
#include "model/processing_results.h"
#include "platform/core/files.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tomelet::pagelayout {

class StoredDoclingArtifacts {
public:
    // Makes the work folder "Tomelet-<purpose>-<UUID>", then downloads the
    // base and the enrichment, in that order. Throws the first failure after
    // removing what was made.
    StoredDoclingArtifacts(DoclingRematerializationAPI& api, const std::string& bookId, std::string_view purpose,
                           std::stop_token stop = {});
    ~StoredDoclingArtifacts();
    StoredDoclingArtifacts(const StoredDoclingArtifacts&) = delete;
    StoredDoclingArtifacts& operator=(const StoredDoclingArtifacts&) = delete;

    const std::filesystem::path& workFolder() const { return workFolder_.path(); }
    // "base.json" in the work folder.
    std::filesystem::path baseDocument() const { return workFolder_.path() / "base.json"; }
    const std::string& enrichment() const { return enrichment_; }

    // Hands over a materialised bundle whose work folders are removed with
    // this object.
    const LocalDoclingBundle& keep(LocalDoclingBundle bundle);

private:
    files::WorkFolder workFolder_;
    std::filesystem::path enrichmentFile_;
    std::string enrichment_;
    std::optional<LocalDoclingBundle> bundle_;
};

} // namespace tomelet::pagelayout
