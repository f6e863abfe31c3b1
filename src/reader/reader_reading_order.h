// The order a book's text is read in, page by page: paragraphs with their
// text and the lines that lay them out on the page. Read-aloud speaks it and
// the reading ruler steps along its lines. Built from the stored
// DoclingDocument (with the stored OCR lines as the line boxes) or, for a
// book without one, from one page of the PDF's text layer. Pure functions of
// their input, safe on any thread.
#pragma once

#include "model/normalized_rect.h"
#include "model/ocr_page.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tomelet {

class ReaderPDFPage;

// A half-open range of UTF-16 code units.
struct ReaderTextRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool isEmpty() const { return upperBound <= lowerBound; }
    friend bool operator==(const ReaderTextRange&, const ReaderTextRange&) = default;
};

struct ReaderReadingLine {
    // 1-based page the line lies on.
    std::int64_t pageNumber = 1;
    // Fractions of the page, origin at its lower-left corner.
    NormalizedRect rect;
    // The part of the owning paragraph's text the line shows; may be empty.
    ReaderTextRange range;
    // Read top to bottom, columns right to left.
    bool isVertical = false;

    friend bool operator==(const ReaderReadingLine&, const ReaderReadingLine&) = default;
};

struct ReaderReadingParagraph {
    std::int64_t pageNumber = 1;
    // Without leading or trailing white space.
    std::string text;
    // In reading order, ascending non-overlapping ranges; empty when the
    // paragraph's place on the page is unknown.
    std::vector<ReaderReadingLine> lines;

    friend bool operator==(const ReaderReadingParagraph&, const ReaderReadingParagraph&) = default;
};

struct ReaderReadingOrder {
    enum class Source { docling, pdfText };

    Source source = Source::docling;
    // Only pages with at least one paragraph are present.
    std::map<std::int64_t, std::vector<ReaderReadingParagraph>> paragraphsByPage;

    bool hasParagraphs() const { return !paragraphsByPage.empty(); }

    // The body of a parsed DoclingDocument in reading order; footnotes after
    // the other paragraphs of their page. Each stored OCR line (page number →
    // lines in stored order) lays out at most one paragraph. Never fails:
    // whatever can't be used is skipped.
    static ReaderReadingOrder fromDocling(const nlohmann::json& document,
                                          const std::map<std::int64_t, std::vector<OCRLine>>& ocrLinesByPage);

    // The one paragraph of a page's text layer (none for a page without
    // text), its lines from the text layer's line boxes.
    static std::vector<ReaderReadingParagraph> fromPDFText(const ReaderPDFPage& page, std::int64_t pageNumber);

    // The text-layer lines as the page gives them (text, box as fractions
    // of the media box), joined into one paragraph; split out so the joining
    // rules hold for any source of lines.
    struct TextLayerLine {
        std::string text;
        NormalizedRect rect;
    };
    static std::vector<ReaderReadingParagraph> joinLines(const std::vector<TextLayerLine>& lines,
                                                         std::int64_t pageNumber);
};

} // namespace tomelet
