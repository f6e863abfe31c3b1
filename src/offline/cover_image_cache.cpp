#include "offline/cover_image_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "platform/image/image_decoding.h"

#include <mutex>

namespace tomelet {

namespace fs = std::filesystem;

CoverImageCache::CoverImageCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory("CoverImage")) {}

CoverImageCache& CoverImageCache::shared() {
    static CoverImageCache cache;
    return cache;
}

fs::path CoverImageCache::fileFor(std::string_view key) const { return root_ / (crypto::sha256Hex(key) + ".webp"); }

// The image library is called outside the cache's lock: it takes glib's own
// locks, and holding ours across it would order the two locks both ways.
std::optional<std::string> CoverImageCache::data(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = memory_.find(key); it != memory_.end()) return it->second;
    }
    auto file = fileFor(key);
    std::optional<std::string> bytes;
    try {
        bytes = files::readFile(file);
    } catch (const Error&) {
    }
    bool decodable = bytes && image::isDecodableImage(*bytes);
    std::lock_guard lock(mutex_);
    // A store that ran meanwhile wins: its bytes are checked and its file is
    // the one on disk now.
    if (auto it = memory_.find(key); it != memory_.end()) return it->second;
    if (decodable) {
        memory_[key] = *bytes;
        return bytes;
    }
    files::removeQuietly(file);
    return std::nullopt;
}

void CoverImageCache::store(const std::string& bytes, const std::string& key) {
    if (!image::isDecodableImage(bytes)) throw TomeletError::invalidResponse();
    std::lock_guard lock(mutex_);
    createDirectoryExcludedFromBackup(root_);
    files::writeFileAtomically(fileFor(key), bytes);
    memory_[key] = bytes;
}

void CoverImageCache::forgetMemory() {
    std::lock_guard lock(mutex_);
    memory_.clear();
}

} // namespace tomelet
