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

namespace {

// Names the way the invisible text is written. PDFs written before a change
// of it (those from before this file existed set their numbers with the
// desktop's decimal comma, which PDF viewers can't read; later ones set a
// column's characters upright one by one, which text tools read row by row
// across the columns; later ones laid a born-digital page's own text again
// over it, a little off its words) are dropped once, so each is built again
// at its next open; their names depend on the pages only.
constexpr const char* kLayerMarker = "text-layer";
constexpr const char* kLayerVersion =
    "locale-independent-numbers\ncolumns-set-down-the-page\nno-layer-over-drawn-text\n";

} // namespace

void SearchablePDFCache::dropOlderLayers(bool storing) {
    if (layersChecked_) return;
    std::error_code ec;
    if (!fs::exists(root_, ec)) {
        // Nothing old to drop; a store starts the root with the marker.
        if (!storing) return;
        files::createDirectories(root_, fs::perms(0700));
    }
    layersChecked_ = true;
    const fs::path marker = root_ / kLayerMarker;
    try {
        if (fs::is_regular_file(marker, ec) && files::readFile(marker) == kLayerVersion) return;
    } catch (const Error&) {
    }
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() != marker) files::removeQuietly(it->path());
    }
    try {
        files::writeFileAtomically(marker, kLayerVersion, fs::perms(0600));
    } catch (const Error&) {
        // Unwritable: the store fails too, and nothing old is left to use.
    }
}

fs::path SearchablePDFCache::fileURL(std::string_view bookId, std::string_view version) const {
    return bookFolder(bookId) / (crypto::sha256Hex("searchable-pdf-v2|" + std::string(version)) + ".pdf");
}

std::optional<std::string> SearchablePDFCache::cachedPDF(std::string_view bookId, std::string_view version) {
    std::lock_guard lock(mutex_);
    dropOlderLayers(false);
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

bool SearchablePDFCache::holdsAnyPDF(std::string_view bookId) {
    std::lock_guard lock(mutex_);
    dropOlderLayers(false);
    std::error_code ec;
    for (fs::directory_iterator it(bookFolder(bookId), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".pdf") return true;
    }
    return false;
}

void SearchablePDFCache::store(std::string_view bytes, std::string_view bookId, std::string_view version) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    dropOlderLayers(true);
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
    layersChecked_ = false;
}

} // namespace tomelet
