// Pure functions over a parsed DoclingDocument held as an untyped JSON tree:
// a missing or mistyped key drops only the element that needs it. This file
// parses and counts pages; the projections of the namespace are
// docling_reading.h (enrichment, chunks, texts, tables), page_markdown.h,
// export_pages.h, figure_projection.h, section_projection.h,
// page_selection.h and search_projection.h (with relevance.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::TomeletDoclingProjection {

// The document's root object. Bytes that aren't JSON fail with the parser's
// error; a root that isn't an object whose "schema_name" is exactly
// "DoclingDocument" fails with TomeletAgentError::invalidDocument.
nlohmann::json parseDocument(std::string_view bytes);

// The largest key of the root "pages" object that reads as a 64-bit decimal
// integer; the number of entries when none does; 0 without pages. Also the
// page total of the book export generator: one count for every reader.
std::int64_t pageCount(const nlohmann::json& document);

// The book's own title: the title of the enrichment's structure when it
// has one that isn't blank, else the root "name" (which a conversion sets
// to the file's stem) when it is a string; none otherwise.
std::optional<std::string> documentTitle(const nlohmann::json& document);

} // namespace tomelet::TomeletDoclingProjection
