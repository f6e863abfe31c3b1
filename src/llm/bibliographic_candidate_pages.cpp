#include "llm/bibliographic_candidate_pages.h"

#include <algorithm>

namespace tomelet::llm {

std::vector<int> bibliographicImagePageNumbers(const std::vector<StructureOCRPage>& pages, int pageCount, int limit) {
    if (limit <= 0) return {};
    auto candidates = StructureOCRPage::bibliographicCandidatePages(pages, pageCount);
    std::sort(candidates.begin(), candidates.end(), [pageCount](const auto& a, const auto& b) {
        return StructureOCRPage::priorityOrder(a, b, pageCount);
    });
    if (candidates.size() > static_cast<std::size_t>(limit)) candidates.resize(static_cast<std::size_t>(limit));
    std::vector<int> numbers;
    numbers.reserve(candidates.size());
    for (const auto& page : candidates) numbers.push_back(page.pageNumber);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace tomelet::llm
