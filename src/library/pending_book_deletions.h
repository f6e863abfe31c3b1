// PendingBookDeletions: the books a stopped import created and could not
// delete, kept per user in a small file beside the queue file, so the next
// session of that user deletes them after the queue that named them is gone
// (a sign-out empties it while the import's clean-up fails without
// credentials).
//
// Thread-safe: calls run one at a time (a private mutex). One file per user
// (<folder>/PendingBookDeletions/<SHA-256 of the library key>.json, 0600).
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tomelet {

class PendingBookDeletions {
public:
    // `folder` holds the queue file; `libraryKey` names the user.
    PendingBookDeletions(const std::filesystem::path& folder, const std::string& libraryKey);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    // The recorded book identifiers, oldest first; an unreadable file reads
    // as none. Never throws.
    std::vector<std::string> bookIds() const;
    // Records one more; throws the file error of writing.
    void add(const std::string& bookId);
    // Forgets one (the file goes when none is left); never throws.
    void remove(const std::string& bookId) noexcept;

private:
    std::vector<std::string> read() const;
    void write(const std::vector<std::string>& ids) const;

    std::filesystem::path fileURL_;
    mutable std::mutex mutex_;
};

} // namespace tomelet
