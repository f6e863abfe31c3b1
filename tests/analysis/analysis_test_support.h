// Small builders of OCR pages, page-layout records and evidence for the
// analysis tests.
#pragma once

#include "analysis/book_structure_evidence.h"
#include "model/ocr_page.h"
#include "model/page_layout_records.h"

#include <string>
#include <utility>
#include <vector>

namespace tomelet::analysis::test {

// Builds a page whose lines carry just their text, with no position or size set here. Without an
// explicit text the page text is every line followed by a newline, so {"a", "b"} gives "a\nb\n"
// and no lines give an empty text.
inline AppleOCRPage ocrPage(std::int64_t number, std::vector<std::string> lines, std::string text = {}) {
    AppleOCRPage page;
    page.pageNumber = number;
    for (auto& t : lines) {
        OCRLine line;
        line.text = std::move(t);
        page.lines.push_back(std::move(line));
    }
    if (text.empty()) {
        for (const auto& line : page.lines) text += line.text + "\n";
    }
    page.text = std::move(text);
    return page;
}

// The id is a placeholder that record() replaces, so a block used on its own keeps "b".
inline DoclingPageLayoutBlock block(std::string label, std::vector<std::string> lines,
                                    std::optional<std::int64_t> level = std::nullopt) {
    DoclingPageLayoutBlock b;
    b.id = "b";
    b.label = std::move(label);
    b.lines = std::move(lines);
    b.level = level;
    return b;
}

inline DoclingPageLayoutRecord record(std::int64_t page, std::vector<DoclingPageLayoutBlock> blocks) {
    DoclingPageLayoutRecord r;
    r.page = page;
    r.blocks = std::move(blocks);
    // Ids follow the position in the list from b1, whatever id a block came with, so they are
    // unique within one record but repeat from page to page.
    for (std::size_t i = 0; i < r.blocks.size(); ++i) r.blocks[i].id = "b" + std::to_string(i + 1);
    r.model = "m";
    r.provider = "p";
    r.reasoningEffort = "default";
    return r;
}

// Neither order nor id is derived here: a test with several headings must pass distinct ones
// itself.
inline BookHeadingCandidate heading(std::string id, std::int64_t page, std::int64_t order, std::string text,
                                    std::string source = "page_layout", bool top = false) {
    BookHeadingCandidate h;
    h.id = std::move(id);
    h.page = page;
    h.order = order;
    h.label = "section_header";
    h.text = std::move(text);
    h.source = std::move(source);
    h.top = top;
    return h;
}

} // namespace tomelet::analysis::test
