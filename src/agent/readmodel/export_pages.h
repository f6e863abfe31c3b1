// Cutting the selected pages out of a polished export: a Markdown export
// opens each page with a page marker line, an HTML export wraps each page in
// <section data-tomelet-page="N" …>…</section>.
#pragma once

#include "agent/readmodel/page_selection.h"
#include "model/export_manifest.h"

#include <string>
#include <string_view>

namespace tomelet::TomeletDoclingProjection {

// The export's text for the selection: unchanged without one, else cut by
// the format's page structure. Bytes that aren't UTF-8, or no bytes, throw
// TomeletAgentError::localArtifactMissing("Markdown" or "HTML").
// `checkedText`: the bytes are already known to be UTF-8 (an export the
// cache checked when it stored it), so they aren't validated again.
std::string generatedExportPages(std::string_view bytes, BookExportFormat format, const PageSelection& selection,
                                 bool checkedText = false);
// The whole export as generatedExportPages gives it with no selection, as a
// view of `bytes` (no copy); the same errors.
std::string_view wholeExport(std::string_view bytes, BookExportFormat format, bool checkedText = false);

// The lines before the first page marker, then the selected pages' marker
// and lines, trimmed, with one final line feed. Markers are recognised with
// blanks and tabs around them; every line end (LF, CR, CR LF, VT, FF, NEL,
// U+2028, U+2029) cuts. No selected page → invalidArguments("No generated
// Markdown exists in the requested page range").
std::string markdownExportPages(std::string_view text, const PageSelection& selection);

// The text before the first page section, the selected page sections joined
// by line feeds, and the text after the last page section; what stood
// between sections is dropped. A page section is a match of
//   <section\s+data-tomelet-page="([0-9]+)"[^>]*>[\s\S]*?</section>
// (case-sensitive, lazy; \s is Unicode white space). No page section →
// localArtifactMissing("HTML page structure"); none selected →
// invalidArguments("No generated HTML exists in the requested page range").
std::string htmlExportPages(std::string_view text, const PageSelection& selection);

} // namespace tomelet::TomeletDoclingProjection
