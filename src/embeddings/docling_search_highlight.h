// The rectangles that highlight one page of an exact-search match. Exact
// character boxes are united; boxes that OCR spread evenly over a line are
// corrected with the line's character pitch and the neighbouring characters,
// separately for vertical and horizontal writing.
#pragma once

#include "embeddings/docling_search_records.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace tomelet {

// The user-perceived characters of one item's text, given as the byte
// offsets where each ends.
struct ItemCharacters {
    std::string_view text;
    std::span<const std::uint32_t> ends;

    std::size_t size() const { return ends.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return begin > text.size() ? std::string_view() : text.substr(begin, ends[i] - begin);
    }
};
// Where an index keeps the character ends of its items, so a search need not
// segment a line's text again for every match in it.
using ItemCharacterEnds = std::function<std::span<const std::uint32_t>(std::size_t itemIndex)>;

// The ends of the user-perceived characters of `text`.
std::vector<std::uint32_t> characterEnds(std::string_view text);

// `units`: the match's units on one page, in match order. `ends`, when
// given, must hold each item's characterEnds. Pure; never fails.
std::vector<NormalizedRect> doclingHighlightRects(const std::vector<DoclingSearchUnit>& units,
                                                  const std::vector<DoclingSearchItem>& items,
                                                  const ItemCharacterEnds& ends = {});
// The same with each unit's item, its character boxes in it, given by its
// index (an index that reads the boxes only for the hits it builds).
using ItemAt = std::function<const DoclingSearchItem&(std::size_t itemIndex)>;
std::vector<NormalizedRect> doclingHighlightRects(const std::vector<DoclingSearchUnit>& units, const ItemAt& itemAt,
                                                  const ItemCharacterEnds& ends = {});

} // namespace tomelet
