/*
 * Reads enrichment, chunks, body texts and tables out of an untyped document tree. The lookups
 * chain pointers into that tree, and a null or empty step ends the chain, so a bad element is
 * skipped and its neighbours are kept. Results are copies that outlive the tree, except the
 * pointer enrichment returns. For tables, tableGrid settles the size and places the cells,
 * tableMarkdown renders that grid, and tables gathers what succeeds.
 */
#include "agent/readmodel/docling_reading.h"

#include "agent/readmodel/lenient_json.h"
#include "agent/readmodel/markdown_text.h"
#include "agent/readmodel/text_lines.h"

#include <algorithm>

namespace tomelet::TomeletDoclingProjection {

const nlohmann::json* enrichment(const nlohmann::json& document) {
    const auto* body = lenient::object(document, "body");
    const auto* meta = body ? lenient::object(*body, "meta") : nullptr;
    return meta ? lenient::object(*meta, "tomelet__enrichment") : nullptr;
}

bool hasEnrichmentV2(const nlohmann::json& document) {
    const auto* block = enrichment(document);
    const auto* version = block ? lenient::string(*block, "schema_version") : nullptr;
    return version && *version == kEnrichmentV2SchemaVersion;
}

std::vector<SemanticChunk> semanticChunks(const nlohmann::json& document) {
    std::vector<SemanticChunk> chunks;
    const auto* block = enrichment(document);
    const auto* entries = block ? lenient::objectArray(*block, "semantic_chunks") : nullptr;
    if (!entries) return chunks;
    chunks.reserve(entries->size());
    for (const auto& entry : *entries) {
        const auto* text = lenient::string(entry, "text");
        if (!text || text->empty()) continue;
        auto pages = lenient::integerArray(entry, "pages");
        // A chunk without pages couldn't be placed in the book, so it is dropped, whereas a
        // missing section, heading or line range is kept as an empty optional.
        if (!pages || pages->empty()) continue;
        chunks.push_back({lenient::optionalString(entry, "section_id"), lenient::optionalString(entry, "heading"),
                          *text, std::move(*pages), lenient::integer(entry, "line_start"),
                          lenient::integer(entry, "line_end")});
    }
    return chunks;
}

std::optional<std::int64_t> pageNumber(const nlohmann::json& item) {
    const auto* prov = lenient::objectArray(item, "prov");
    if (!prov || prov->empty()) return std::nullopt;
    // When the first entry has no usable page_no the item counts as having no page, even if a
    // later entry has one.
    return lenient::integer(prov->front(), "page_no");
}

std::vector<TextItem> bodyTexts(const nlohmann::json& document) {
    std::vector<TextItem> items;
    const auto* texts = lenient::objectArray(document, "texts");
    if (!texts) return items;
    for (const auto& item : *texts) {
        // A layer of another type reads as absent, which means the body.
        const auto* layer = lenient::string(item, "content_layer");
        if (layer && *layer != "body") continue;
        auto page = pageNumber(item);
        if (!page) continue;
        const auto* text = lenient::string(item, "text");
        if (!text || textlines::trimWhiteSpace(*text).empty()) continue;
        items.push_back({*page, *text});
    }
    return items;
}

namespace {

// The largest integer value of `key` among the cells, if any cell has one.
std::optional<std::int64_t> largest(const nlohmann::json& cells, std::string_view key) {
    // Used on end offsets, which lie one past a cell's last row or column, so the largest is the
    // size: cells ending at 1, 2 and 3 make 3 rows.
    std::optional<std::int64_t> best;
    for (const auto& cell : cells) {
        auto value = lenient::integer(cell, key);
        if (value && (!best || *value > *best)) best = value;
    }
    return best;
}

// A cell on one table row: its text as the page Markdown writes text, a bar
// escaped, its line breaks as <br>.
std::string escapedCell(const std::string& cell) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto end = cell.find('\n', start);
        const auto length = end == std::string::npos ? std::string::npos : end - start;
        // The cell is converted line by line, so the line feeds never reach the inline conversion
        // and the <br> added below isn't escaped by it. Bars are escaped on the converted text. A
        // cell ending in a line feed gives one last empty piece, as start then equals the cell's
        // size, which substr allows.
        for (char c : markdownInlineText(std::string_view(cell).substr(start, length))) {
            if (c == '|') out.push_back('\\');
            out.push_back(c);
        }
        if (end == std::string::npos) return out;
        out += "<br>";
        start = end + 1;
    }
}

void appendRow(std::string& out, const std::vector<std::string>& cells) {
    out += "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += " | ";
        out += cells[i];
    }
    out += " |";
}

} // namespace

std::optional<BookFigureTable> tableGrid(const nlohmann::json& tableItem) {
    const auto* data = lenient::object(tableItem, "data");
    const auto* cells = data ? lenient::objectArray(*data, "table_cells") : nullptr;
    if (!cells || cells->empty()) return std::nullopt;
    std::int64_t rows = 0;
    // A declared size wins over the offsets, even a 0, which then fails the bounds check. With
    // neither, each cell gets a row of one column: 4 such cells make a 4 × 1 grid.
    if (auto n = lenient::integer(*data, "num_rows")) {
        rows = *n;
    } else if (auto end = largest(*cells, "end_row_offset_idx")) {
        rows = *end;
    } else {
        rows = static_cast<std::int64_t>(cells->size());
    }
    std::int64_t columns = 1;
    if (auto n = lenient::integer(*data, "num_cols")) {
        columns = *n;
    } else if (auto end = largest(*cells, "end_col_offset_idx")) {
        columns = *end;
    }
    // Bounded before the grid is allocated: the sizes come from the file.
    if (rows < 1 || rows > kMaxTableRows || columns < 1 || columns > kMaxTableColumns) return std::nullopt;
    BookFigureTable grid;
    grid.numRows = rows;
    grid.numCols = columns;
    // Every position starts as an empty string, so the rest of a spanning cell and positions no
    // cell names stay blank and all rows have the same length.
    grid.rows.assign(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(columns)));
    for (const auto& cell : *cells) {
        auto row = lenient::integer(cell, "start_row_offset_idx");
        auto column = lenient::integer(cell, "start_col_offset_idx");
        // Checked before the indexing below, since the offsets come from the file too: a cell
        // starting outside the grid is left out and the table is kept.
        if (!row || !column || *row < 0 || *row >= rows || *column < 0 || *column >= columns) continue;
        const auto* text = lenient::member(cell, "text");
        // When two cells start at the same position, the later one replaces the earlier.
        grid.rows[static_cast<std::size_t>(*row)][static_cast<std::size_t>(*column)] =
            text ? lenient::description(*text) : std::string();
    }
    return grid;
}

std::optional<TableProjection> tableMarkdown(const nlohmann::json& tableItem) {
    auto page = pageNumber(tableItem);
    if (!page) return std::nullopt;
    auto grid = tableGrid(tableItem);
    if (!grid) return std::nullopt;
    std::string markdown;
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < grid->rows.size(); ++r) {
        std::vector<std::string> cells;
        cells.reserve(grid->rows[r].size());
        for (const auto& cell : grid->rows[r]) {
            cells.push_back(escapedCell(cell));
            // The texts are kept unescaped, unlike the Markdown, and blank cells are left out only
            // here: the row still needs them to keep its columns aligned.
            if (!textlines::trimWhiteSpace(cell).empty()) texts.push_back(cell);
        }
        if (r > 0) markdown += '\n';
        appendRow(markdown, cells);
        // The first grid row serves as the header whatever its cells hold, since a Markdown table
        // needs one. The separator has as many columns as that row, and a table of one row still
        // gets it.
        if (r == 0) {
            markdown += '\n';
            appendRow(markdown, std::vector<std::string>(cells.size(), "---"));
        }
    }
    return TableProjection{*page, std::move(markdown), std::move(texts)};
}

std::vector<TableProjection> tables(const nlohmann::json& document) {
    std::vector<TableProjection> out;
    const auto* items = lenient::objectArray(document, "tables");
    if (!items) return out;
    for (const auto& item : *items) {
        // A table without a page or grid is left out, so positions here can differ from those in
        // the document.
        if (auto table = tableMarkdown(item)) out.push_back(std::move(*table));
    }
    return out;
}

} // namespace tomelet::TomeletDoclingProjection
