// CoverImageCache: the cover images fetched from the backend, kept in memory
// for the whole run and on disk in OfflineBooks/CoverImage so later displays
// (also offline) need no request. Files are named by the SHA-256 of the key
// with ".webp" and hold the bytes exactly as the backend sent them.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// Thread-safe; its operations run one at a time.
class CoverImageCache {
public:
    // `root` absent: the CoverImage folder of the offline books. Creates nothing.
    explicit CoverImageCache(std::optional<std::filesystem::path> root = std::nullopt);
    static CoverImageCache& shared();

    const std::filesystem::path& rootURL() const { return root_; }
    // <root>/<sha256Hex(key)>.webp
    std::filesystem::path fileFor(std::string_view key) const;

    // The image for `key` from memory, else from disk (then kept in memory).
    // A file that is not a decodable image is deleted. Never fails.
    std::optional<std::string> data(const std::string& key);
    // Keeps decodable image bytes in memory and on disk (atomically). Throws
    // TomeletError::invalidResponse for bytes that are not an image, or the
    // FileError of creating the folder or writing the file.
    void store(const std::string& bytes, const std::string& key);
    // Drops what is held in memory (the files stay).
    void forgetMemory();

private:
    std::filesystem::path root_;
    std::mutex mutex_;
    std::map<std::string, std::string> memory_;
};

} // namespace tomelet
