/*
 * Picks the best-ranked candidate pages up to a limit and returns their numbers in page order.
 */
#include "llm/bibliographic_candidate_pages.h"

#include <algorithm>

namespace tomelet::llm {

std::vector<std::int64_t> bibliographicImagePageNumbers(const std::vector<StructureOCRPage>& pages,
                                                        std::int64_t pageCount, int limit) {
    if (limit <= 0) return {};
    auto candidates = StructureOCRPage::bibliographicCandidatePages(pages, pageCount);
    std::sort(candidates.begin(), candidates.end(), [pageCount](const auto& a, const auto& b) {
        return StructureOCRPage::priorityOrder(a, b, pageCount);
    });
    // Cutting after the priority sort drops the lowest ranks; the later sort restores page order.
    // Ranked 9, 1, 4 with limit 2 gives 1, 9.
    if (candidates.size() > static_cast<std::size_t>(limit)) candidates.resize(static_cast<std::size_t>(limit));
    std::vector<std::int64_t> numbers;
    numbers.reserve(candidates.size());
    for (const auto& page : candidates) numbers.push_back(page.pageNumber);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace tomelet::llm
