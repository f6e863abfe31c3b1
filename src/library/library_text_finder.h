// Finding a typed text inside a shown text the way a reader expects: the
// first occurrence with letter case and character width ignored (full-width
// Latin as ASCII, half-width kana as full-width), no kana mapping, spaces
// kept, reported in whole user-perceived characters of the shown text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tomelet {

struct FoldedOccurrence {
    // In user-perceived characters (grapheme clusters) of the searched text.
    std::size_t firstGrapheme = 0;
    std::size_t graphemeCount = 0;
    // The same run in UTF-8 bytes of the searched text (valid UTF-8; in
    // other text, of its copy with ill-formed bytes as U+FFFD).
    std::size_t byteOffset = 0;
    std::size_t byteLength = 0;

    friend bool operator==(const FoldedOccurrence&, const FoldedOccurrence&) = default;
};

// The first occurrence of `needle` in `text` that begins and ends on whole
// characters; none for an empty needle or no occurrence.
std::optional<FoldedOccurrence> firstFoldedOccurrence(std::string_view text, std::string_view needle);

} // namespace tomelet
