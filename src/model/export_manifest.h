// The derived documents of a processed book: its polished export formats,
// the export files of one generation run, the service's manifests of stored
// exports and of the stored DoclingDocument, and an export cache entry.
#pragma once

#include "model/json_codec.h"
#include "model/json_value.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tomelet {

enum class BookExportFormat { markdown, html };

// "Markdown" / "HTML": the name the queue messages and the inspector show.
std::string label(BookExportFormat format);
// "md" / "html", without the dot.
std::string fileExtension(BookExportFormat format);

// The service's record of one stored export; identified by its format.
struct BookExportManifest {
    std::string bookId;
    BookExportFormat format = BookExportFormat::markdown;
    std::string sha256;
    std::string sourceDocumentSha256;
    std::string contentType;
    std::int64_t size = 0;
    // The export generator's pipeline record, opaque here; the key is
    // required but may hold JSON null.
    JSONValue pipeline;
    std::string createdAt;
    std::string updatedAt;

    friend bool operator==(const BookExportManifest&, const BookExportManifest&) = default;
    static BookExportManifest fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The record of a book's stored DoclingDocument; every value is the service's.
struct BookDocumentManifest {
    std::string bookId;
    std::string format;
    std::string schemaName;
    std::string schemaVersion;
    std::string source;
    std::string documentSha256;
    std::string createdAt;
    std::string updatedAt;

    friend bool operator==(const BookDocumentManifest&, const BookDocumentManifest&) = default;
    static BookDocumentManifest fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One export file written to the generation run's temporary folder.
struct BookExportArtifact {
    BookExportFormat format = BookExportFormat::markdown;
    std::filesystem::path fileURL;
    std::string sourceDocumentSha256;
    std::string pipeline; // the pipeline record as JSON bytes

    friend bool operator==(const BookExportArtifact&, const BookExportArtifact&) = default;
};

// The files of one generation run together with the folder that holds them.
struct LocalBookExportBundle {
    std::vector<BookExportArtifact> artifacts;
    std::filesystem::path temporaryDirectory;

    // Removes the folder and its content; a failure (already gone, no
    // permission) is ignored and the folder stays.
    void removeTemporaryDirectory() const noexcept;
};

// One entry of the export cache: a manifest and the bytes it describes.
struct CachedBookExport {
    BookExportManifest manifest;
    std::string data;
    // The bytes are known to be valid UTF-8: checked when the file was stored
    // or first read, and the file has not changed since. A reader need not
    // check them again.
    bool textChecked = false;

    // Two entries are the same export whatever each knows about its bytes.
    friend bool operator==(const CachedBookExport& a, const CachedBookExport& b) {
        return a.manifest == b.manifest && a.data == b.data;
    }
};

namespace json {
template <>
struct EnumRaw<BookExportFormat> {
    static constexpr std::array values{std::pair{BookExportFormat::markdown, "markdown"},
                                       std::pair{BookExportFormat::html, "html"}};
};
} // namespace json

} // namespace tomelet
