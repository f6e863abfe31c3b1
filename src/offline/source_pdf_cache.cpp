#include "offline/source_pdf_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

bool isValidPDFFile(const fs::path& file) noexcept {
    try {
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        if (ec || size < 5) return false;
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        char header[5] = {};
        in.read(header, 5);
        return in.gcount() == 5 && std::memcmp(header, "%PDF-", 5) == 0;
    } catch (...) {
        return false;
    }
}

SourcePDFCache::SourcePDFCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory("SourcePDF")) {}

SourcePDFCache& SourcePDFCache::shared() {
    static SourcePDFCache cache;
    return cache;
}

// The book identifier never appears in a path: a slash or ".." in it can't
// reach outside the book's own folder.
fs::path SourcePDFCache::bookFolder(std::string_view bookId) const { return root_ / crypto::sha256Hex(bookId); }

std::optional<fs::path> SourcePDFCache::validCopy(std::string_view bookId) {
    fs::path file = storedFile(bookId);
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && isValidPDFFile(file)) return file;
    files::removeQuietly(file);
    return std::nullopt;
}

bool SourcePDFCache::cachedSourcePDF(std::string_view bookId) {
    std::lock_guard lock(mutex_);
    return validCopy(bookId).has_value();
}

void SourcePDFCache::store(const fs::path& file, std::string_view bookId) {
    std::lock_guard lock(mutex_);
    storeLocked(file, bookId);
}

void SourcePDFCache::storeLocked(const fs::path& file, std::string_view bookId) {
    if (!isValidPDFFile(file)) throw TomeletError::invalidPDF();
    fs::path folder = bookFolder(bookId);
    createDirectoryExcludedFromBackup(folder);
    fs::path temporary = folder / (text::lowercased(makeUUID()) + ".download");
    std::error_code ec;
    fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, ec);
    // The copy takes the original's mode bits; the user's book is the user's alone.
    if (!ec) fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) {
        files::removeQuietly(temporary);
        throw FileError::fromErrno(ec.value(), file.string(), false);
    }
    if (!isValidPDFFile(temporary)) {
        files::removeQuietly(temporary);
        throw TomeletError::invalidPDF();
    }
    // rename() replaces an existing copy in one step.
    fs::rename(temporary, folder / "source.pdf", ec);
    if (ec) throw FileError::fromErrno(ec.value(), (folder / "source.pdf").string(), true);
}

fs::path SourcePDFCache::sourcePDF(std::string_view bookId, const Download& download) {
    {
        std::lock_guard lock(mutex_);
        if (auto file = validCopy(bookId)) return *file;
    }
    fs::path downloaded = download();  // its failure leaves nothing to clean up
    std::lock_guard lock(mutex_);
    try {
        storeLocked(downloaded, bookId);
    } catch (...) {
        files::removeQuietly(downloaded);
        throw;
    }
    files::removeQuietly(downloaded);
    if (auto file = validCopy(bookId)) return *file;
    throw TomeletError::invalidPDF();
}

void SourcePDFCache::removeBook(std::string_view bookId) noexcept {
    std::lock_guard lock(mutex_);
    files::removeQuietly(bookFolder(bookId));
}

void SourcePDFCache::removeAll() noexcept {
    std::lock_guard lock(mutex_);
    files::removeQuietly(root_);
}

} // namespace tomelet
