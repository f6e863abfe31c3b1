#include "agent/regeneration/dry_run_bundle_files.h"

#include "platform/core/files.h"

#include <utility>

namespace tomelet {

namespace fs = std::filesystem;

void copyBundleDocuments(const LocalDoclingBundle& bundle, const fs::path& folder) {
    const std::pair<const fs::path*, const char*> copies[] = {
        {&bundle.baseDocumentURL, "base.json"}, {&bundle.enrichmentURL, "enrichment.json"},
        {&bundle.documentURL, "document.json"}};
    for (const auto& [from, name] : copies) {
        // Written beside and renamed over: a copy cut short (a full disk)
        // leaves the earlier file whole, never a truncated document.
        files::writeFileAtomically(folder / name, files::readFile(*from), fs::perms(0600));
    }
}

} // namespace tomelet
