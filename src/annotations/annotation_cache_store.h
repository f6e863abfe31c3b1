// Where each book's annotation cache lives: one compact JSON file per book,
// "book-<SHA-256 of the book id>.json", in a private folder, so an id of any
// form names exactly one file inside it.
#pragma once

#include "annotations/book_annotation_cache.h"

#include "platform/core/error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

class AnnotationCacheStore {
public:
    // Without a folder, defaultDirectory().
    explicit AnnotationCacheStore(std::optional<std::filesystem::path> directory = std::nullopt);

    // <data folder>/Annotations ($XDG_DATA_HOME/Tomelet/Annotations), or
    // Tomelet/Annotations in the temporary folder when there is no data folder.
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path fileFor(const std::string& bookId) const;

    // Writes the cache over its book's file atomically (folder 0700, file
    // 0600); throws FileError and leaves the old file as it was.
    void save(const BookAnnotationCache& cache) const;

    enum class ReadOutcome { missing, unreadable, read };
    struct ReadResult {
        ReadOutcome outcome = ReadOutcome::missing;
        std::optional<BookAnnotationCache> cache;
        std::shared_ptr<const Error> error;  // why the file is unreadable
    };
    // The book's stored cache. A file that doesn't decode, or that holds
    // another book, is unreadable.
    ReadResult read(const std::string& bookId) const;
    // Moves an unreadable file aside ("….unreadable-<UTC time>") so the next
    // save doesn't destroy what it holds; gives the new name. Throws FileError.
    std::filesystem::path setAside(const std::string& bookId) const;

private:
    std::filesystem::path directory_;
};

} // namespace tomelet
