/*
 * Works out which files and folders hold the account's data and deletes them. The list is built
 * afresh on each call from the support and cache directories plus whatever the offline root
 * contains at that moment. The full clean-up empties the shared caches first, then deletes the
 * files, and drops the covers in memory last.
 */
#include "account/account_local_data.h"

#include "diagnostics/storage_folders.h"
#include "embeddings/docling_document_cache.h"
#include "offline/cover_image_cache.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/storage_paths.h"

#include <algorithm>
#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kActivityLogFolder = "ActivityLog";

} // namespace

std::vector<fs::path> accountDataPaths(const Environment& env) {
    auto support = storage::applicationSupportDirectory(env);
    auto caches = storage::cachesDirectory(env);
    std::vector<fs::path> paths{offlineBooksDirectory("SourcePDF", env), offlineBooksDirectory("DoclingDocument", env),
                                caches / "SearchablePDF"};
    // Every other store under OfflineBooks, also those this build doesn't know by name.
    auto offlineRoot = offlineBooksDirectory(kActivityLogFolder, env).parent_path();
    std::vector<fs::path> others;
    std::error_code ec;
    // A missing or unreadable root sets ec, which ends the loop without an exception; the fixed
    // paths are still returned.
    for (fs::directory_iterator it(offlineRoot, ec), end; !ec && it != end; it.increment(ec)) {
        auto path = it->path();
        if (path.filename() == kActivityLogFolder) continue;
        // The root also contains folders already listed above, which would otherwise appear twice.
        if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
        others.push_back(path);
    }
    // Directory iteration has no defined order, so sorting keeps the removal order repeatable.
    std::sort(others.begin(), others.end());
    paths.insert(paths.end(), others.begin(), others.end());
    for (const char* name : {"Annotations", "reading-positions.json", "reading-positions.json.deleted", "ImportQueue",
                             "ImportInbox", "ImportSources"})
        paths.push_back(support / name);
    paths.push_back(caches / "PageLayouts");
    return paths;
}

void removeAccountDataFiles(const Environment& env) {
    for (const auto& path : accountDataPaths(env)) {
        // Each path gets its own error code, so one failure doesn't stop the rest. For remove_all
        // a path that doesn't exist is no error.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
}

void removeAccountLocalData() {
    SourcePDFCache::shared().removeAll();
    try {
        DoclingDocumentCache::shared().removeAll();
    } catch (...) {
        // Its folder goes with the files below in any case.
    }
    removeAccountDataFiles();
    CoverImageCache::shared().forgetMemory();
}

} // namespace tomelet
