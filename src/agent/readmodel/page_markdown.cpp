#include "agent/readmodel/page_markdown.h"

#include "agent/readmodel/docling_reading.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/lenient_json.h"
#include "agent/readmodel/text_lines.h"
#include "model/deep_link.h"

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

} // namespace

std::string pageMarker(std::int64_t page) { return "<!-- tomelet-page=" + std::to_string(page) + " -->"; }

std::string sourceReference(std::string_view bookId, std::int64_t page) {
    return "[Source: p." + std::to_string(page) + "](" + bookPageDeepLink(bookId, page) + ")";
}

std::string pageMarkdown(std::string_view bookId, const nlohmann::json& document, const PageSelection& selection) {
    Lines lines;
    SourceLines source(bookId);
    const auto* name = lenient::string(document, "name");
    lines.add("<!-- tomelet book=" + std::string(bookId) + " pages=" + pageSelectionDescription(selection) + " -->");
    lines.add("# " + (name ? *name : std::string("Untitled")));
    lines.blank();

    bool wroteChunk = false;
    std::optional<std::string> lastHeading;
    std::int64_t previousPage = 0;
    for (const auto& chunk : semanticChunks(document)) {
        bool selected = !selection;
        for (auto page : chunk.pages) selected = selected || selection->contains(page);
        if (!selected) continue;
        const std::int64_t page = chunk.pages.front();
        if (chunk.heading && !chunk.heading->empty() && chunk.heading != lastHeading) {
            lines.paragraph("## " + *chunk.heading);
            lastHeading = chunk.heading;
        }
        if (!wroteChunk || page != previousPage) {
            lines.paragraph(pageMarker(page));
            lines.paragraph("### Page " + std::to_string(page));
        }
        lines.paragraph(chunk.text);
        lines.paragraph(source(page));
        wroteChunk = true;
        previousPage = page;
    }

    if (!wroteChunk) {
        bool inRun = false;
        std::int64_t runPage = 0;
        for (const auto& item : bodyTexts(document)) {
            if (!isSelected(selection, item.page)) continue;
            if (!inRun || item.page != runPage) {
                lines.paragraph(pageMarker(item.page));
                lines.paragraph("## Page " + std::to_string(item.page));
                inRun = true;
                runPage = item.page;
            }
            lines.paragraph(item.text);
            lines.paragraph(source(item.page));
        }
    }

    for (const auto& table : tables(document)) {
        if (!isSelected(selection, table.page)) continue;
        lines.paragraph(pageMarker(table.page));
        lines.paragraph("## Table \u00B7 Page " + std::to_string(table.page));
        lines.paragraph(table.markdown);
        lines.paragraph(source(table.page));
    }

    bool wroteFiguresHeading = false;
    for (const auto& figure : figures(document)) {
        if (!isSelected(selection, figure.pageNumber)) continue;
        if (!wroteFiguresHeading) {
            lines.paragraph("## Figures");
            wroteFiguresHeading = true;
        }
        lines.paragraph(pageMarker(figure.pageNumber));
        const std::string& label = figure.title.empty() ? figure.id : figure.title;
        lines.paragraph("### " + label + " \u00B7 Page " + std::to_string(figure.pageNumber));
        if (!figure.caption.empty()) lines.paragraph(figure.caption);
        if (figure.description && !figure.description->empty()) lines.paragraph(*figure.description);
        if (figure.purpose && !figure.purpose->empty()) lines.paragraph("Purpose: " + *figure.purpose);
        lines.paragraph(source(figure.pageNumber));
    }

    return std::move(lines).finish();
}

} // namespace tomelet::TomeletDoclingProjection
