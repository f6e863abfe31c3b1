// The table of contents' rules over a book's inferred sections: the order the
// list shows them in, and the chain of sections that hold a page (which
// marks where the reader is, and where the page bar's chapter ends).
//
// Pure functions of their arguments; any thread.
#pragma once

#include "model/book_structure_document.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tomelet {

// By start page, then level (a section before those nested in it that start
// on the same page); equal keys keep their given order.
std::vector<BookSection> contentsOrder(const std::vector<BookSection>& sections);

// The sections holding `page`, outermost first, at most one per level, each
// deeper than and starting no earlier than the one before. Past the end of
// every section that has begun, the latest-starting one (deepest on ties)
// alone; empty before every section.
std::vector<BookSection> sectionPath(const std::vector<BookSection>& sections, std::int64_t page);

// The leading indent of a row, in points: 18 per level above 1.
int contentsIndent(std::int64_t level);
// The page a row shows: the printed start label, else the start page.
std::string contentsPageText(const BookSection& section);
// What assistive technology reads for a row.
std::string contentsAccessibleLabel(const BookSection& section, bool current);

} // namespace tomelet
