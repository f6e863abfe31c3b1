#include "offline/book_export_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/checked_file_note.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/stale_temporary_files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigestBlock = 4 * 1024 * 1024;
// An export is a user's book: its folder is private.
constexpr fs::perms kFolderMode = fs::perms(0700);
constexpr fs::perms kFileMode = fs::perms(0600);

std::string lowercasedASCII(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

void createBookFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) files::createDirectories(folder, kFolderMode);
    createDirectoryExcludedFromBackup(folder);
}

} // namespace

std::optional<std::string> fileSHA256Hex(const fs::path& file) noexcept {
    try {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in) return std::nullopt;
        crypto::Digest digest(crypto::Algorithm::sha256);
        std::vector<char> block(kDigestBlock);
        for (;;) {
            const std::size_t n = std::fread(block.data(), 1, block.size(), in);
            if (n > 0) digest.update(block.data(), n);
            if (n < block.size()) {
                const bool failed = std::ferror(in) != 0;
                std::fclose(in);
                if (failed) return std::nullopt;
                break;
            }
        }
        return crypto::hexString(digest.finish());
    } catch (...) {
        return std::nullopt;
    }
}

BookExportCache::BookExportCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory("BookExports")) {}

BookExportCache& BookExportCache::shared() {
    static BookExportCache cache;
    return cache;
}

// The book identifier never appears in a path, so no identifier can reach
// outside its own folder.
fs::path BookExportCache::bookDirectory(std::string_view bookId) const { return root_ / crypto::sha256Hex(bookId); }

fs::path BookExportCache::fileURL(std::string_view bookId, const BookExportManifest& manifest) const {
    return bookDirectory(bookId) / (lowercasedASCII(manifest.sha256) + "." + fileExtension(manifest.format));
}

std::string BookExportCache::currentManifestName(BookExportFormat format) {
    return "current-" + std::string(json::rawValue(format)) + ".json";
}

bool BookExportCache::namesExportFile(std::string_view sha256) noexcept {
    return crypto::isSHA256Hex(sha256);
}

std::string BookExportCache::memoryKey(std::string_view bookId, BookExportFormat format) {
    return std::string(bookId) + "|" + std::string(json::rawValue(format));
}

std::optional<CachedBookExport> BookExportCache::cachedExport(const std::string& bookId,
                                                              const BookExportManifest& manifest) noexcept {
    std::lock_guard lock(mutex_);
    return cachedExportLocked(bookId, manifest);
}

std::optional<CachedBookExport> BookExportCache::cachedExportLocked(const std::string& bookId,
                                                                    const BookExportManifest& manifest) noexcept {
    // The digest comes from the backend or from a manifest file on disk; one
    // that isn't a plain digest names no export, and no file is touched for
    // it (removing "../../x" would delete a file outside the cache).
    if (!namesExportFile(manifest.sha256)) return std::nullopt;
    const fs::path file = fileURL(bookId, manifest);
    const std::string digest = lowercasedASCII(manifest.sha256);
    // Read once and checked as read: hashing the file apart read it twice,
    // through a 4 MiB block whose first touch cost a short command more than
    // the hash.
    try {
        const auto before = files::fileStamp(file);
        std::string data = files::readFile(file);
        const auto after = files::fileStamp(file);
        const bool unchanged = before && after && *before == *after;
        // The version of the file that was checked when it was stored or
        // first read, unchanged since: hashing and validating a whole book's
        // export again on every read made a command that prints it cost
        // several times a plain copy of the file.
        if (unchanged && files::noteSaysChecked(file, digest, *after))
            return CachedBookExport{manifest, std::move(data), true};
        if (crypto::sha256Hex(data) == digest) {
            const bool text = text::isValidUTF8(data);
            if (unchanged && text) files::noteChecked(file, digest, *after);
            return CachedBookExport{manifest, std::move(data), text};
        }
    } catch (...) {
    }
    // A damaged or vanished copy: its first lookup removes it.
    files::removeQuietly(file);
    files::removeQuietly(files::checkedNoteFile(file));
    return std::nullopt;
}

void BookExportCache::writeCurrentManifest(const BookExportManifest& manifest, const std::string& bookId) {
    std::lock_guard lock(mutex_);
    writeCurrentManifestLocked(manifest, bookId);
}

void BookExportCache::writeCurrentManifestLocked(const BookExportManifest& manifest, const std::string& bookId) {
    const fs::path folder = bookDirectory(bookId);
    createBookFolder(folder);
    const std::string bytes = json::write(manifest.toJSON());
    files::writeFileAtomically(folder / currentManifestName(manifest.format), bytes, kFileMode);
}

void BookExportCache::removeSupersededExports(const std::string& bookId, const BookExportManifest& manifest) noexcept {
    std::lock_guard lock(mutex_);
    removeSupersededExportsLocked(bookId, manifest);
}

void BookExportCache::removeSupersededExportsLocked(const std::string& bookId,
                                                    const BookExportManifest& manifest) noexcept {
    try {
        const std::string suffix = "." + fileExtension(manifest.format);
        const fs::path kept = fileURL(bookId, manifest).lexically_normal();
        std::error_code ec;
        std::vector<fs::path> doomed;
        for (fs::directory_iterator it(bookDirectory(bookId), ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path entry = it->path();
            const std::string name = entry.filename().string();
            const bool exportFile = name.ends_with(suffix);
            const bool note = name.ends_with(suffix + ".checked");
            if ((exportFile || note) && entry.lexically_normal() != kept &&
                entry.lexically_normal() != files::checkedNoteFile(kept).lexically_normal())
                doomed.push_back(entry);
        }
        for (const auto& entry : doomed) files::removeQuietly(entry);
    } catch (...) {
    }
}

void BookExportCache::store(const fs::path& file, const BookExportManifest& manifest) {
    std::lock_guard lock(mutex_);
    storeLocked(file, manifest);
}

void BookExportCache::storeLocked(const fs::path& file, const BookExportManifest& manifest) {
    // A computed digest is always plain, so a manifest whose digest isn't
    // can never pass this check and never names a file.
    const auto digest = fileSHA256Hex(file);
    if (!digest || *digest != lowercasedASCII(manifest.sha256)) throw TomeletError::invalidBookExport();

    const std::string& bookId = manifest.bookId;
    const fs::path folder = bookDirectory(bookId);
    createBookFolder(folder);
    // A copy a kill left before its rename goes with this one's.
    files::sweepStaleTemporaryFiles(folder);

    const fs::path destination = fileURL(bookId, manifest);
    const fs::path temporary = folder / (makeUUID() + ".download");
    std::error_code ec;
    fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        files::removeQuietly(temporary);
        throw FileError::fromErrno(ec.value(), temporary.string(), true);
    }
    fs::permissions(temporary, kFileMode, ec);
    // rename() puts the complete copy in place in one step, replacing a file
    // already there.
    fs::rename(temporary, destination, ec);
    if (ec) throw FileError::fromErrno(ec.value(), destination.string(), true);

    writeCurrentManifestLocked(manifest, bookId);
    // The copy in place is checked once, here, as read back; later reads of
    // the same version of the file trust this check (cachedExportLocked).
    files::removeQuietly(files::checkedNoteFile(destination));
    const auto stamp = files::fileStamp(destination);
    std::string data = files::readFile(destination);
    bool text = false;
    if (crypto::sha256Hex(data) == lowercasedASCII(manifest.sha256)) {
        text = text::isValidUTF8(data);
        if (stamp && text) files::noteChecked(destination, lowercasedASCII(manifest.sha256), *stamp);
    }
    memory_[memoryKey(bookId, manifest.format)] = CachedBookExport{manifest, std::move(data), text};
    removeSupersededExportsLocked(bookId, manifest);
}

void BookExportCache::removeExports(const std::string& bookId) noexcept {
    std::lock_guard lock(mutex_);
    const std::string prefix = bookId + "|";
    std::erase_if(memory_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    files::removeQuietly(bookDirectory(bookId));
}

CachedBookExport BookExportCache::currentExport(const std::string& bookId, BookExportFormat format,
                                                const Backend& backend) {
    const std::string key = memoryKey(bookId, format);
    BookExportManifest manifest;
    try {
        manifest = backend.fetchManifest(bookId, format);
    } catch (...) {
        return fallback(bookId, format, std::current_exception());
    }
    {
        std::lock_guard lock(mutex_);
        if (auto it = memory_.find(key); it != memory_.end() && it->second.manifest.sha256 == manifest.sha256)
            return it->second;
        if (auto found = cachedExportLocked(bookId, manifest)) {
            memory_[key] = *found;
            try {
                writeCurrentManifestLocked(manifest, bookId);
            } catch (...) {
            }
            return *found;
        }
    }

    fs::path downloaded;
    try {
        downloaded = backend.downloadExport(bookId, format);
    } catch (...) {
        return fallback(bookId, format, std::current_exception());
    }

    std::exception_ptr failure;
    std::optional<CachedBookExport> found;
    {
        std::lock_guard lock(mutex_);
        try {
            storeLocked(downloaded, manifest);
            found = cachedExportLocked(bookId, manifest);
            if (found) memory_[key] = *found;
            else failure = std::make_exception_ptr(TomeletError::invalidBookExport());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    files::removeQuietly(downloaded);
    if (found) return *found;
    return fallback(bookId, format, failure);
}

CachedBookExport BookExportCache::fallback(const std::string& bookId, BookExportFormat format,
                                           std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(memoryKey(bookId, format)); it != memory_.end()) return it->second;
    try {
        const std::string bytes = files::readFile(bookDirectory(bookId) / currentManifestName(format));
        const auto manifest = json::decode<BookExportManifest>(std::string_view(bytes));
        if (auto found = cachedExportLocked(bookId, manifest)) return *found;
    } catch (...) {
        // An unreadable current manifest is no export; the original failure
        // is the one to report.
    }
    std::rethrow_exception(failure);
}

} // namespace tomelet
