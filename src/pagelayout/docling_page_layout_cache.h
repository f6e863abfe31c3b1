// Validated page layouts kept on disk, one JSON file per page and key, so a
// rerun over an unchanged page costs no model call. A regenerable cache: any
// entry may vanish, and anything unreadable is simply a miss.
#pragma once

#include "model/json_codec.h"
#include "model/page_layout_records.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tomelet::pagelayout {

// Everything a page layout depends on; a layout is reused only while all nine
// fields are unchanged.
struct DoclingPageLayoutCacheKey {
    std::string bookId;
    std::int64_t page = 0;
    std::string pageImageSha256;
    std::string appleLinesSha256;
    std::string baseDocumentSha256;
    std::string promptVersion;
    std::string model;
    std::string reasoningEffort;
    std::int64_t imageLongEdge = 0;

    // The nine fields as text joined by line feeds, SHA-256, lowercase hex.
    std::string digest() const;

    friend bool operator==(const DoclingPageLayoutCacheKey&, const DoclingPageLayoutCacheKey&) = default;
    static DoclingPageLayoutCacheKey fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// Safe from several threads; separate processes may share the folder, since
// every write replaces a file atomically.
class DoclingPageLayoutCache {
public:
    explicit DoclingPageLayoutCache(std::filesystem::path root);

    // The process-wide cache under the application's caches folder
    // (…/Tomelet/PageLayouts). Nothing is created before the first store.
    static DoclingPageLayoutCache& shared();

    const std::filesystem::path& root() const { return root_; }
    // root/<bookId> for identifiers of ASCII letters, digits and "-" only;
    // root/<SHA-256 hex of the identifier> for any other (the empty one too).
    std::filesystem::path bookDirectory(const std::string& bookId) const;
    // bookDirectory/p<page, 5 digits at least>-<first 32 hex of the key digest>.json
    std::filesystem::path fileURL(const DoclingPageLayoutCacheKey& key) const;

    // The stored record when the file decodes and its stored key equals `key`
    // in every field; nothing otherwise. Never throws, never deletes.
    std::optional<DoclingPageLayoutRecord> cachedRecord(const DoclingPageLayoutCacheKey& key) const;
    // Writes {"key":…,"record":…} (compact, keys sorted, "/" unescaped)
    // atomically over any file of the same name. Throws the file or encoding
    // error.
    void store(const DoclingPageLayoutRecord& record, const DoclingPageLayoutCacheKey& key);
    // Removes the book's folder with its entries; never fails.
    void removeBook(const std::string& bookId);

private:
    std::filesystem::path root_;
    mutable std::mutex mutex_;
};

} // namespace tomelet::pagelayout
