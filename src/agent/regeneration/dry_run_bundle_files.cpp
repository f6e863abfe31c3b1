#include "agent/regeneration/dry_run_bundle_files.h"

#include "platform/core/error.h"

#include <utility>

namespace tomelet {

namespace fs = std::filesystem;

void copyBundleDocuments(const LocalDoclingBundle& bundle, const fs::path& folder) {
    const std::pair<const fs::path*, const char*> copies[] = {
        {&bundle.baseDocumentURL, "base.json"}, {&bundle.enrichmentURL, "enrichment.json"},
        {&bundle.documentURL, "document.json"}};
    for (const auto& [from, name] : copies) {
        const fs::path to = folder / name;
        std::error_code ignored;
        fs::remove(to, ignored);
        std::error_code ec;
        fs::copy_file(*from, to, ec);
        if (ec) throw FileError::fromErrno(ec.value(), to.string(), true);
    }
}

} // namespace tomelet
