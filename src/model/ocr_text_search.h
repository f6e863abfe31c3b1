// Finding a query in the recognised lines of a book's pages, within a page
// and across consecutive pages, and turning the matched characters into
// highlight rectangles. Matching is exact after compatibility normalisation,
// Japanese-locale folding of case, diacritics and width, lowercasing, and
// removal of all whitespace, so line breaks and spacing never stop a match;
// hiragana and katakana stay distinct, as do voiced and unvoiced kana.
// Everything here is a pure function, callable from any thread.
#pragma once

#include "model/normalized_rect.h"
#include "model/ocr_page.h"
#include "model/record_hash.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// One character of normalised text and the index of the source character
// (user-perceived character) it came from; one source character may yield
// several (a squared word) or none (whitespace).
struct NormalizedSearchCharacter {
    std::string character;
    std::int64_t sourceIndex = 0;

    friend bool operator==(const NormalizedSearchCharacter&, const NormalizedSearchCharacter&) = default;
};

std::vector<NormalizedSearchCharacter> normalizedSearchCharacters(std::string_view text);

// One matched character within a page: a line of the searched list and a
// character of its text (counted in user-perceived characters).
struct OCRSearchCharacterReference {
    std::int64_t lineIndex = 0;
    std::int64_t characterIndex = 0;

    friend bool operator==(const OCRSearchCharacterReference&, const OCRSearchCharacterReference&) = default;
};

// One match within a page: its characters, each once, in covering order.
struct OCRPageTextMatch {
    std::vector<OCRSearchCharacterReference> characters;

    // Non-overlapping matches, left to right; the lines are joined with
    // nothing between them.
    static std::vector<OCRPageTextMatch> find(std::string_view query, const std::vector<OCRLine>& lines);
    friend bool operator==(const OCRPageTextMatch&, const OCRPageTextMatch&) = default;
};

// The input of the document-wide search for one page.
struct OCRSearchPage {
    std::int64_t pageNumber = 0;
    std::vector<OCRLine> lines; // in the order they are joined
};

struct OCRDocumentSearchCharacterReference {
    std::int64_t pageNumber = 0;
    std::int64_t lineIndex = 0;
    std::int64_t characterIndex = 0;

    friend bool operator==(const OCRDocumentSearchCharacterReference&, const OCRDocumentSearchCharacterReference&) = default;
};

// One match, possibly running over a page break.
struct OCRDocumentTextMatch {
    std::vector<OCRDocumentSearchCharacterReference> characters;

    // Pages are searched in ascending page number. A match continues into the
    // next page only when the numbers are consecutive and both pages have
    // text; a gap or a page without text ends it.
    static std::vector<OCRDocumentTextMatch> find(std::string_view query, const std::vector<OCRSearchPage>& pages);
    friend bool operator==(const OCRDocumentTextMatch&, const OCRDocumentTextMatch&) = default;
};

// A character of a line's text with its index, as the box estimation uses it.
struct IndexedCharacter {
    std::int64_t index = 0;
    std::string text;

    friend bool operator==(const IndexedCharacter&, const IndexedCharacter&) = default;
};
using CharacterGroup = std::vector<IndexedCharacter>;

// The boxes of the given characters (distinct, ascending): the measured
// boxes when every one of them has a non-empty box, otherwise estimated
// ones for all of them from the line box. Whitespace and indices outside the
// text get no box.
std::vector<OCRCharacter> characterBoxes(const OCRLine& line, const std::vector<std::int64_t>& characterIndices);
// Splits characters into rows (horizontal) or columns (vertical) of a length
// chosen so the estimated cells come out roughly square.
std::vector<CharacterGroup> estimatedCharacterGroups(const CharacterGroup& characters, const OCRLine& line, bool vertical);
// Estimated boxes of the wanted characters of a horizontal line, row 0 at
// the top; each box spans its cell across and the middle 80 % of the row.
std::vector<OCRCharacter> estimatedRowBoxes(const std::vector<CharacterGroup>& rows, const OCRLine& line,
                                            const std::vector<std::int64_t>& wanted);
// Estimated boxes of the wanted characters of a vertical line, column 0 at
// the right; each box spans the middle 80 % of its column and its cell along it.
std::vector<OCRCharacter> estimatedColumnBoxes(const std::vector<CharacterGroup>& columns, const OCRLine& line,
                                               const std::vector<std::int64_t>& wanted);
// One rectangle per run of adjacent character boxes.
std::vector<NormalizedRect> highlightRects(const OCRLine& line, const std::vector<std::int64_t>& characterIndices);

} // namespace tomelet

template <>
struct std::hash<tomelet::OCRSearchCharacterReference> {
    std::size_t operator()(const tomelet::OCRSearchCharacterReference& r) const noexcept {
        return tomelet::hashValues(r.lineIndex, r.characterIndex);
    }
};
template <>
struct std::hash<tomelet::OCRDocumentSearchCharacterReference> {
    std::size_t operator()(const tomelet::OCRDocumentSearchCharacterReference& r) const noexcept {
        return tomelet::hashValues(r.pageNumber, r.lineIndex, r.characterIndex);
    }
};
