/*
 * Sorts a copy of the sections by start page, then level, and turns a level into a row's indent.
 */
#include "reader/reader_contents_order.h"

#include <algorithm>

namespace tomelet {

std::vector<BookSection> readerContentsOrder(std::vector<BookSection> sections) {
    std::stable_sort(sections.begin(), sections.end(), [](const BookSection& a, const BookSection& b) {
        if (a.startPage != b.startPage) return a.startPage < b.startPage;
        return a.level < b.level;
    });
    return sections;
}

// Level 3 gives 36; levels 0 and 1 both give 0.
double readerContentsIndent(std::int64_t level) { return static_cast<double>(std::max<std::int64_t>(level - 1, 0)) * 18; }

} // namespace tomelet
