// The whole book's page Markdown kept beside its projection: made when a
// listing first reads a stored document (with the projection), and again by
// the first `markdown` of the whole book that finds it missing, stale or
// damaged, so printing the whole book is writing one file out as it stands.
// Named by the document file, the book and the Markdown's layout, checked
// as the other derived files are (readStreamedIndex): never believed when it
// doesn't match them in every point.
#pragma once

#include "agent/readmodel/document_read_index.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tomelet::TomeletDoclingProjection {

inline constexpr const char* kKeptMarkdownFileName = "read-markdown.index";

// The page Markdown of the whole book (pageMarkdown with no page
// selection) as kept for its current document; none when there is none
// that describes exactly it.
std::optional<StreamedIndexBytes> keptBookMarkdown(const TomeletAgentBook& book);

// Keeps `markdown`, the page Markdown of the whole book, for the book's
// document; the same for the folder's document file `<digest>.json` read as
// `file`, whose book is `bookId`. Failures are ignored.
void keepBookMarkdown(const TomeletAgentBook& book, std::string_view markdown);
void keepBookMarkdown(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                      std::string_view bookId, std::string_view markdown);

} // namespace tomelet::TomeletDoclingProjection
