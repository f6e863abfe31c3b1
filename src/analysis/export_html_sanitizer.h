// The allow-list filter every model-written HTML fragment of a book export
// goes through before it becomes part of a standalone page that is stored,
// uploaded, cached and opened in browsers. Book text reaches the model, so
// a fragment can carry whatever a page of the book asks for.
#pragma once

#include <string>
#include <string_view>

namespace tomelet::analysis {

// Parses `fragment` as the content of a <body> and writes back only text
// structure: page sections (with data-tomelet-page), headings, paragraphs,
// lists, tables, figures and captions, emphasis, code, quotations, ruby,
// line breaks and rules. Script, style, iframe, object, embed, link, meta,
// base, form and its controls, media, SVG and MathML are dropped with their
// content; other unknown elements give way to their content. Of the
// attributes only plain ones are kept (never on*, never style), and a link
// or image address only when it is "#…" or "tomelet:…"; an image without
// one is dropped. Comments are dropped. Attribute values are written in
// double quotes, text and values escaped. Never fails.
std::string sanitizedExportHTML(std::string_view fragment);

} // namespace tomelet::analysis
