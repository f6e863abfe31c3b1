// An index over folded search characters (see normalizedSearchCharacters):
// the text is a sequence of interned character ids cut into segments that a
// match may not cross, with one sorted position list per character. A query
// walks the positions of its rarest character and compares the ids around
// each, so a search costs what that character's occurrences cost instead of
// a pass over the whole book. Built once; immutable and readable from any
// thread afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tomelet {

class FoldedTextIndex {
public:
    // Appends folded characters during building; `endSegment` closes the
    // current segment, so no match spans the boundary.
    class Builder {
    public:
        void append(std::string_view foldedCharacter);
        void endSegment();
        FoldedTextIndex build() &&;

    private:
        std::unordered_map<std::string, std::uint32_t> ids_;
        std::vector<std::uint32_t> text_;
        std::vector<std::uint32_t> segmentStarts_{0};
    };

    FoldedTextIndex() = default;

    // What the index is made of, to keep it and read it back without
    // folding the text again: the characters by id, the text as ids, and
    // where each segment starts followed by the text's size.
    struct Parts {
        std::vector<std::string> characters;
        std::vector<std::uint32_t> text;
        std::vector<std::uint32_t> segmentBounds;
    };
    Parts parts() const;
    // The index of those parts; nothing when they can't be one (an id
    // without a character, a character twice, bounds out of order).
    static std::optional<FoldedTextIndex> fromParts(Parts parts);

    // The ids of a folded query, or nothing when one of its characters never
    // occurs (then nothing can match).
    std::optional<std::vector<std::uint32_t>> queryIDs(const std::vector<std::string>& foldedQuery) const;

    // Every start position in [begin, end) where the query occurs inside one
    // segment, ascending; overlapping occurrences are all reported.
    std::vector<std::size_t> occurrences(const std::vector<std::uint32_t>& query, std::size_t begin,
                                         std::size_t end) const;
    // The greedy left-to-right non-overlapping subset of `occurrences`, as a
    // scan that skips past each match finds it.
    std::vector<std::size_t> nonOverlappingOccurrences(const std::vector<std::uint32_t>& query, std::size_t begin,
                                                       std::size_t end) const;

    std::size_t size() const { return text_.size(); }
    // Bytes held by the index's own arrays and dictionary (an estimate for
    // the dictionary's hash nodes).
    std::size_t memoryBytes() const;

private:
    void buildPostings();

    std::unordered_map<std::string, std::uint32_t> ids_;
    std::vector<std::uint32_t> text_;
    // Where each segment starts, ascending, then the text's size.
    std::vector<std::uint32_t> segmentBounds_;
    std::vector<std::uint32_t> postingStarts_; // per id, into postings_; one extra at the end
    std::vector<std::uint32_t> postings_;
};

} // namespace tomelet
