/*
 * Lays the folded characters of all pages end to end in a FoldedTextIndex and keeps, at the same
 * position, a reference to the page, line and source character each came from. A query is folded
 * the same way and looked up, and the results store only start positions and one shared length.
 * matchAt turns such a span back into character references when a match is asked for.
 */
#include "model/ocr_document_search_index.h"

#include <algorithm>
#include <limits>

namespace tomelet {

OCRDocumentSearchIndex::OCRDocumentSearchIndex(const std::vector<OCRSearchPage>& pages) {
    std::vector<const OCRSearchPage*> sorted;
    sorted.reserve(pages.size());
    for (const auto& page : pages) sorted.push_back(&page);
    // Sorting pointers avoids copying the pages, and the stable sort keeps pages with equal
    // numbers in their given order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OCRSearchPage* a, const OCRSearchPage* b) { return a->pageNumber < b->pageNumber; });

    // Consecutive pages with text form one segment; a gap in the numbers or
    // a page without text ends it.
    FoldedTextIndex::Builder builder;
    bool previousHadEntries = false;
    std::int64_t previousNumber = 0;
    for (const auto* page : sorted) {
        const std::size_t before = references_.size();
        bool startedSegment = false;
        for (std::size_t l = 0; l < page->lines.size(); ++l) {
            for (auto& character : normalizedSearchCharacters(page->lines[l].text)) {
                // Decided at a page's first folded character, so a page without text opens no
                // segment. Pages 4, 5 and 7 give two segments, 4 with 5 and 7 alone, and no match
                // runs from 5 into 7. A repeated page number also starts a new segment.
                if (!startedSegment) {
                    const bool continues = previousHadEntries &&
                                           previousNumber != std::numeric_limits<std::int64_t>::max() &&
                                           page->pageNumber == previousNumber + 1;
                    if (!continues) builder.endSegment();
                    startedSegment = true;
                }
                // The append and the push_back must stay paired, or positions found in the index
                // would point at the wrong references.
                builder.append(character.character);
                references_.push_back({page->pageNumber, static_cast<std::int64_t>(l), character.sourceIndex});
            }
        }
        previousHadEntries = references_.size() > before;
        previousNumber = page->pageNumber;
    }
    index_ = std::move(builder).build();
}

OCRDocumentSearchResults OCRDocumentSearchIndex::find(std::string_view query) const {
    OCRDocumentSearchResults results;
    results.index_ = this;
    std::vector<std::string> folded;
    for (auto& character : normalizedSearchCharacters(query)) folded.push_back(std::move(character.character));
    // A query that folds to nothing matches nothing.
    if (folded.empty()) return results;
    const auto ids = index_.queryIDs(folded);
    if (!ids) return results;
    results.length_ = ids->size();
    results.starts_ = index_.nonOverlappingOccurrences(*ids, 0, index_.size());
    return results;
}

OCRDocumentTextMatch OCRDocumentSearchIndex::matchAt(std::size_t start, std::size_t length) const {
    OCRDocumentTextMatch match;
    for (std::size_t p = start; p < start + length; ++p) {
        // One source character can fold into several index positions; its reference is listed
        // once, in order of first appearance.
        if (std::find(match.characters.begin(), match.characters.end(), references_[p]) == match.characters.end()) {
            match.characters.push_back(references_[p]);
        }
    }
    return match;
}

std::int64_t OCRDocumentSearchResults::firstPageNumber(std::size_t i) const {
    return index_->references_[starts_.at(i)].pageNumber;
}

OCRDocumentTextMatch OCRDocumentSearchResults::match(std::size_t i) const { return index_->matchAt(starts_.at(i), length_); }

std::vector<OCRDocumentTextMatch> OCRDocumentSearchResults::matches(std::size_t begin, std::size_t end) const {
    // With 10 matches, a request for [8, 20) gives matches 8 and 9. Default-constructed results
    // always return early below, before the null index_ is used.
    end = std::min(end, size());
    std::vector<OCRDocumentTextMatch> out;
    if (begin >= end) return out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) out.push_back(index_->matchAt(starts_[i], length_));
    return out;
}

std::size_t OCRDocumentSearchIndex::memoryBytes() const {
    // Counts the reserved capacity, not just the elements in use.
    return index_.memoryBytes() + references_.capacity() * sizeof(OCRDocumentSearchCharacterReference);
}

} // namespace tomelet
