#include "model/ocr_document_search_index.h"

#include <algorithm>
#include <limits>

namespace tomelet {

OCRDocumentSearchIndex::OCRDocumentSearchIndex(const std::vector<OCRSearchPage>& pages) {
    std::vector<const OCRSearchPage*> sorted;
    sorted.reserve(pages.size());
    for (const auto& page : pages) sorted.push_back(&page);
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
                if (!startedSegment) {
                    const bool continues = previousHadEntries &&
                                           previousNumber != std::numeric_limits<std::int64_t>::max() &&
                                           page->pageNumber == previousNumber + 1;
                    if (!continues) builder.endSegment();
                    startedSegment = true;
                }
                builder.append(character.character);
                references_.push_back({page->pageNumber, static_cast<std::int64_t>(l), character.sourceIndex});
            }
        }
        previousHadEntries = references_.size() > before;
        previousNumber = page->pageNumber;
    }
    index_ = std::move(builder).build();
}

std::vector<OCRDocumentTextMatch> OCRDocumentSearchIndex::find(std::string_view query) const {
    std::vector<std::string> folded;
    for (auto& character : normalizedSearchCharacters(query)) folded.push_back(std::move(character.character));
    std::vector<OCRDocumentTextMatch> matches;
    if (folded.empty()) return matches;
    const auto ids = index_.queryIDs(folded);
    if (!ids) return matches;
    for (std::size_t start : index_.nonOverlappingOccurrences(*ids, 0, index_.size())) {
        OCRDocumentTextMatch match;
        for (std::size_t p = start; p < start + ids->size(); ++p) {
            if (std::find(match.characters.begin(), match.characters.end(), references_[p]) == match.characters.end()) {
                match.characters.push_back(references_[p]);
            }
        }
        matches.push_back(std::move(match));
    }
    return matches;
}

std::size_t OCRDocumentSearchIndex::memoryBytes() const {
    return index_.memoryBytes() + references_.capacity() * sizeof(OCRDocumentSearchCharacterReference);
}

} // namespace tomelet
