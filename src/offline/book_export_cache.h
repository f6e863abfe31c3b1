// BookExportCache: the polished Markdown and HTML exports of each book, kept
// in memory and on disk so the current export is handed out without a
// download while the local copy matches the backend's manifest, and the last
// export seen is still handed out when the backend can't be reached.
//
// On disk, under the root: "<sha256 of the book id>/" holding one file per
// stored export named "<sha256 of its bytes>.md" or ".html", the current
// manifest of each format ("current-markdown.json", "current-html.json"),
// beside each export file a note "<file>.checked" naming the version of the
// file whose bytes were found to have their digest and to be UTF-8 (so a
// read of that same version checks nothing again) and, while a file is being
// written, "<UUID>.download".
//
// Thread-safe: operations run one at a time, except that currentExport lets
// the others run while it waits for the backend.
#pragma once

#include "model/export_manifest.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tomelet {

// The lower-case hexadecimal SHA-256 of the file's bytes, read in 4 MiB
// blocks; nothing when it can't be opened or read. Never throws.
std::optional<std::string> fileSHA256Hex(const std::filesystem::path& file) noexcept;

class BookExportCache {
public:
    // What currentExport asks of the backend: the format's current manifest,
    // and its file downloaded somewhere outside the cache. Each throws its
    // failure.
    struct Backend {
        std::function<BookExportManifest(const std::string& bookId, BookExportFormat format)> fetchManifest;
        std::function<std::filesystem::path(const std::string& bookId, BookExportFormat format)> downloadExport;

        // The backend client's own two requests (any client with
        // fetchExportManifest and downloadExport taking a stop token).
        template <class Client>
        static Backend of(Client& client, std::stop_token stop = {}) {
            return Backend{
                [&client, stop](const std::string& bookId, BookExportFormat format) {
                    return client.fetchExportManifest(bookId, format, stop);
                },
                [&client, stop](const std::string& bookId, BookExportFormat format) {
                    return client.downloadExport(bookId, format, stop);
                }};
        }
    };

    // Without a root, the "BookExports" folder of the offline books folder.
    // Creates nothing.
    explicit BookExportCache(std::optional<std::filesystem::path> root = std::nullopt);
    static BookExportCache& shared();

    const std::filesystem::path& rootURL() const { return root_; }

    // The export the backend's manifest names: from memory when the digest
    // matches, else from disk, else downloaded and stored. When the backend
    // fails, or the download can't be stored, the export in memory (whatever
    // its digest), else the one the current manifest on disk names; only when
    // neither exists the failure (TomeletError::invalidBookExport when a
    // stored download isn't found again).
    CachedBookExport currentExport(const std::string& bookId, BookExportFormat format, const Backend& backend);
    // Copies `file` in as the current export of the manifest's book and
    // format, rewrites the current manifest and removes the older exports of
    // that format. The file itself is left alone. Throws
    // TomeletError::invalidBookExport (nothing created) for a file whose
    // digest isn't the manifest's, else the file system's error.
    void store(const std::filesystem::path& file, const BookExportManifest& manifest);
    // Forgets the book's exports in memory and removes its folder; never fails.
    void removeExports(const std::string& bookId) noexcept;
    // The stored export the manifest names, when its bytes still have the
    // manifest's digest; a file that doesn't is removed. Never throws.
    std::optional<CachedBookExport> cachedExport(const std::string& bookId,
                                                 const BookExportManifest& manifest) noexcept;
    // Writes the manifest as the book's current manifest of its format,
    // atomically. Throws the file system's error.
    void writeCurrentManifest(const BookExportManifest& manifest, const std::string& bookId);
    // Removes the book's files of the manifest's format other than the one
    // it names; never fails.
    void removeSupersededExports(const std::string& bookId, const BookExportManifest& manifest) noexcept;

    std::filesystem::path bookDirectory(std::string_view bookId) const;
    // The book folder followed by the manifest's digest, lower-cased, and
    // ".md" or ".html". Names a file of the folder only when the digest is a
    // plain one (see namesExportFile).
    std::filesystem::path fileURL(std::string_view bookId, const BookExportManifest& manifest) const;
    // "current-markdown.json" / "current-html.json".
    static std::string currentManifestName(BookExportFormat format);
    // Whether the digest is 64 hexadecimal characters once lower-cased, the
    // only form that may become a file name.
    static bool namesExportFile(std::string_view sha256) noexcept;

private:
    static std::string memoryKey(std::string_view bookId, BookExportFormat format);
    std::optional<CachedBookExport> cachedExportLocked(const std::string& bookId,
                                                       const BookExportManifest& manifest) noexcept;
    void writeCurrentManifestLocked(const BookExportManifest& manifest, const std::string& bookId);
    void removeSupersededExportsLocked(const std::string& bookId, const BookExportManifest& manifest) noexcept;
    void storeLocked(const std::filesystem::path& file, const BookExportManifest& manifest);
    // The fallback of currentExport; rethrows `failure` when it finds nothing.
    CachedBookExport fallback(const std::string& bookId, BookExportFormat format, std::exception_ptr failure);

    std::filesystem::path root_;
    std::mutex mutex_;
    std::map<std::string, CachedBookExport> memory_;
};

} // namespace tomelet
