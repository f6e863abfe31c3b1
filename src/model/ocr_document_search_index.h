// The OCR text search of a whole book, indexed: the folded characters of
// every page are laid out once, so each query costs only its own
// occurrences. Finds exactly what OCRDocumentTextMatch::find finds on the
// same pages. Built once; immutable and readable from any thread.
#pragma once

#include "model/folded_text_index.h"
#include "model/ocr_text_search.h"

#include <string_view>
#include <vector>

namespace tomelet {

class OCRDocumentSearchIndex;

// The matches of one search: where each starts is kept, so their count and
// first pages are known at once; a match's character references are built
// when it is asked for. Refers to the index that made it, which must
// outlive it and stay where it is.
class OCRDocumentSearchResults {
public:
    OCRDocumentSearchResults() = default;

    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    // The page of match i's first character.
    std::int64_t firstPageNumber(std::size_t i) const;
    // Match i, built now; throws std::out_of_range past the end.
    OCRDocumentTextMatch match(std::size_t i) const;
    // Matches [begin, end), clipped to the matches there are, in order.
    std::vector<OCRDocumentTextMatch> matches(std::size_t begin, std::size_t end) const;
    std::vector<OCRDocumentTextMatch> all() const { return matches(0, size()); }

private:
    friend class OCRDocumentSearchIndex;
    const OCRDocumentSearchIndex* index_ = nullptr;
    std::size_t length_ = 0; // folded characters a match covers
    std::vector<std::size_t> starts_;
};

class OCRDocumentSearchIndex {
public:
    explicit OCRDocumentSearchIndex(const std::vector<OCRSearchPage>& pages);

    // What OCRDocumentTextMatch::find finds, in the same order.
    OCRDocumentSearchResults find(std::string_view query) const;

    std::size_t memoryBytes() const;

private:
    friend class OCRDocumentSearchResults;
    OCRDocumentTextMatch matchAt(std::size_t start, std::size_t length) const;

    FoldedTextIndex index_;
    std::vector<OCRDocumentSearchCharacterReference> references_; // per position of the index
};

} // namespace tomelet
