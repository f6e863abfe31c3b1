// Where each book's annotation cache lives: one compact JSON file per book,
// "book-<SHA-256 of the book id>.json", in a private folder, so an id of any
// form names exactly one file inside it. Beside it, "….json.lock" is locked
// by every process that reads, merges and writes the file.
#pragma once

#include "annotations/book_annotation_cache.h"

#include "platform/core/error.h"
#include "platform/core/file_lock.h"
#include "platform/core/files.h"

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

    // Holds the book's file lock (creating the folder) until it goes. Throws
    // FileError.
    std::unique_ptr<FileLock> lock(const std::string& bookId) const;
    // The book's file as it is now; none when it is missing.
    std::optional<files::FileIdentity> identity(const std::string& bookId) const;
    // Removes what writes of the book's file killed midway left; only under
    // the book's lock.
    void removeStaleTemporaryFiles(const std::string& bookId) const;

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
