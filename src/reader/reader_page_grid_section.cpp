/*
 * Splits a book's pages into runs by chapter and moves through those runs as rows of a grid.
 * sections() returns them ascending and without gaps, and targetPage() depends on that order: up
 * and down step to the neighbouring element, and next stops at the last one's end.
 */
#include "reader/reader_page_grid_section.h"

#include <algorithm>

namespace tomelet {

std::vector<ReaderPageGridSection> ReaderPageGridSection::sections(std::int64_t pageCount,
                                                                   const std::vector<BookSection>& structure) {
    const std::int64_t n = std::max<std::int64_t>(1, pageCount);
    std::vector<const BookSection*> chapters;
    if (!structure.empty()) {
        // The top level is the smallest one present, whatever its number. It is taken before the
        // page filter, so deeper entries don't stand in when the top ones start outside the book.
        const std::int64_t top =
            std::min_element(structure.begin(), structure.end(), [](const BookSection& a, const BookSection& b) {
                return a.level < b.level;
            })->level;
        for (const BookSection& section : structure)
            if (section.level == top && section.startPage >= 1 && section.startPage <= n)
                chapters.push_back(&section);
        // unique() compares neighbours only, so equal start pages must be adjacent first; the
        // stable sort leaves the one listed first in the structure as the survivor.
        std::stable_sort(chapters.begin(), chapters.end(),
                         [](const BookSection* a, const BookSection* b) { return a->startPage < b->startPage; });
        chapters.erase(std::unique(chapters.begin(), chapters.end(),
                                   [](const BookSection* a, const BookSection* b) { return a->startPage == b->startPage; }),
                       chapters.end());
    }
    if (chapters.empty())
        return {{std::nullopt, 1, n}};
    std::vector<ReaderPageGridSection> result;
    if (chapters.front()->startPage > 1)
        result.push_back({std::nullopt, 1, chapters.front()->startPage - 1});
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        // Starts are distinct by now, so no run is empty. Chapters at 5 and 12 in 20 pages give
        // 1–4 untitled, 5–11 and 12–20.
        const std::int64_t last = i + 1 < chapters.size() ? chapters[i + 1]->startPage - 1 : n;
        result.push_back({chapters[i]->title, chapters[i]->startPage, last});
    }
    return result;
}

std::int64_t ReaderPageGridSection::targetPage(std::int64_t page, ReaderPageGridMove move, std::int64_t columns,
                                               const std::vector<ReaderPageGridSection>& sections) {
    const std::int64_t c = std::max<std::int64_t>(1, columns);
    auto holding = std::find_if(sections.begin(), sections.end(), [&](const ReaderPageGridSection& s) {
        return s.firstPage <= page && page <= s.lastPage;
    });
    // A page in no section goes to the grid's first page, whichever move was asked for.
    if (holding == sections.end())
        return sections.empty() ? 1 : sections.front().firstPage;
    const auto& section = *holding;
    const std::int64_t o = page - section.firstPage;
    const std::int64_t column = o % c;
    const std::int64_t span = section.lastPage - section.firstPage;
    switch (move) {
    case ReaderPageGridMove::previous: return std::max<std::int64_t>(1, page - 1);
    case ReaderPageGridMove::next: return std::min(sections.back().lastPage, page + 1);
    case ReaderPageGridMove::up: {
        if (o >= c)
            return page - c;
        if (holding == sections.begin())
            return page;
        const auto& p = *(holding - 1);
        const std::int64_t pSpan = p.lastPage - p.firstPage;
        // Lands in the last row of the section above, in the same column or on its last page if
        // that row is shorter. With 4 columns and pages 1–10 above, column 3 gives min(9, 8 + 3) =
        // 9, so page 10.
        return p.firstPage + std::min(pSpan, c * (pSpan / c) + column);
    }
    case ReaderPageGridMove::down: {
        if (o / c >= span / c) {
            if (holding + 1 == sections.end())
                return page;
            const auto& q = *(holding + 1);
            return q.firstPage + std::min(q.lastPage - q.firstPage, column);
        }
        // The row below may be short: with 4 columns in pages 1–10, down from page 8 gives min(9,
        // 7 + 4) = 9, so page 10.
        return section.firstPage + std::min(span, o + c);
    }
    }
    return page;
}

} // namespace tomelet
