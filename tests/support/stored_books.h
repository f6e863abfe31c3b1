// Real books stored on the development backend through the client's own
// calls: a source PDF, rendered page images with recognised lines, the
// processed DoclingDocument (made by the real document processor), exports
// and figures. Tests of the command line, the library and the reader read
// them back as a user's books.
#pragma once

#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"
#include "model/export_manifest.h"
#include "model/figure_records.h"
#include "model/ocr_page.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

// The files of one PDF processed by the real document processor: its
// conversion and the bundle materialised from it. Made once and kept below the
// build folder, keyed by the PDF's bytes, the title and the script's files, so
// the test programs of a run share one conversion.
struct ProcessedDocument {
    std::filesystem::path baseDocument;       // the converter's DoclingDocument
    std::filesystem::path conversionMetadata; // the conversion's metadata
    std::filesystem::path enrichment;
    std::filesystem::path document;           // the merged document the backend stores
    std::filesystem::path analyticsRoot;
    std::filesystem::path analyticsPages;
    std::string pipeline;
    std::string schemaName;
    std::string schemaVersion;

    // The conversion and the bundle as the client uploads them (no work
    // folders: the files are shared and stay).
    LocalDoclingConversion conversion() const;
    LocalDoclingBundle bundle() const;
};

// Converts, enriches (with the PDF's text layer as the pages' OCR) and
// materialises `pdf` once; later calls, also from other processes, reuse the
// stored result. Throws what the processor throws.
const ProcessedDocument& processedDocument(const std::filesystem::path& pdf, const std::string& title);

// The recognised lines of each page of a PDF's text layer (page number from
// 1), boxes in page fractions with the origin at the bottom left: the OCR a
// text PDF would get. A scan gives pages without lines.
std::map<std::int64_t, std::vector<OCRLine>> textLayerLines(const std::filesystem::path& pdf);

struct StoredBookSpec {
    std::string title = "川のある風景";
    // The source PDF; with an empty path the book gets no source and no pages.
    std::filesystem::path sourcePDF = defaultSource();
    // The stored source file name; the PDF's own name when empty.
    std::string sourceName{};
    // Page images rendered from the source, with the text layer's lines (or
    // those given here for a page) as each page's OCR.
    bool uploadPages = true;
    std::map<std::int64_t, std::vector<OCRLine>> pageLines{};
    // The processed document: the source run through the real document
    // processor, unless `documentFile` names a document to store instead
    // (a file of tests/data/docling or one a test wrote). Neither with
    // `process` false and no file.
    bool process = true;
    std::optional<std::filesystem::path> documentFile{};
    // Marks processing complete, so the backend lists the book as "ready".
    bool complete = true;

    static std::filesystem::path defaultSource();
};

struct StoredBook {
    std::string id;
    std::string title;
    std::int64_t pageCount = 0;
    // The stored document's manifest and bytes, when the book has one.
    std::optional<BookDocumentManifest> document;
    std::string documentData;
};

// Stores books on one backend. Requests go out without a sign-in token (the
// development backend's default); the client is at hand for anything else.
class StoredBooks {
public:
    explicit StoredBooks(std::string baseURL);
    ~StoredBooks();
    StoredBooks(const StoredBooks&) = delete;
    StoredBooks& operator=(const StoredBooks&) = delete;

    APIClient& api() { return api_; }

    StoredBook store(const StoredBookSpec& spec = {});

    // Stores `document` (bytes of a DoclingDocument) as the book's processed
    // document, with placeholder analytics; gives the new manifest.
    BookDocumentManifest publishDocument(const std::string& bookId, const std::string& document);
    // Stores an export of the book; `sourceDocumentSha256` is the document
    // digest the export claims to come from.
    BookExportManifest publishExport(const std::string& bookId, BookExportFormat format, const std::string& bytes,
                                     const std::string& sourceDocumentSha256);
    // Stores a figure record; with `image` (bytes of a WebP or any file) the
    // image is uploaded first and the record carries its reference. The
    // record is checked against the book's current document when it has one.
    BookFigureRecord storeFigure(const std::string& bookId, BookFigureUpsert figure,
                                 const std::optional<std::string>& image = std::nullopt);

    // Puts the book's current document into the document cache at `root`
    // (for the command line: AgentCLI::doclingRoot()) the way the
    // application does, through DoclingDocumentCache.
    CachedDoclingDocument cacheDocument(const std::filesystem::path& root, const std::string& bookId);

private:
    std::filesystem::path writeTemporary(const std::string& name, const std::string& bytes);

    APIClient api_;
    std::filesystem::path scratch_;
};

} // namespace tomelet::testing
