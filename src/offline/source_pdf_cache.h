// SourcePDFCache: one local copy of each book's source PDF, kept as
// "<root>/<sha256 of the book id>/source.pdf", so the reader and the re-run
// tools open it without downloading it every time. Only a file that begins
// with "%PDF-" counts as a copy, and only while it keeps the bytes it was
// stored with (their digest lies beside it in "source.sha256"); anything else
// found there is removed, so the book's source is fetched again.
//
// Thread-safe. A download runs outside the lock, so two callers for the same
// missing book both download and the later store wins.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace tomelet {

// True when the file has at least 5 bytes and begins with "%PDF-". Never throws.
bool isValidPDFFile(const std::filesystem::path& file) noexcept;

class SourcePDFCache {
public:
    // Produces a freshly downloaded copy somewhere outside the cache, or throws.
    using Download = std::function<std::filesystem::path()>;

    // Without a root, the "SourcePDF" folder of the offline books folder.
    // Creates nothing.
    explicit SourcePDFCache(std::optional<std::filesystem::path> root = std::nullopt);
    static SourcePDFCache& shared();

    const std::filesystem::path& rootURL() const { return root_; }

    // The stored copy, downloading and storing it first when there is none.
    // The downloaded file is removed once the download succeeded, whatever
    // happens next. Throws the download's or the store's error, or
    // TomeletError::invalidPDF when no valid copy results.
    std::filesystem::path sourcePDF(std::string_view bookId, const Download& download);
    // Whether a valid copy is stored; an invalid file in its place is removed.
    bool cachedSourcePDF(std::string_view bookId);
    // Copies `file` in as the book's copy (the file itself is left alone).
    // Throws TomeletError::invalidPDF for a file that isn't a PDF, or the file
    // system's error; an earlier copy survives every failure.
    void store(const std::filesystem::path& file, std::string_view bookId);
    void removeBook(std::string_view bookId) noexcept;
    void removeAll() noexcept;

private:
    std::filesystem::path bookFolder(std::string_view bookId) const;
    std::filesystem::path storedFile(std::string_view bookId) const { return bookFolder(bookId) / "source.pdf"; }
    // The stored copy when valid; an invalid one is removed. Lock held.
    std::optional<std::filesystem::path> validCopy(std::string_view bookId);
    void storeLocked(const std::filesystem::path& file, std::string_view bookId);

    std::filesystem::path root_;
    std::mutex mutex_;
};

} // namespace tomelet
