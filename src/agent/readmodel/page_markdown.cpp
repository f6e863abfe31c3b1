#include "agent/readmodel/page_markdown.h"

#include "agent/readmodel/book_projection.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/lenient_json.h"
#include "agent/readmodel/markdown_text.h"
#include "agent/readmodel/text_lines.h"
#include "model/deep_link.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

namespace {

// The text is built line by line; each line is followed by a line feed and
// the whole is trimmed at the end.
class Lines {
public:
    void add(std::string_view line) {
        text_.append(line);
        text_.push_back('\n');
    }
    void blank() { text_.push_back('\n'); }
    // A line and the blank line after it.
    void paragraph(std::string_view line) {
        add(line);
        blank();
    }
    std::string finish() && {
        const auto kept = textlines::trimWhiteSpace(text_);
        const auto offset = static_cast<std::size_t>(kept.data() - text_.data());
        const auto length = kept.size();
        text_.erase(0, offset);
        text_.resize(length);
        text_.push_back('\n');
        return std::move(text_);
    }

private:
    std::string text_;
};

// Source lines of one call share the deep-link prefix, read once.
class SourceLines {
public:
    explicit SourceLines(std::string_view bookId) : bookId_(bookId) {}
    const std::string& operator()(std::int64_t page) {
        if (page != lastPage_ || line_.empty()) {
            line_ = sourceReference(bookId_, page);
            lastPage_ = page;
        }
        return line_;
    }

private:
    std::string_view bookId_;
    std::int64_t lastPage_ = 0;
    std::string line_;
};

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

// How many of the chunk's first lines repeat the end of the chunk before it
// on the same page: chunks are cut with an overlap of at most two lines (as
// many as their line numbers say, when both have them), and a line is only
// left out when it is the very text the earlier chunk ended with.
std::size_t repeatedLines(const SemanticChunk& previous, const SemanticChunk& chunk) {
    if (previous.pages.size() != 1 || chunk.pages != previous.pages) return 0;
    std::int64_t bound = 2;
    if (previous.lineStart && previous.lineEnd && chunk.lineStart && chunk.lineEnd) {
        if (*chunk.lineStart < *previous.lineStart || *chunk.lineStart > *previous.lineEnd) return 0;
        bound = *previous.lineEnd - *chunk.lineStart + 1;
    }
    const auto before = splitLines(previous.text);
    const auto lines = splitLines(chunk.text);
    for (auto k = static_cast<std::size_t>(std::min<std::int64_t>(bound, static_cast<std::int64_t>(std::min(
             before.size(), lines.size()))));
         k > 0; --k) {
        if (std::equal(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(k),
                       before.end() - static_cast<std::ptrdiff_t>(k)))
            return k;
    }
    return 0;
}

// The text without its first `count` lines.
std::string_view afterLines(std::string_view text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    return text;
}

// Whether the body already printed for the table's page holds every cell
// of it: the page's lines then carry the table, and it isn't printed again.
bool printedInBody(const TableProjection& table, const std::map<std::int64_t, std::string>& bodyByPage) {
    auto found = bodyByPage.find(table.page);
    if (found == bodyByPage.end() || table.cells.empty()) return false;
    return std::all_of(table.cells.begin(), table.cells.end(),
                       [&](const std::string& cell) { return found->second.find(cell) != std::string::npos; });
}

// The text of a line with its blanks left out (spaces, tabs, ideographic
// spaces), as a table's row and the page line that holds it are compared.
std::string withoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') continue;
        if (text.substr(i, 3) == "\u3000") {
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// What each row of a table's Markdown reads once its cells are run
// together without blanks: its bars and the escapes of its cells undone.
// Empty when a row reads as nothing (no line of a page can be it).
std::vector<std::string> tableRowTexts(const TableProjection& table) {
    std::vector<std::string> rows;
    const auto markdownLines = splitLines(table.markdown);
    for (std::size_t r = 0; r < markdownLines.size(); ++r) {
        if (r == 1) continue;  // the separator under the header row
        const auto line = markdownLines[r];
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                text.push_back('|');
                ++i;
            } else if (line[i] == '|') {
                continue;
            } else if (line.substr(i, 4) == "<br>") {
                i += 3;
            } else {
                text.push_back(line[i]);
            }
        }
        text = withoutBlanks(text);
        if (text.empty()) return {};
        rows.push_back(std::move(text));
    }
    return rows;
}

// Where in `lines` a table's rows stand one a line, in order (a page's text
// layer or its recognised lines hold a table so): the index of the line of
// its first row, or none.
std::optional<std::size_t> tableRowsAt(const std::vector<std::string_view>& lines, const std::vector<std::string>& rows) {
    if (rows.empty() || rows.size() > lines.size()) return std::nullopt;
    for (std::size_t start = 0; start + rows.size() <= lines.size(); ++start) {
        bool all = true;
        for (std::size_t r = 0; r < rows.size() && all; ++r) all = withoutBlanks(lines[start + r]) == rows[r];
        if (all) return start;
    }
    return std::nullopt;
}

std::string joinLines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

} // namespace

std::string pageMarker(std::int64_t page) { return "<!-- tomelet-page=" + std::to_string(page) + " -->"; }

std::string sourceReference(std::string_view bookId, std::int64_t page) {
    return "[Source: p." + std::to_string(page) + "](" + bookPageDeepLink(bookId, page) + ")";
}

std::string pageMarkdown(std::string_view bookId, const nlohmann::json& document, const PageSelection& selection) {
    return pageMarkdown(bookId, projectBook(document), selection);
}

std::string pageMarkdown(std::string_view bookId, const BookProjection& book, const PageSelection& selection) {
    Lines lines;
    SourceLines source(bookId);
    const auto& title = book.title;
    lines.add("<!-- tomelet book=" + std::string(bookId) + " pages=" + pageSelectionDescription(selection) + " -->");
    lines.add("# " + (title ? markdownInlineText(*title) : std::string("Untitled")));
    lines.blank();

    bool wroteChunk = false;
    std::optional<std::string> lastHeading;
    std::int64_t previousPage = 0;
    // The body text printed for each page, which the tables are checked
    // against.
    std::map<std::int64_t, std::string> bodyByPage;
    const auto& chunks = book.chunks;
    const SemanticChunk* previousChunk = nullptr;
    std::vector<bool> placedTables(book.tables.size(), false);
    for (const auto& chunk : chunks) {
        bool selected = !selection;
        for (auto page : chunk.pages) selected = selected || selection->contains(page);
        if (!selected) {
            previousChunk = nullptr;
            continue;
        }
        const std::int64_t page = chunk.pages.front();
        // Each line once: what the chunk repeats of the one printed before it
        // is left out (the stored chunks keep their overlap for search).
        const std::string_view text =
            previousChunk ? afterLines(chunk.text, repeatedLines(*previousChunk, chunk)) : std::string_view(chunk.text);
        previousChunk = &chunk;
        if (textlines::trimWhiteSpace(text).empty()) continue;
        if (chunk.heading && !chunk.heading->empty() && chunk.heading != lastHeading) {
            lines.paragraph("## " + markdownInlineText(*chunk.heading));
            lastHeading = chunk.heading;
        }
        if (!wroteChunk || page != previousPage) {
            lines.paragraph(pageMarker(page));
            lines.paragraph("### Page " + std::to_string(page));
        }
        // A table of the page whose rows the text holds a line each is
        // printed as a table in their place.
        const auto textLines = splitLines(text);
        std::size_t from = 0;
        for (std::size_t t = 0; t < book.tables.size(); ++t) {
            const auto& table = book.tables[t];
            if (table.page != page || placedTables[t]) continue;
            const std::vector<std::string_view> rest(textLines.begin() + static_cast<std::ptrdiff_t>(from), textLines.end());
            const auto at = tableRowsAt(rest, tableRowTexts(table));
            if (!at) continue;
            if (*at > 0) lines.paragraph(markdownBodyText(joinLines(rest, 0, *at)));
            lines.paragraph(table.markdown);
            placedTables[t] = true;
            from += *at + (splitLines(table.markdown).size() - 1);
        }
        if (from < textLines.size()) lines.paragraph(markdownBodyText(joinLines(textLines, from, textLines.size())));
        lines.paragraph(source(page));
        bodyByPage[page].append(text).push_back('\n');
        wroteChunk = true;
        previousPage = page;
    }

    if (!wroteChunk) {
        bool inRun = false;
        std::int64_t runPage = 0;
        for (const auto& item : book.bodyTexts) {
            if (!isSelected(selection, item.page)) continue;
            if (!inRun || item.page != runPage) {
                lines.paragraph(pageMarker(item.page));
                lines.paragraph("## Page " + std::to_string(item.page));
                inRun = true;
                runPage = item.page;
            }
            lines.paragraph(markdownBodyText(item.text));
            lines.paragraph(source(item.page));
            bodyByPage[item.page].append(item.text).push_back('\n');
        }
    }

    for (std::size_t t = 0; t < book.tables.size(); ++t) {
        const auto& table = book.tables[t];
        if (!isSelected(selection, table.page) || placedTables[t] || printedInBody(table, bodyByPage)) continue;
        lines.paragraph(pageMarker(table.page));
        lines.paragraph("## Table \u00B7 Page " + std::to_string(table.page));
        lines.paragraph(table.markdown);
        lines.paragraph(source(table.page));
    }

    bool wroteFiguresHeading = false;
    for (const auto& figure : book.figures) {
        if (!isSelected(selection, figure.pageNumber)) continue;
        if (!wroteFiguresHeading) {
            lines.paragraph("## Figures");
            wroteFiguresHeading = true;
        }
        lines.paragraph(pageMarker(figure.pageNumber));
        const std::string& label = figure.title.empty() ? figure.id : figure.title;
        lines.paragraph("### " + markdownInlineText(label) + " \u00B7 Page " + std::to_string(figure.pageNumber));
        if (!figure.caption.empty()) lines.paragraph(markdownBodyText(figure.caption));
        if (figure.description && !figure.description->empty()) lines.paragraph(markdownBodyText(*figure.description));
        if (figure.purpose && !figure.purpose->empty()) lines.paragraph("Purpose: " + markdownBodyText(*figure.purpose));
        lines.paragraph(source(figure.pageNumber));
    }

    return std::move(lines).finish();
}

} // namespace tomelet::TomeletDoclingProjection
