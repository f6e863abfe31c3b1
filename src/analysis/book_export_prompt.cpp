/*
 * Builds the request for a run of pages, decides whether the model's answer is usable, and
 * assembles accepted fragments into one Markdown or HTML document. Page markers tie these steps
 * together: sourceProjection puts one before each page, and acceptedContent rejects an answer that
 * lacks the marker of a page in its run. Runs are named by format and page range, and the source
 * file's name is built from that key. Apart from the output schema, which is decoded once and
 * kept, the functions hold no state between calls.
 */
#include "analysis/book_export_prompt.h"

#include "agent/readmodel/page_markdown.h"
#include "agent/readmodel/page_selection.h"
#include "analysis/book_export_prompt_texts.h"
#include "analysis/export_html_sanitizer.h"
#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cctype>

namespace tomelet::analysis::book_export {

namespace {

// The search resumes where the erased text stood. `what` must not be empty, since an empty match
// would be found at the same place forever.
void removeAll(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Continues behind each match in the source text, so the replacement itself is never searched
// again. `what` must not be empty here either, or the position would never advance.
std::string replacedAll(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
        out.append(text.substr(from, at - from)).append(with);
        from = at + what.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

} // namespace

std::string rawValue(BookExportFormat format) { return format == BookExportFormat::markdown ? "markdown" : "html"; }

// First and last page are enough to name a run because its pages are consecutive: 13 to 24 in HTML
// gives "html-13-24". An empty list gives 0 for both.
std::string jobKey(BookExportFormat format, const std::vector<std::int64_t>& pages) {
    const std::int64_t first = pages.empty() ? 0 : pages.front();
    const std::int64_t last = pages.empty() ? 0 : pages.back();
    return rawValue(format) + "-" + std::to_string(first) + "-" + std::to_string(last);
}

// The ending is .md for HTML jobs too, because the projection the model reads is Markdown whatever
// it is asked to write.
std::string sourceFileName(BookExportFormat format, const std::vector<std::int64_t>& pages) {
    return "source-" + jobKey(format, pages) + ".md";
}

std::string sourceProjection(const Book& book, const nlohmann::json& document, const std::vector<std::int64_t>& pages) {
    std::vector<std::string> entries;
    entries.reserve(pages.size());
    // Pages are rendered one by one so that each gets its own marker. pageMarkdown takes a parsed
    // selection, so the page number goes through its text form.
    for (const auto page : pages) {
        const std::string number = std::to_string(page);
        const auto selection = TomeletDoclingProjection::parsePages(std::string_view(number));
        entries.push_back(TomeletDoclingProjection::pageMarker(page) + "\n" +
                          TomeletDoclingProjection::pageMarkdown(book.id, document, selection));
    }
    return joined(entries, "\n");
}

// Inside this function the parameter sourceFileName hides the function of that name. The format
// changes only the instructions at the end.
std::string chunkPrompt(BookExportFormat format, const std::vector<std::int64_t>& pages,
                        std::string_view sourceFileName, std::string_view title) {
    const std::int64_t first = pages.empty() ? 0 : pages.front();
    const std::int64_t last = pages.empty() ? 0 : pages.back();
    std::string prompt = "Read ";
    prompt.append(sourceFileName)
        .append(", a deterministic Docling projection for “")
        .append(title)
        .append("” pages ")
        .append(std::to_string(first) + "-" + std::to_string(last) + ".\n");
    prompt.append(format == BookExportFormat::markdown ? exportMarkdownInstructions() : exportHTMLInstructions());
    return prompt;
}

std::string_view developerInstructions() { return exportDeveloperInstructions(); }

const JSONValue& outputSchema() {
    // Initialised on the first call, even when jobs on several threads arrive together, and alive
    // until the program ends, so returning a reference is fine. If decoding throws, the next call
    // tries again.
    static const JSONValue schema = json::decode<JSONValue>(exportOutputSchema());
    return schema;
}

std::string pageMarker(BookExportFormat format, std::int64_t page) {
    if (format == BookExportFormat::markdown) return TomeletDoclingProjection::pageMarker(page);
    // The closing quote belongs to the marker: without it, the search for page 1 would also match
    // page 12.
    return "data-tomelet-page=\"" + std::to_string(page) + "\"";
}

// Tests that each marker is present, not its order or how often it occurs. A code fence anywhere
// rejects the content, and an empty page list accepts any other text that isn't empty.
bool hasAllPageMarkers(std::string_view content, BookExportFormat format, const std::vector<std::int64_t>& pages) {
    if (content.empty()) return false;
    if (content.find("```") != std::string_view::npos) return false;
    for (const auto page : pages) {
        if (content.find(pageMarker(format, page)) == std::string_view::npos) return false;
    }
    return true;
}

std::string acceptedContent(std::string_view answer, BookExportFormat format, const std::vector<std::int64_t>& pages) {
    std::string text(answer);
    // The longer fence goes first; removing the plain one before it would leave the word "json" in
    // front of the object and break the parse.
    removeAll(text, "```json");
    removeAll(text, "```");
    std::string content;
    try {
        const auto value = json::parse(text::trimmed(text));
        if (!value.is_object()) throw TomeletError::invalidBookExport();
        const auto found = value.find("content");
        if (found == value.end() || !found->is_string()) throw TomeletError::invalidBookExport();
        content = text::trimmed(found->get<std::string>());
    } catch (const TomeletError&) {
        // Already the right case, so it passes unchanged. The handlers below turn parse errors
        // into that same case, so that the caller's retry treats malformed JSON like a missing
        // marker.
        throw;
    } catch (const Error&) {
        throw TomeletError::invalidBookExport();
    } catch (const std::exception&) {
        throw TomeletError::invalidBookExport();
    }
    if (!hasAllPageMarkers(content, format, pages)) throw TomeletError::invalidBookExport();
    if (format == BookExportFormat::html) {
        content = text::trimmed(sanitizedExportHTML(content));
        // Sanitizing rewrites the markup and may take a marker with it, so the result is checked
        // again before it counts as complete.
        if (!hasAllPageMarkers(content, format, pages)) throw TomeletError::invalidBookExport();
    }
    return content;
}

std::string markdownDocument(std::string_view title, const std::vector<std::string>& fragments) {
    // Escaped so that a title can't open an HTML comment in the Markdown. The empty second part
    // only widens the gap below the heading; with no fragments, the trim removes it.
    std::vector<std::string> parts{"# " + replacedAll(title, "<!--", "&lt;!--"), ""};
    parts.insert(parts.end(), fragments.begin(), fragments.end());
    return text::trimmed(joined(parts, "\n\n")) + "\n";
}

// Works in one pass over the input, so the ampersands it inserts aren't escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". Single quotes stay as they are, so the result suits text and
// double-quoted attributes only.
std::string escapedHTMLText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Only the title is escaped here. Fragments go in as markup, so they must already have come
// through acceptedContent.
std::string htmlDocument(std::string_view title, const std::vector<std::string>& fragments, std::string_view language) {
    const std::string t = escapedHTMLText(title);
    // The language goes into an attribute unescaped, so only letters, digits and hyphens after a
    // leading letter are let through: "en-US" is kept, "en_US" falls back to "ja". The empty test
    // comes first because language[0] needs a character, and the casts keep negative char values
    // out of isalpha and isalnum.
    const bool wellFormed = !language.empty() && language.size() <= 35 && std::isalpha(static_cast<unsigned char>(language[0])) &&
                            std::all_of(language.begin(), language.end(), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
                            });
    const std::vector<std::string> lines{
        "<!doctype html>",
        "<html lang=\"" + std::string(wellFormed ? language : "ja") + "\">",
        "<head>",
        "  <meta charset=\"utf-8\">",
        "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "  <title>" + t + "</title>",
        "  <style>",
        "    :root { color-scheme: light dark; font-family: system-ui, sans-serif; line-height: 1.75; }",
        "    body { max-width: 52rem; margin: 0 auto; padding: 2rem 1.25rem 5rem; }",
        "    table { border-collapse: collapse; width: 100%; overflow-x: auto; display: block; }",
        "    th, td { border: 1px solid color-mix(in srgb, CanvasText 24%, transparent); padding: .45rem .6rem; }",
        "    img { max-width: 100%; height: auto; }",
        "    [data-tomelet-page] { margin-block: 2rem; }",
        "  </style>",
        "</head>",
        "<body>",
        "  <h1>" + t + "</h1>",
        joined(fragments, "\n"),
        "</body>",
        "</html>"};
    return joined(lines, "\n");
}

} // namespace tomelet::analysis::book_export
