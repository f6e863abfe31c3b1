// One hit of the in-book search: the parts of the match, one per page it
// touches, in the order the match visits the pages, and its relevance.
#pragma once

#include "model/normalized_rect.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct NativeSearchPageFragment {
    std::int64_t pageNumber = 1;
    // The index fragment's text, or the touched OCR lines joined by "\n".
    std::string lineText;
    // Fractions of the page, origin at its lower-left corner.
    std::vector<NormalizedRect> rects;
    // Where in lineText the match starts, in user-perceived characters: the
    // text may hold the query elsewhere too (a section heading set before an
    // index fragment's line, another occurrence on the same line). None when
    // the source doesn't say.
    std::optional<std::int64_t> matchStart{};

    friend bool operator==(const NativeSearchPageFragment&, const NativeSearchPageFragment&) = default;
};

struct NativeSearchHit {
    std::string id;  // new for every hit of every search
    std::vector<NativeSearchPageFragment> fragments;
    double score = 1.0;  // the index's score; 1 for every OCR match

    // The page of the first fragment; 1 without fragments.
    std::int64_t firstPage() const;
    // "12", "12–13" (first and last fragment's pages), "1" without fragments.
    std::string pageRangeText() const;
    // The only fragment's text, or "p.12 …" per fragment joined by " / ".
    std::string previewText() const;
    // Best score first when ranking by score, then lower page, then the
    // smaller page range text.
    static bool sortsBefore(const NativeSearchHit& a, const NativeSearchHit& b, bool rankByScore);
    // Orders `hits` as a stable sort by sortsBefore would, each hit's keys
    // read once: a frequent word's tens of thousands of hits would otherwise
    // build their range texts at every comparison.
    static void sort(std::vector<NativeSearchHit>& hits, bool rankByScore);

    friend bool operator==(const NativeSearchHit&, const NativeSearchHit&) = default;
};

} // namespace tomelet
