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

class OCRDocumentSearchIndex {
public:
    explicit OCRDocumentSearchIndex(const std::vector<OCRSearchPage>& pages);

    std::vector<OCRDocumentTextMatch> find(std::string_view query) const;

    std::size_t memoryBytes() const;

private:
    FoldedTextIndex index_;
    std::vector<OCRDocumentSearchCharacterReference> references_; // per position of the index
};

} // namespace tomelet
