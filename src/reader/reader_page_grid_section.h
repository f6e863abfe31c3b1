// The page grid's grouping of pages under the book's top-level chapters, and
// where a keyboard move through the grid lands.
#pragma once

#include "model/book_structure_document.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

enum class ReaderPageGridMove { previous, next, up, down };

struct ReaderPageGridSection {
    // None for the pages before the first chapter, and for a book without chapters.
    std::optional<std::string> title;
    // 1-based pages, both ends included.
    std::int64_t firstPage = 1;
    std::int64_t lastPage = 1;

    std::int64_t id() const { return firstPage; }
    friend bool operator==(const ReaderPageGridSection&, const ReaderPageGridSection&) = default;

    // Every page 1…max(1, pageCount) in exactly one section: an untitled run
    // before the first chapter, then one per top-level chapter starting in
    // the book (the first of several that start on one page).
    static std::vector<ReaderPageGridSection> sections(std::int64_t pageCount, const std::vector<BookSection>& structure);
    // The page a move reaches from `page` in a grid of `columns` (at least 1),
    // each section starting a new row.
    static std::int64_t targetPage(std::int64_t page, ReaderPageGridMove move, std::int64_t columns,
                                   const std::vector<ReaderPageGridSection>& sections);
};

} // namespace tomelet
