#include "library/library_text_finder.h"

#include "library/shelf_presentation.h"
#include "platform/core/text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tomelet {

std::optional<FoldedOccurrence> firstFoldedOccurrence(std::string_view input, std::string_view needle) {
    const auto foldedNeedle = caseAndWidthFolded(text::sanitizeUTF8(needle));
    if (foldedNeedle.empty()) return std::nullopt;
    const auto clean = text::sanitizeUTF8(input);
    const std::string_view text = clean;
    // Each character is folded on its own, so every folded byte can be traced
    // back to the character it came from (a half-width kana and its sound
    // mark are one character, and fold together).
    const auto bounds = text::graphemeBoundaries(text);
    const std::size_t count = bounds.empty() ? 0 : bounds.size() - 1;
    std::string folded;
    folded.reserve(text.size());
    std::vector<std::size_t> foldedStarts;
    foldedStarts.reserve(count);
    for (std::size_t g = 0; g < count; ++g) {
        foldedStarts.push_back(folded.size());
        folded += caseAndWidthFolded(text.substr(bounds[g], bounds[g + 1] - bounds[g]));
    }
    // A match must begin and end on whole characters: "e" is not found in
    // "é" (an e with a combining accent).
    auto startsCharacter = [&](std::size_t byte) {
        return byte == folded.size() || std::binary_search(foldedStarts.begin(), foldedStarts.end(), byte);
    };
    std::size_t at = folded.find(foldedNeedle);
    while (at != std::string::npos && !(startsCharacter(at) && startsCharacter(at + foldedNeedle.size())))
        at = folded.find(foldedNeedle, at + 1);
    if (at == std::string::npos) return std::nullopt;
    auto characterAt = [&](std::size_t byte) {
        return static_cast<std::size_t>(std::upper_bound(foldedStarts.begin(), foldedStarts.end(), byte) -
                                        foldedStarts.begin()) -
               1;
    };
    const auto first = characterAt(at);
    const auto last = characterAt(at + foldedNeedle.size() - 1);
    FoldedOccurrence occurrence;
    occurrence.firstGrapheme = first;
    occurrence.graphemeCount = last - first + 1;
    occurrence.byteOffset = bounds[first];
    occurrence.byteLength = bounds[last + 1] - bounds[first];
    return occurrence;
}

} // namespace tomelet
