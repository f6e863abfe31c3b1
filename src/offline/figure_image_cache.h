// FigureImageCache: the stored images of figures, downloaded once and then
// served from disk as "<root>/<book>/<figure>/<sha256>.webp", where book and
// figure are the identifiers in unpadded base64url (so no identifier can
// reach outside its folder) and the digest is the one the figure record
// names. A book's images go all at once, whenever its figures change.
//
// Thread-safe. A download runs outside the lock: two callers for one missing
// image both download, and both get the one image that ends up stored.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

class FigureImageCache {
public:
    // Produces the figure's current image as a file outside the cache (the
    // cache removes it), or throws.
    using Download = std::function<std::filesystem::path()>;

    // Without a root, the "FigureImages" folder of the offline books folder.
    // Creates nothing.
    explicit FigureImageCache(std::optional<std::filesystem::path> root = std::nullopt);
    static FigureImageCache& shared();

    const std::filesystem::path& rootURL() const { return root_; }

    // The stored image's file, downloading it first when there is none. The
    // digest must be 64 hexadecimal digits (any case), else
    // TomeletError::invalidResponse before anything is downloaded or
    // written. Throws the download's error (nothing written) or the file
    // system's.
    std::filesystem::path imageData(std::string_view bookId, std::string_view figureId, std::string_view sha256,
                                    const Download& download);
    // Removes every stored image of the book; never fails.
    void removeImages(std::string_view bookId) noexcept;

private:
    static std::string pathComponent(std::string_view identifier);
    std::filesystem::path bookFolder(std::string_view bookId) const;

    std::filesystem::path root_;
    std::mutex mutex_;
};

} // namespace tomelet
