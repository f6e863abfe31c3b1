// One request of the polished book exports: the source text a run of pages
// is sent as, the prompt, the fixed system text and answer schema, the check
// of the model's answer, and the two wrappers that turn the accepted
// fragments into the exported "book.md" and "book.html".
//
// The page markers are the only structure later readers rely on: the agent
// read model cuts pages out of the stored exports by them.
#pragma once

#include "model/book.h"
#include "model/export_manifest.h"
#include "model/json_value.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::analysis::book_export {

// "markdown" / "html".
std::string rawValue(BookExportFormat format);
// "<format>-<first>-<last>" ("html-13-24"); 0 and 0 for no pages.
std::string jobKey(BookExportFormat format, const std::vector<std::int64_t>& pages);
// "source-<job key>.md".
std::string sourceFileName(BookExportFormat format, const std::vector<std::int64_t>& pages);

// For each page, its marker line and the page Markdown of that page alone
// (with the book's deep links and figures), joined by "\n". Passes on the
// page selection parser's error.
std::string sourceProjection(const Book& book, const nlohmann::json& document, const std::vector<std::int64_t>& pages);

// "Read <file>, a deterministic Docling projection for “<title>” pages
// <first>-<last>." and the format's instruction lines; no final line break.
std::string chunkPrompt(BookExportFormat format, const std::vector<std::int64_t>& pages,
                        std::string_view sourceFileName, std::string_view title);
std::string_view developerInstructions();
// The fixed answer schema, decoded once per process.
const JSONValue& outputSchema();

// "<!-- tomelet-page=N -->" for Markdown, `data-tomelet-page="N"` for HTML.
std::string pageMarker(BookExportFormat format, std::int64_t page);
// Non-empty, no "```", and every page's marker present as a substring
// (order, repeats and other pages' markers are not checked).
bool hasAllPageMarkers(std::string_view content, BookExportFormat format, const std::vector<std::int64_t>& pages);

// The accepted content of an answer: code fences removed from the whole
// answer, the rest decoded as {"content": string} (other keys ignored), the
// content trimmed, then checked. An HTML content is also passed through the
// export sanitiser and checked once more. Throws
// TomeletError::invalidBookExport for anything else.
std::string acceptedContent(std::string_view answer, BookExportFormat format, const std::vector<std::int64_t>& pages);

// "# <title>", three empty lines, the fragments one empty line apart, one
// final "\n". The title is written as it stands, except that "<!--" in it
// becomes "&lt;!--" so a title can't plant a page marker.
std::string markdownDocument(std::string_view title, const std::vector<std::string>& fragments);
// The fixed standalone page with the escaped title in <title> and <h1> and
// the fragments joined by "\n"; ends with "</html>" and no line break. Its
// lang is the book's language when that is a well-formed tag (letters,
// digits and hyphens), else "ja".
std::string htmlDocument(std::string_view title, const std::vector<std::string>& fragments,
                         std::string_view language = "ja");
// "&" "<" ">" and the double quote as entities, "&" first; apostrophes stay.
std::string escapedHTMLText(std::string_view text);

} // namespace tomelet::analysis::book_export
