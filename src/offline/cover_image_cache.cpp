#include "offline/cover_image_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

bool startImageLibrary() {
    static const bool started = [] {
        // Quiet: a refused image is an answer here, not a warning.
        setenv("VIPS_WARNING", "0", 0);
        return vips_init("tomelet") == 0;
    }();
    return started;
}

// libvips keeps one error buffer for the whole process, and a small image's
// read error shows only there; checks run one at a time so one check neither
// clears nor reads another's error.
std::mutex imageLibraryErrorMutex;

} // namespace

bool isDecodableImage(std::string_view bytes) {
    if (bytes.empty() || !startImageLibrary()) return false;
    std::lock_guard lock(imageLibraryErrorMutex);
    vips_error_clear();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    if (!image) {
        vips_error_clear();
        return false;
    }
    // The header alone says nothing about a truncated body: decode every
    // pixel. A small image is decoded with its header, and its read error is
    // only recorded in the error buffer, so that counts as a refusal too.
    double average = 0;
    bool decoded = vips_avg(image, &average, nullptr) == 0 && *vips_error_buffer() == '\0';
    g_object_unref(image);
    vips_error_clear();
    return decoded;
}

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
    bool decodable = bytes && isDecodableImage(*bytes);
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
    if (!isDecodableImage(bytes)) throw TomeletError::invalidResponse();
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
