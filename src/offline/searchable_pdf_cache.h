// SearchablePDFCache: one searchable PDF per book in the caches folder,
// "<root>/<sha256 of the book id>/<sha256 of "searchable-pdf-v2|" + version>.pdf",
// where the version fingerprints the page list it was built from. Storing a
// version removes the book's other ones. Unlike the offline-book stores it is
// not kept out of backups, and the platform may empty it at any time. The root
// holds a "text-layer" file naming how the invisible text is written; a root
// without it (or another) is emptied at the first use, so PDFs of an older
// writer are built again once.
//
// Thread-safe: operations run one at a time.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

class SearchablePDFCache {
public:
    // Without a root, the "SearchablePDF" folder of the application's caches
    // folder. Creates nothing.
    explicit SearchablePDFCache(std::optional<std::filesystem::path> root = std::nullopt);
    static SearchablePDFCache& shared();

    const std::filesystem::path& rootURL() const { return root_; }

    // The stored bytes of that version, or nothing; an unreadable file is
    // removed. The content is not checked.
    std::optional<std::string> cachedPDF(std::string_view bookId, std::string_view version);
    // Whether a PDF of any version of the book is stored: when none is, an
    // open needn't work out the version to look for.
    bool holdsAnyPDF(std::string_view bookId);
    // Writes the version atomically and removes the book's other ".pdf"
    // files. Empty bytes are neither written nor reported. Throws FileError.
    void store(std::string_view bytes, std::string_view bookId, std::string_view version);
    void removePDF(std::string_view bookId, std::string_view version) noexcept;
    void removeBook(std::string_view bookId) noexcept;
    void removeAll() noexcept;
    std::filesystem::path fileURL(std::string_view bookId, std::string_view version) const;

private:
    std::filesystem::path bookFolder(std::string_view bookId) const;
    // Once per instance: removes what a writer of another text layer stored,
    // and marks the root with this one (a store creates a missing root).
    // Holds mutex_.
    void dropOlderLayers(bool storing);

    std::filesystem::path root_;
    std::mutex mutex_;
    bool layersChecked_ = false;
};

} // namespace tomelet
