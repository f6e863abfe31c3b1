/*
 * Keeps JSON on disk in two shapes, a keyed envelope for each book file and a bare list for each
 * library key. Public saves encode their value, then pass the tree to saveEnvelope or saveList,
 * which lock, create the folder and replace the file atomically. Page loads try a direct decoder
 * first and fall back to loadEnvelope, which builds the whole tree. The one mutex isn't recursive:
 * readEnvelope and removeFile expect it held and take no lock, while loadEnvelope, saveEnvelope,
 * saveList and loadList lock it themselves and must not be called with it held.
 */
#include "offline/reader_content_cache.h"

#include "diagnostics/storage_folders.h"
#include "model/json_writer.h"
#include "offline/reader_page_characters.h"
#include "offline/reader_pages_decoding.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"

namespace tomelet {

namespace fs = std::filesystem;

namespace {

// The files hold the user's books and reading content: readable by the user only.
constexpr fs::perms kFileMode = fs::perms(0600);

// A read that raises Error becomes nothing, and readEnvelope then returns before its removal step:
// it removes a file only when the text was read and not understood.
std::optional<std::string> readQuietly(const fs::path& path) {
    try {
        return files::readFile(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

ReaderContentCache::ReaderContentCache(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : offlineBooksDirectory("ReaderContent")) {}

// Built on the first call, once even when threads race for it. The mutex belongs to the instance,
// so another cache made over the same root isn't kept apart from this one.
ReaderContentCache& ReaderContentCache::shared() {
    static ReaderContentCache cache;
    return cache;
}

// Identifiers and keys only ever appear hashed, so no value of theirs can
// reach outside the cache's folder.
fs::path ReaderContentCache::bookFolder(std::string_view bookId) const { return root_ / crypto::sha256Hex(bookId); }

// The name enters the path as it stands, unlike the identifier, so it must be a fixed one such as
// kPages, which gives "<root>/<64 hex digits>/pages.json".
fs::path ReaderContentCache::perBookFile(std::string_view name, std::string_view bookId) const {
    return bookFolder(bookId) / (std::string(name) + ".json");
}

// The prefix keeps the two kinds of list apart, since one key has the same digest in both names.
fs::path ReaderContentCache::listFile(std::string_view prefix, const std::string& key) const {
    return root_ / (std::string(prefix) + crypto::sha256Hex(key) + ".json");
}

bool ReaderContentCache::hasPages(std::string_view bookId) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    return fs::exists(perBookFile(kPages, bookId), ec);
}

void ReaderContentCache::saveEnvelope(std::string_view name, std::string_view bookId, const std::string& cacheKey,
                                      json::Json payload) noexcept {
    std::lock_guard lock(mutex_);
    try {
        // Done at each save, not once in the constructor, because removeBook may have taken the
        // folder away in between.
        createDirectoryExcludedFromBackup(bookFolder(bookId));
        json::Json envelope = {{"cacheKey", cacheKey}, {"payload", std::move(payload)}};
        files::writeFileAtomically(perBookFile(name, bookId), json::write(envelope), kFileMode);
    } catch (...) {
        // The earlier copy, if any, stays; the next fetch tries again.
    }
}

void ReaderContentCache::savePages(const std::vector<ReaderPage>& pages, std::string_view bookId,
                                   const std::string& cacheKey) noexcept {
    try {
        // The encoding finishes before saveEnvelope is entered, so it doesn't hold the lock while
        // a long list becomes a tree. It also lies outside that method's try, hence the catch
        // here: an exception leaving a noexcept function would end the program.
        saveEnvelope(kPages, bookId, cacheKey, json::encode(pages));
    } catch (...) {
    }
}

void ReaderContentCache::saveFigures(const std::vector<BookFigureRecord>& figures, std::string_view bookId,
                                     const std::string& cacheKey) noexcept {
    try {
        saveEnvelope(kFigures, bookId, cacheKey, json::encode(figures));
    } catch (...) {
    }
}

void ReaderContentCache::saveFigureStatus(bool initialized, std::string_view bookId,
                                          const std::string& cacheKey) noexcept {
    try {
        saveEnvelope(kFigureStatus, bookId, cacheKey, json::encode(BookFigureCatalogStatus{initialized}));
    } catch (...) {
    }
}

std::optional<std::vector<ReaderPage>> ReaderContentCache::loadPages(std::string_view bookId,
                                                                    const std::optional<std::string>& expectedKey) {
    {
        // This scope gives the lock back before loadEnvelope below takes the same mutex; holding
        // it across that call would deadlock. A save may slip in between, and the second read then
        // sees the newer file.
        std::lock_guard lock(mutex_);
        if (auto text = readQuietly(perBookFile(kPages, bookId))) {
            if (auto pages = decodeStoredReaderPages(*text, expectedKey)) return pages;
        }
    }
    // Reached for a missing file, for text the direct decoder declines and for another key. With
    // "k1" stored and "k2" expected, loadEnvelope decodes the payload before it compares keys, so
    // a payload that doesn't decode is removed, while a good one under "k1" stays.
    return loadEnvelope<std::vector<ReaderPage>>(kPages, bookId, expectedKey, true);
}

std::optional<StoredReaderPageOutlines> ReaderContentCache::loadPageOutlines(
    std::string_view bookId, const std::optional<std::string>& expectedKey) {
    {
        std::lock_guard lock(mutex_);
        if (auto outlines = readStoredReaderPageOutlines(perBookFile(kPages, bookId), expectedKey)) return outlines;
    }
    auto pages = loadEnvelope<std::vector<ReaderPage>>(kPages, bookId, expectedKey, true);
    if (!pages) return std::nullopt;
    StoredReaderPageOutlines out;
    out.characters.reserve(pages->size());
    for (auto& page : *pages) {
        // Packed before the inner loop empties the characters, since the block is built from them.
        // Blocks are added in page order, so characters[i] belongs to pages[i].
        out.characters.push_back(ReaderPageCharacters::encode(page.ocr.lines));
        for (auto& line : page.ocr.lines) line.characters = {};
    }
    out.pages = std::move(*pages);
    return out;
}

std::optional<ReaderContentCache::Envelope> ReaderContentCache::readEnvelope(std::string_view name,
                                                                             std::string_view bookId) {
    auto text = readQuietly(perBookFile(name, bookId));
    if (!text) return std::nullopt;
    try {
        json::Json envelope = json::parse(*text);
        // For a value that isn't an object both iterators are the end, so the one test below turns
        // away that, a missing member and a key that isn't a string; each then reaches the
        // removal.
        auto key = envelope.is_object() ? envelope.find("cacheKey") : envelope.end();
        auto payload = envelope.is_object() ? envelope.find("payload") : envelope.end();
        if (key != envelope.end() && key->is_string() && payload != envelope.end())
            return Envelope{key->get<std::string>(), std::move(*payload)};
    } catch (const Error&) {
    }
    // Not an envelope: removed, so the next save starts clean.
    removeFile(name, bookId);
    return std::nullopt;
}

std::optional<bool> ReaderContentCache::loadFigureStatus(std::string_view bookId,
                                                         const std::optional<std::string>& expectedKey) {
    auto status = loadEnvelope<BookFigureCatalogStatus>(kFigureStatus, bookId, expectedKey);
    if (!status) return std::nullopt;
    // A stored false is an answer, different from nothing, so callers must test the optional and
    // its value separately.
    return status->initialized;
}

void ReaderContentCache::release(json::Json tree) noexcept {
    try {
        // The task holds the tree by shared pointer, so copying the task never copies the tree,
        // and the last holder to let go frees it.
        spawnDetached([tree = std::make_shared<json::Json>(std::move(tree))]() mutable { tree.reset(); });
    } catch (...) {
        // No thread: freed here, as the tree goes out of scope.
    }
}

void ReaderContentCache::removeFile(std::string_view name, std::string_view bookId) noexcept {
    files::removeQuietly(perBookFile(name, bookId));
}

void ReaderContentCache::saveList(std::string_view prefix, const std::string& key, json::Json list) noexcept {
    std::lock_guard lock(mutex_);
    try {
        createDirectoryExcludedFromBackup(root_);
        files::writeFileAtomically(listFile(prefix, key), json::write(list), kFileMode);
    } catch (...) {
    }
}

// The lock covers reading and parsing; loadBookList and loadCollections decode the records after
// it is released.
std::optional<json::Json> ReaderContentCache::loadList(std::string_view prefix, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto text = readQuietly(listFile(prefix, key));
    if (!text) return std::nullopt;
    try {
        return json::parse(*text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Book>> ReaderContentCache::loadBookList(const std::string& key) {
    auto list = loadList("book-list-", key);
    if (!list) return std::nullopt;
    try {
        return json::decode<std::vector<Book>>(*list);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void ReaderContentCache::saveBookList(const std::vector<Book>& books, const std::string& key) noexcept {
    try {
        saveList("book-list-", key, json::encode(books));
    } catch (...) {
    }
}

std::optional<std::vector<LibraryCollection>> ReaderContentCache::loadCollections(const std::string& key) {
    auto list = loadList("collections-", key);
    if (!list) return std::nullopt;
    try {
        return json::decode<std::vector<LibraryCollection>>(*list);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void ReaderContentCache::saveCollections(const std::vector<LibraryCollection>& collections,
                                         const std::string& key) noexcept {
    try {
        saveList("collections-", key, json::encode(collections));
    } catch (...) {
    }
}

void ReaderContentCache::clearLibraryLists() noexcept {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::directory_iterator entries(root_, ec);
    // A root that can't be opened, such as one not created yet, holds nothing to remove.
    if (ec) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // A find that may only match at position 0 is a prefix test. Book folders have hexadecimal
        // names, which can't begin with either prefix, so they are passed over.
        if (name.rfind("book-list", 0) == 0 || name.rfind("collections-", 0) == 0) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

void ReaderContentCache::removeFigures(std::string_view bookId) noexcept {
    std::lock_guard lock(mutex_);
    removeFile(kFigures, bookId);
    removeFile(kFigureStatus, bookId);
}

void ReaderContentCache::removeBook(std::string_view bookId) noexcept {
    std::lock_guard lock(mutex_);
    // The library lists lie beside the book folders, so a list naming this book keeps naming it
    // until it is saved anew or cleared.
    files::removeQuietly(bookFolder(bookId));
}

} // namespace tomelet
