// A search hit found in the book's stored, recognised lines, placed on the
// text the page itself draws. Recognition may miss a space or box its
// characters loosely, so boxes taken by the index of a character in the
// recognised line can land one character off; the page's own text has the
// glyphs' boxes. The query is found again in the page's lines (spaces on
// either side count for nothing) and the occurrence nearest the recognised
// boxes gives the hit's boxes.
#pragma once

#include "model/normalized_rect.h"
#include "reader/reader_pdf_document.h"

#include <optional>
#include <string_view>
#include <vector>

namespace tomelet {

// The occurrences of a query on one page's text, found once for every hit
// placed on that page.
class SearchHitPageText {
public:
    // `lines` in page space, `mediaBox` the page's; no occurrences on a page
    // without text or of no size.
    SearchHitPageText(std::string_view query, const std::vector<ReaderPDFTextLine>& lines,
                      const ReaderPageRect& mediaBox);
    // The boxes of the query (one per run of matched characters of a line,
    // fractions of the media box, origin at its lower-left corner) for the
    // occurrence nearest `found` (the hit's boxes, in the same fractions).
    // Nothing when the page has no text or none of it matches near the hit,
    // so the recognised boxes stay.
    std::optional<std::vector<NormalizedRect>> place(const std::vector<NormalizedRect>& found) const;

private:
    std::vector<std::vector<NormalizedRect>> occurrences_;  // per occurrence, its runs
};

} // namespace tomelet
