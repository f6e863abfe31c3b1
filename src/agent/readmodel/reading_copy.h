// The part of a DoclingDocument the local readers look at: the document as
// stored, without the enrichment's recognised pages and page layouts (every
// character of an imported book with its box, nine tenths of its bytes),
// which no outline, search, Markdown or figure list reads. Cut out by a
// structural scan of the bytes, so each kept member is the very text of the
// document, and parses to what the document's own member parses to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tomelet::TomeletDoclingProjection {

// The enrichment members (under body.meta.tomelet__enrichment) left out.
inline constexpr std::string_view kUnreadEnrichmentMembers[] = {"apple_ocr_pages", "page_layouts"};

// The document's bytes with those members left out; none when the bytes
// aren't a JSON object the scan can walk (the caller parses them whole and
// meets the document's own error).
std::optional<std::string> readingCopy(std::string_view documentBytes);

} // namespace tomelet::TomeletDoclingProjection
