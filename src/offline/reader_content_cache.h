// ReaderContentCache: what a reader window needs to show a book without the
// backend, and the two library lists. Per book, in a folder named by the
// SHA-256 of its identifier, "pages.json", "figures.json" and
// "figure-status.json", each an envelope {"cacheKey": …, "payload": …} whose
// key the caller chooses and compares; beside the folders, one
// "book-list-<sha256 of key>.json" and "collections-<sha256 of key>.json" per
// library key, bare lists. Freshness is the caller's business.
//
// Thread-safe: operations run one at a time. Nothing throws: a save that
// fails leaves the earlier file, a read that fails gives nothing.
#pragma once

#include "model/book.h"
#include "model/figure_records.h"
#include "model/json_codec.h"
#include "model/library_records.h"
#include "model/reader_page.h"
#include "offline/reader_pages_decoding.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class ReaderContentCache {
public:
    static constexpr const char* kPages = "pages";
    static constexpr const char* kFigures = "figures";
    static constexpr const char* kFigureStatus = "figure-status";

    // Without a root, the "ReaderContent" folder of the offline books folder.
    // Creates nothing.
    explicit ReaderContentCache(std::optional<std::filesystem::path> root = std::nullopt);
    static ReaderContentCache& shared();

    const std::filesystem::path& rootURL() const { return root_; }

    // Whether the book's pages file exists, whatever its key or content.
    bool hasPages(std::string_view bookId);
    // Where the book's pages file is (whether or not it exists), for a
    // reader that keeps what it derives from the file and must tell when
    // the file was written anew.
    std::filesystem::path pagesFile(std::string_view bookId) const { return perBookFile(kPages, bookId); }
    void savePages(const std::vector<ReaderPage>& pages, std::string_view bookId, const std::string& cacheKey) noexcept;
    void saveFigures(const std::vector<BookFigureRecord>& figures, std::string_view bookId,
                     const std::string& cacheKey) noexcept;
    void saveFigureStatus(bool initialized, std::string_view bookId, const std::string& cacheKey) noexcept;

    // A list file that is missing or doesn't decode gives nothing and stays.
    std::optional<std::vector<Book>> loadBookList(const std::string& key);
    void saveBookList(const std::vector<Book>& books, const std::string& key) noexcept;
    std::optional<std::vector<LibraryCollection>> loadCollections(const std::string& key);
    void saveCollections(const std::vector<LibraryCollection>& collections, const std::string& key) noexcept;
    // Removes the list files of every key; book folders stay.
    void clearLibraryLists() noexcept;

    // Removes "figures.json" and "figure-status.json"; "pages.json" stays.
    void removeFigures(std::string_view bookId) noexcept;
    void removeBook(std::string_view bookId) noexcept;

    // The payload of the book's file `name`: nothing when the file is missing
    // or its key differs from an expected one (the file stays); a file that
    // doesn't decode as an envelope of T is removed.
    // With `releaseAside`, the decoded file's tree is let go on a thread of
    // its own: a large book's page list takes most of a second to free, and
    // the caller waits for the pages, not for that.
    template <class T>
    std::optional<T> loadEnvelope(std::string_view name, std::string_view bookId,
                                  const std::optional<std::string>& expectedKey, bool releaseAside = false) {
        std::lock_guard lock(mutex_);
        auto envelope = readEnvelope(name, bookId);
        if (!envelope) return std::nullopt;
        try {
            T payload = json::decode<T>(envelope->payload);
            if (releaseAside) release(std::move(envelope->payload));
            if (expectedKey && *expectedKey != envelope->cacheKey) return std::nullopt;
            return payload;
        } catch (const std::exception&) {
            removeFile(name, bookId);
            return std::nullopt;
        }
    }
    // The pages as loadEnvelope gives them, decoded straight from the file's
    // bytes when they read plainly (see reader_pages_decoding.h).
    std::optional<std::vector<ReaderPage>> loadPages(std::string_view bookId,
                                                     const std::optional<std::string>& expectedKey);
    // The same pages without their lines' characters, each page's
    // characters packed beside them (see reader_pages_decoding.h).
    std::optional<StoredReaderPageOutlines> loadPageOutlines(std::string_view bookId,
                                                             const std::optional<std::string>& expectedKey);
    std::optional<std::vector<BookFigureRecord>> loadFigures(std::string_view bookId,
                                                             const std::optional<std::string>& expectedKey) {
        return loadEnvelope<std::vector<BookFigureRecord>>(kFigures, bookId, expectedKey);
    }
    // The stored `initialized`.
    std::optional<bool> loadFigureStatus(std::string_view bookId, const std::optional<std::string>& expectedKey);

private:
    struct Envelope {
        std::string cacheKey;
        json::Json payload;
    };

    std::filesystem::path bookFolder(std::string_view bookId) const;
    std::filesystem::path perBookFile(std::string_view name, std::string_view bookId) const;
    std::filesystem::path listFile(std::string_view prefix, const std::string& key) const;
    // The file's envelope with its payload still undecoded; a file that
    // isn't one is removed. Lock held.
    std::optional<Envelope> readEnvelope(std::string_view name, std::string_view bookId);
    void removeFile(std::string_view name, std::string_view bookId) noexcept;
    // Frees `tree` on a detached thread.
    static void release(json::Json tree) noexcept;
    void saveEnvelope(std::string_view name, std::string_view bookId, const std::string& cacheKey,
                      json::Json payload) noexcept;
    void saveList(std::string_view prefix, const std::string& key, json::Json list) noexcept;
    std::optional<json::Json> loadList(std::string_view prefix, const std::string& key);

    std::filesystem::path root_;
    std::mutex mutex_;
};

} // namespace tomelet
