#include "offline/figure_image_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/stale_temporary_files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

// The digest comes from a backend record and becomes a file name: only a
// plain digest may, so "../x" or a slash can't name a path elsewhere.
std::optional<std::string> imageFileName(std::string_view sha256) {
    std::string lower(sha256);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!crypto::isSHA256Hex(lower)) return std::nullopt;
    return lower + ".webp";
}

} // namespace

FigureImageCache::FigureImageCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory("FigureImages")) {}

FigureImageCache& FigureImageCache::shared() {
    static FigureImageCache cache;
    return cache;
}

std::string FigureImageCache::pathComponent(std::string_view identifier) {
    std::string encoded = crypto::base64(crypto::Bytes(identifier.begin(), identifier.end()));
    std::string out;
    out.reserve(encoded.size());
    for (char c : encoded) {
        if (c == '=') continue;
        out += c == '/' ? '_' : c == '+' ? '-' : c;
    }
    return out;
}

fs::path FigureImageCache::bookFolder(std::string_view bookId) const { return root_ / pathComponent(bookId); }

fs::path FigureImageCache::imageData(std::string_view bookId, std::string_view figureId, std::string_view sha256,
                                     const Download& download) {
    const auto name = imageFileName(sha256);
    if (!name) throw TomeletError::invalidResponse();
    const fs::path folder = bookFolder(bookId) / pathComponent(figureId);
    const fs::path image = folder / *name;
    {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        if (fs::exists(image, ec)) return image;
    }

    const fs::path downloaded = download();
    std::lock_guard lock(mutex_);
    const fs::path copy = folder / (text::lowercased(makeUUID()) + ".download");
    try {
        createDirectoryExcludedFromBackup(folder);
        // A copy a kill left before its link goes with this one's.
        files::sweepStaleTemporaryFiles(folder);
        std::error_code ec;
        fs::copy_file(downloaded, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) throw FileError::fromErrno(ec.value(), copy.string(), true);
        fs::permissions(copy, fs::perms(0600), ec);
        // A hard link puts the complete copy in place in one step and, unlike
        // a rename, refuses to replace a file: an image another lookup stored
        // meanwhile is the same image, and this call answers with it.
        if (::link(copy.c_str(), image.c_str()) != 0 && errno != EEXIST)
            throw FileError::fromErrno(errno, image.string(), true);
    } catch (...) {
        files::removeQuietly(copy);
        files::removeQuietly(downloaded);
        throw;
    }
    files::removeQuietly(copy);
    files::removeQuietly(downloaded);
    return image;
}

void FigureImageCache::removeImages(std::string_view bookId) noexcept {
    std::lock_guard lock(mutex_);
    files::removeQuietly(bookFolder(bookId));
}

} // namespace tomelet
