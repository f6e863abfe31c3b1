// What the structure analysis knows of a book before a language model
// decides its chapters: the heading candidates of its pages, the text of the
// pages that look like a table of contents, the printed page numbers of its
// running heads and footers and the offset between PDF and printed pages;
// and the one-line JSON of it that the structure prompt carries. Pure
// computations over values.
#pragma once

#include "model/json_codec.h"
#include "model/ocr_page.h"
#include "model/page_layout_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::pagelayout {
class DoclingPageLayoutInputBuilder;
}
namespace tomelet::pdf {
struct OutlineItem;
}

namespace tomelet::analysis {

// One heading found on a page.
struct BookHeadingCandidate {
    std::string id;          // "h1", "h2", … in evidence order
    std::int64_t page = 0;   // PDF page, from 1
    std::int64_t order = 0;  // block index in the record, or element index among the page's Docling headings
    std::string label;       // "title" or "section_header"
    std::optional<std::int64_t> level;  // only for page-layout section headers
    std::string text;        // at most 160 characters
    std::string source;      // "page_layout" or "docling"
    bool top = false;        // no other block precedes it on its page (running heads aside)

    friend bool operator==(const BookHeadingCandidate&, const BookHeadingCandidate&) = default;
    json::Json toJSON() const;
};

// The text of a page that looks like a table of contents (never empty, at
// most 6000 characters).
struct BookTableOfContentsPage {
    std::int64_t page = 0;
    std::string text;

    friend bool operator==(const BookTableOfContentsPage&, const BookTableOfContentsPage&) = default;
    json::Json toJSON() const;
};

// One entry of the PDF's own outline (its bookmarks): the table of contents
// the book's author made, with the page each entry leads to.
struct BookOutlineEntry {
    std::string title;       // at most 160 characters, white space collapsed
    std::int64_t level = 1;  // 1 for a top entry, one more per step down
    std::int64_t page = 0;   // PDF page, from 1

    friend bool operator==(const BookOutlineEntry&, const BookOutlineEntry&) = default;
    json::Json toJSON() const;

    // The entries of a PDF outline, depth first, that lead to a page of the
    // book (1…pageCount) and have a title that names something (not a bare
    // page number or "Page 12"); the deepest levels are dropped while more
    // than 2000 entries remain. Empty when fewer than two entries are left:
    // one bookmark is no table of contents.
    static std::vector<BookOutlineEntry> fromPDFOutline(const std::vector<pdf::OutlineItem>& items,
                                                        std::int64_t pageCount);
};

struct BookStructureEvidence {
    std::string title;
    std::int64_t pageCount = 0;
    std::vector<BookHeadingCandidate> headings;              // page order, then order on the page
    std::vector<BookTableOfContentsPage> tableOfContents;    // ascending pages, at most 24
    std::map<std::int64_t, std::string> printedPageNumbers;  // PDF page → printed number
    std::optional<std::int64_t> printedPageOffset;           // PDF page − printed number
    std::vector<BookOutlineEntry> outline;                   // the PDF's bookmarks, in their order

    friend bool operator==(const BookStructureEvidence&, const BookStructureEvidence&) = default;

    // Gathers the evidence of a page-layout run. Pages without a record or an
    // OCR page fall back to the Docling headings of `inputBuilder` (none when
    // it is null). `outline` is the PDF's own (BookOutlineEntry::fromPDFOutline).
    // To fit the input JSON into `maximumInputCharacters` the table of
    // contents is cut from its highest page down, then the outline loses its
    // deepest level while it has more than one; headings and the outline's
    // top level are always kept. Never fails.
    static BookStructureEvidence collect(const std::string& title, std::int64_t pageCount,
                                         const std::vector<AppleOCRPage>& ocrPages,
                                         const std::vector<DoclingPageLayoutRecord>& layouts,
                                         std::int64_t maximumInputCharacters,
                                         const pagelayout::DoclingPageLayoutInputBuilder* inputBuilder,
                                         std::vector<BookOutlineEntry> outline = {});
    // The same, with the Docling fallback taken from an element map
    // (DoclingPageLayoutInputBuilder::elementsByPage).
    static BookStructureEvidence collectFromInputBuilder(
        const std::string& title, std::int64_t pageCount, const std::vector<AppleOCRPage>& ocrPages,
        const std::vector<DoclingPageLayoutRecord>& layouts, std::int64_t maximumInputCharacters,
        const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>>& elementsByPage,
        std::vector<BookOutlineEntry> outline = {});

    // The printed number read on the page, else page − offset when that is
    // above 0, else none.
    std::optional<std::string> printedPageLabel(std::int64_t page) const;
};

namespace BookStructurePrompt {

// The evidence as the prompt carries it (printed page numbers left out).
struct Input {
    std::string title;
    std::int64_t pageCount = 0;
    std::optional<std::int64_t> printedPageOffset;
    std::vector<BookHeadingCandidate> headings;
    std::vector<BookTableOfContentsPage> tableOfContents;
    std::vector<BookOutlineEntry> outline;  // written as "outline" only when there is one

    static Input of(const BookStructureEvidence& evidence);
    json::Json toJSON() const;
};

// Compact UTF-8 JSON of the evidence's Input, keys sorted, "/" unescaped,
// "printed_page_offset" null when unknown; "{}" when it can't be written.
std::string inputJSON(const BookStructureEvidence& evidence);

} // namespace BookStructurePrompt

} // namespace tomelet::analysis
