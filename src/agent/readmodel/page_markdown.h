// The page Markdown of a book: the text the agent command line prints for
// `markdown` and the per-page input of the book export generator. Its page
// markers and source links are read back by the export generator's prompts
// and by the cutting of exports, so every byte is part of an interface.
#pragma once

#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/page_selection.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tomelet::TomeletDoclingProjection {

// "<!-- tomelet-page=" + N + " -->": opens page N in the page Markdown and in
// the polished Markdown exports.
std::string pageMarker(std::int64_t page);

// "[Source: p.N](<deep link of the book's page N>)".
std::string sourceReference(std::string_view bookId, std::int64_t page);

// The header comment and the book's title (documentTitle), then the
// semantic chunks (or, when none is on the selected pages, the body texts),
// then the tables and then the figures of the selected pages, each page
// opened by its marker and each passage followed by its source line;
// trimmed, ending in one line feed. Every line once: the lines a chunk
// repeats of the chunk before it are left out; a table whose rows a chunk
// holds a line each is printed as a table in their place, and one whose
// cells the page's text otherwise holds is not printed again.
// Never fails: a selection that matches nothing still gives the header.
std::string pageMarkdown(std::string_view bookId, const nlohmann::json& document, const PageSelection& selection);
// The same from the book's projection.
std::string pageMarkdown(std::string_view bookId, const BookProjection& book, const PageSelection& selection);

} // namespace tomelet::TomeletDoclingProjection
