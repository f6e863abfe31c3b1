// The pieces of the in-book search index: the searchable items taken from a
// DoclingDocument, the per-search units of normalised characters, and the
// hits handed to the reader.
#pragma once

#include "model/normalized_rect.h"
#include "model/ocr_page.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// One searchable line or text element of a page.
struct DoclingSearchItem {
    std::int64_t ordinal = 0;   // sort key within its role
    std::string reference;      // JSON pointer of the source element
    std::string text;           // as stored, not trimmed
    std::int64_t pageNumber = 0;
    NormalizedRect rect;        // page-relative, origin bottom-left, within the unit square
    OCRRegionRole role = OCRRegionRole::body;
    std::optional<std::string> heading;
    // One box per user-perceived character of `text` (OCR lines only); left
    // out of the items of an index that reads them only for the hits it
    // builds (DoclingLocalSearchIndex::characterRects).
    std::optional<std::vector<NormalizedRect>> characterRects;
    // Page width / height, for vertical lines on a page of known size.
    std::optional<double> verticalPageAspect;
    bool hasExactCharacterGeometry = false;
};

// One normalised character of an item, as a search compares it.
struct DoclingSearchUnit {
    std::string character;
    std::size_t itemIndex = 0;
    std::int64_t sourceCharacterIndex = 0;
    NormalizedRect rect;
};

struct DoclingLocalSearchHit {
    struct Fragment {
        std::int64_t pageNumber = 0;
        std::string text;
        std::vector<NormalizedRect> rects;
        // Where in `text` the match's first character on this page is, in
        // user-perceived characters (after a heading set before the line);
        // none for a chunk found by meaning.
        std::optional<std::int64_t> matchStart{};

        friend bool operator==(const Fragment&, const Fragment&) = default;
    };
    std::vector<Fragment> fragments;
    double score = 0;

    friend bool operator==(const DoclingLocalSearchHit&, const DoclingLocalSearchHit&) = default;
};

} // namespace tomelet
