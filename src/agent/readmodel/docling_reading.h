// The parts of a parsed DoclingDocument that the agent projections read:
// the application's enrichment block, semantic chunks, body texts and
// tables. Every reader is lenient: what is missing or mistyped is skipped.
#pragma once

#include "model/figure_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

inline constexpr const char* kEnrichmentV2SchemaVersion = "tomelet.docling-enrichment.v2";
// The largest table grid read; a larger declared size drops the table
// before anything is allocated for it.
inline constexpr std::int64_t kMaxTableRows = 1000;
inline constexpr std::int64_t kMaxTableColumns = 100;

struct SemanticChunk {
    std::optional<std::string> sectionId;
    std::optional<std::string> heading;
    std::string text;                 // never empty
    std::vector<std::int64_t> pages;  // never empty, in the document's order
    // The page lines the chunk holds (inclusive), when the chunk says.
    std::optional<std::int64_t> lineStart, lineEnd;
    friend bool operator==(const SemanticChunk&, const SemanticChunk&) = default;
};

struct TextItem {
    std::int64_t page = 0;
    std::string text;  // as stored, untrimmed
    friend bool operator==(const TextItem&, const TextItem&) = default;
};

struct TableProjection {
    std::int64_t page = 0;
    std::string markdown;
    std::vector<std::string> cells;  // the texts of the cells that aren't blank, row by row
    friend bool operator==(const TableProjection&, const TableProjection&) = default;
};

// body.meta.tomelet__enrichment when every step is an object; else null.
// The pointer points into `document`.
const nlohmann::json* enrichment(const nlohmann::json& document);
// Whether the enrichment's schema_version is "tomelet.docling-enrichment.v2".
bool hasEnrichmentV2(const nlohmann::json& document);

// The enrichment's semantic_chunks with a non-empty text and a non-empty
// list of integer pages, in order.
std::vector<SemanticChunk> semanticChunks(const nlohmann::json& document);

// The page_no of the first element of an item's prov; later elements are
// not consulted.
std::optional<std::int64_t> pageNumber(const nlohmann::json& item);

// The root texts of the body layer (content_layer "body" or absent) with a
// page and a text that isn't blank, in order.
std::vector<TextItem> bodyTexts(const nlohmann::json& document);

// The cell grid of a table item: at most kMaxTableRows × kMaxTableColumns,
// cells as text and not escaped, a spanning cell at its start only. None
// without cells or with a size out of bounds.
std::optional<BookFigureTable> tableGrid(const nlohmann::json& tableItem);
// A table item as Markdown (header row, separator, further rows; "|" and
// line feeds in cells escaped) with its page; none without page or grid.
std::optional<TableProjection> tableMarkdown(const nlohmann::json& tableItem);
// Every root table that yields a projection, in order.
std::vector<TableProjection> tables(const nlohmann::json& document);

} // namespace tomelet::TomeletDoclingProjection
