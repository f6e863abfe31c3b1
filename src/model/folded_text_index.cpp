/*
 * Builds and searches a text held as a sequence of character ids. The builder gives each distinct
 * character the next free id and notes where segments start; build() closes the last segment,
 * moves the data over and has buildPostings derive the position lists. parts() and fromParts()
 * leave those lists out, since they can be derived again. A search maps its characters with
 * queryIDs and passes the ids to occurrences; they serve directly as array indexes there, so they
 * must come from the same index.
 */
#include "model/folded_text_index.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tomelet {

void FoldedTextIndex::Builder::append(std::string_view foldedCharacter) {
    // Positions and the text's size are stored in 32 bits.
    if (text_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::length_error("search index: text too long");
    }
    // The size is taken before the insertion, so a new character gets the next number from 0,
    // while a known one keeps its id.
    auto [found, inserted] = ids_.try_emplace(std::string(foldedCharacter), static_cast<std::uint32_t>(ids_.size()));
    (void)inserted;
    text_.push_back(found->second);
}

void FoldedTextIndex::Builder::endSegment() {
    // An empty segment adds no entry, so the bounds rise strictly, as fromParts demands.
    if (segmentStarts_.back() != text_.size()) segmentStarts_.push_back(static_cast<std::uint32_t>(text_.size()));
}

FoldedTextIndex FoldedTextIndex::Builder::build() && {
    endSegment();
    FoldedTextIndex index;
    index.text_ = std::move(text_);
    index.ids_ = std::move(ids_);

    // endSegment left the text's size as the last entry.
    index.segmentBounds_ = std::move(segmentStarts_);
    index.buildPostings();
    return index;
}

void FoldedTextIndex::buildPostings() {
    // Counting sort of positions by id: each list comes out ascending.
    postingStarts_.assign(ids_.size() + 1, 0);
    // Counting one slot to the right lets the sums below turn counts into start offsets: text ids
    // 0, 1, 0 give 0, 2, 1, then 0, 2, 3, and the postings 0, 2, 1.
    for (std::uint32_t id : text_) ++postingStarts_[id + 1];
    for (std::size_t i = 1; i < postingStarts_.size(); ++i) postingStarts_[i] += postingStarts_[i - 1];
    postings_.resize(text_.size());
    // Write cursors are kept apart because postingStarts_ must still hold the starts for later
    // searches.
    std::vector<std::uint32_t> next(postingStarts_.begin(), postingStarts_.end() - 1);
    for (std::size_t p = 0; p < text_.size(); ++p) postings_[next[text_[p]]++] = static_cast<std::uint32_t>(p);
}

FoldedTextIndex::Parts FoldedTextIndex::parts() const {
    Parts parts;
    parts.characters.resize(ids_.size());
    for (const auto& [character, id] : ids_) parts.characters[id] = character;
    parts.text = text_;
    parts.segmentBounds = segmentBounds_;
    return parts;
}

std::optional<FoldedTextIndex> FoldedTextIndex::fromParts(Parts parts) {
    const auto& bounds = parts.segmentBounds;
    if (parts.text.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return std::nullopt;
    if (bounds.empty() || bounds.front() != 0 || bounds.back() != parts.text.size()) return std::nullopt;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        if (bounds[i] <= bounds[i - 1]) return std::nullopt;
    }
    FoldedTextIndex index;
    index.ids_.reserve(parts.characters.size());
    for (std::size_t id = 0; id < parts.characters.size(); ++id) {
        // A repeated character would leave its second id without an entry in ids_.
        if (!index.ids_.try_emplace(std::move(parts.characters[id]), static_cast<std::uint32_t>(id)).second) {
            return std::nullopt;
        }
    }
    for (std::uint32_t id : parts.text) {
        // buildPostings uses each id as an array index, so this test has to come before it.
        if (id >= index.ids_.size()) return std::nullopt;
    }
    index.text_ = std::move(parts.text);
    index.segmentBounds_ = std::move(parts.segmentBounds);
    index.buildPostings();
    return index;
}

std::optional<std::vector<std::uint32_t>> FoldedTextIndex::queryIDs(const std::vector<std::string>& foldedQuery) const {
    std::vector<std::uint32_t> out;
    out.reserve(foldedQuery.size());
    for (const auto& character : foldedQuery) {
        auto found = ids_.find(character);
        if (found == ids_.end()) return std::nullopt;
        out.push_back(found->second);
    }
    return out;
}

// Each position of the rarest query character gives one candidate start, which is then checked
// against the range, the segment and the other characters. In the text 0 1 0 2 with the query 0 2,
// id 2 occurs once, at position 3, and stands at offset 1 in the query, so 2 is the only start
// tried.
std::vector<std::size_t> FoldedTextIndex::occurrences(const std::vector<std::uint32_t>& query, std::size_t begin,
                                                      std::size_t end) const {
    std::vector<std::size_t> starts;
    const std::size_t n = query.size();
    end = std::min(end, text_.size());
    if (n == 0 || begin >= end || end - begin < n) return starts;

    // The query character with the fewest occurrences anchors the search.
    std::size_t anchor = 0;
    std::uint32_t fewest = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t count = postingStarts_[query[k] + 1] - postingStarts_[query[k]];
        if (count < fewest) {
            fewest = count;
            anchor = k;
        }
    }
    const auto first = postings_.begin() + postingStarts_[query[anchor]];
    const auto last = postings_.begin() + postingStarts_[query[anchor] + 1];
    // A match starting at or after begin has its anchor at begin + anchor or later; starting there
    // also keeps `*it - anchor` from wrapping below zero.
    auto it = std::lower_bound(first, last, static_cast<std::uint32_t>(begin + anchor));
    if (it == last) return starts;
    // The end of the segment holding the current start; starts only grow,
    // so it only moves forward.
    auto segmentEnd = std::upper_bound(segmentBounds_.begin(), segmentBounds_.end(), *it - anchor);
    for (; it != last; ++it) {
        const std::size_t start = *it - anchor;
        // Starts ascend, so no later one can fit either.
        if (start + n > end) break;
        while (*segmentEnd <= start) ++segmentEnd;
        // The query would cross the segment's end here, but a later start may still fit into its
        // own segment.
        if (*segmentEnd < start + n) continue;
        bool matches = true;
        for (std::size_t k = 0; k < n && matches; ++k) matches = k == anchor || text_[start + k] == query[k];
        if (matches) starts.push_back(start);
    }
    return starts;
}

std::vector<std::size_t> FoldedTextIndex::nonOverlappingOccurrences(const std::vector<std::uint32_t>& query,
                                                                    std::size_t begin, std::size_t end) const {
    std::vector<std::size_t> kept;
    std::size_t free = begin;
    for (std::size_t start : occurrences(query, begin, end)) {
        // For the query 0 0 in the text 0 0 0, the starts are 0 and 1; keeping 0 moves `free` to
        // 2, so 1 is dropped.
        if (start < free) continue;
        kept.push_back(start);
        free = start + query.size();
    }
    return kept;
}

std::size_t FoldedTextIndex::memoryBytes() const {
    std::size_t bytes = (text_.capacity() + segmentBounds_.capacity() + postingStarts_.capacity() + postings_.capacity()) *
                        sizeof(std::uint32_t);
    for (const auto& [character, id] : ids_) bytes += sizeof(character) + character.capacity() + sizeof(id) + 2 * sizeof(void*);
    return bytes + ids_.bucket_count() * sizeof(void*);
}

} // namespace tomelet
