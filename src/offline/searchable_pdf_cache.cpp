#include "offline/searchable_pdf_cache.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/crypto/digest.h"

namespace tomelet {

namespace fs = std::filesystem;

SearchablePDFCache::SearchablePDFCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : storage::cachesDirectory() / "SearchablePDF") {}

SearchablePDFCache& SearchablePDFCache::shared() {
    static SearchablePDFCache cache;
    return cache;
}

fs::path SearchablePDFCache::bookFolder(std::string_view bookId) const { return root_ / crypto::sha256Hex(bookId); }

fs::path SearchablePDFCache::fileURL(std::string_view bookId, std::string_view version) const {
    return bookFolder(bookId) / (crypto::sha256Hex("searchable-pdf-v2|" + std::string(version)) + ".pdf");
}

std::optional<std::string> SearchablePDFCache::cachedPDF(std::string_view bookId, std::string_view version) {
    std::lock_guard lock(mutex_);
    const fs::path file = fileURL(bookId, version);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    try {
        return files::readFile(file);
    } catch (const Error&) {
        files::removeQuietly(file);
        return std::nullopt;
    }
}

void SearchablePDFCache::store(std::string_view bytes, std::string_view bookId, std::string_view version) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    const fs::path folder = bookFolder(bookId);
    const fs::path target = fileURL(bookId, version);
    // The book's recognised text is the user's content: the folder is theirs alone.
    files::createDirectories(folder, fs::perms(0700));
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) throw FileError::fromErrno(ec.value(), folder.string(), false);
    for (const auto& entry : entries) {
        if (entry.path().extension() == ".pdf" && entry.path() != target) files::removeQuietly(entry.path());
    }
    files::writeFileAtomically(target, bytes, fs::perms(0600));
}

void SearchablePDFCache::removePDF(std::string_view bookId, std::string_view version) noexcept {
    std::lock_guard lock(mutex_);
    try {
        files::removeQuietly(fileURL(bookId, version));
    } catch (...) {
    }
}

void SearchablePDFCache::removeBook(std::string_view bookId) noexcept {
    std::lock_guard lock(mutex_);
    try {
        files::removeQuietly(bookFolder(bookId));
    } catch (...) {
    }
}

void SearchablePDFCache::removeAll() noexcept {
    std::lock_guard lock(mutex_);
    files::removeQuietly(root_);
}

} // namespace tomelet
