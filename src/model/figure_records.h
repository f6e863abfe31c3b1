// A book's figures between the figure pipeline, the backend service and the
// views: the stored record, the upsert the application writes, the edit
// request, the catalogue status, figure images and their upload references.
#pragma once

#include "model/book_figure.h"
#include "model/json_codec.h"
#include "model/normalized_rect.h"
#include "model/record_hash.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// The cells of a figure that is a table; the counts are not checked
// against the cells.
struct BookFigureTable {
    std::int64_t numRows = 0;
    std::int64_t numCols = 0;
    std::vector<std::vector<std::string>> rows;

    friend bool operator==(const BookFigureTable&, const BookFigureTable&) = default;
    std::size_t hash() const { return hashValues(numRows, numCols, rows); }
    static BookFigureTable fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A figure as the backend service stores and returns it; identified by `id`.
struct BookFigureRecord {
    std::string id;
    std::string bookId;
    std::int64_t pageNumber = 0;
    std::string kind;
    std::string number;
    std::string title;
    std::string caption;
    NormalizedRect crop;
    std::optional<std::string> description;
    std::optional<std::string> purpose;
    std::optional<double> confidence;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::string source;
    std::optional<std::string> imageObject;
    std::optional<std::string> imageSha256;
    std::optional<std::int64_t> imageWidth;
    std::optional<std::int64_t> imageHeight;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;
    std::optional<std::string> elementRef;
    std::optional<BookFigureTable> table;

    friend bool operator==(const BookFigureRecord&, const BookFigureRecord&) = default;
    std::size_t hash() const;
    static BookFigureRecord fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// What the service returns for one uploaded figure image.
struct FigureImageReference {
    std::string id; // the figure's id
    std::string imageObject;
    std::string imageSha256;
    std::int64_t imageWidth = 0;
    std::int64_t imageHeight = 0;

    friend bool operator==(const FigureImageReference&, const FigureImageReference&) = default;
    std::size_t hash() const { return hashValues(id, imageObject, imageSha256, imageWidth, imageHeight); }
    static FigureImageReference fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A figure as the application writes it (the request names the book).
struct BookFigureUpsert {
    std::string id;
    std::int64_t pageNumber = 0;
    std::string kind;
    std::string number;
    std::string title;
    std::string caption;
    NormalizedRect crop;
    std::optional<std::string> description;
    std::optional<std::string> purpose;
    std::optional<double> confidence;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::string source;
    std::optional<std::string> imageObject;
    std::optional<std::string> imageSha256;
    std::optional<std::int64_t> imageWidth;
    std::optional<std::int64_t> imageHeight;

    // The figure's texts, crop and description with `source` as given; no
    // image fields, whatever image the figure has.
    static BookFigureUpsert fromFigure(const BookFigure& figure, std::string source);
    // The upsert with the reference's four image fields; unchanged without a
    // reference. The reference's id is not compared: the caller picks it.
    static BookFigureUpsert fromRecord(const BookFigureUpsert& upsert, const std::optional<FigureImageReference>& reference);

    friend bool operator==(const BookFigureUpsert&, const BookFigureUpsert&) = default;
    std::size_t hash() const;
    static BookFigureUpsert fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The body of one figure edit, written flat: the upsert's keys beside
// "expectedDocumentSha256". Written only, never read.
struct BookFigureEditRequest {
    BookFigureUpsert figure;
    // The document digest the editing side last loaded; the service refuses
    // the edit when the stored document has changed since.
    std::optional<std::string> expectedDocumentSha256;

    json::Json toJSON() const;
};

struct BookFigureCatalogStatus {
    bool initialized = false;

    friend bool operator==(const BookFigureCatalogStatus&, const BookFigureCatalogStatus&) = default;
    static BookFigureCatalogStatus fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A cropped figure image on disk waiting to be uploaded.
struct FigureImageArtifact {
    std::string id;
    std::filesystem::path fileURL;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const FigureImageArtifact&, const FigureImageArtifact&) = default;
};

// Puts a batch of uploaded images into a batch of upserts: one output per
// upsert in input order; of references repeating an id the last one wins;
// references matching no upsert are dropped.
std::vector<BookFigureUpsert> applyFigureImageReferences(const std::vector<FigureImageReference>& references,
                                                         const std::vector<BookFigureUpsert>& upserts);

} // namespace tomelet

template <>
struct std::hash<tomelet::BookFigureRecord> {
    std::size_t operator()(const tomelet::BookFigureRecord& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<tomelet::BookFigureUpsert> {
    std::size_t operator()(const tomelet::BookFigureUpsert& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<tomelet::BookFigureTable> {
    std::size_t operator()(const tomelet::BookFigureTable& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<tomelet::FigureImageReference> {
    std::size_t operator()(const tomelet::FigureImageReference& v) const noexcept { return v.hash(); }
};
