// The order in which a book's chapters and sections are listed: by start
// page, then by level (a chapter before the sections that start on its page).
#pragma once

#include "model/book_structure_document.h"

#include <vector>

namespace tomelet {

// A stable sort by (startPage, level): equal keys keep their stored order.
std::vector<BookSection> readerContentsOrder(std::vector<BookSection> sections);

// The leading indent of a section row: 18 points per level above 1.
double readerContentsIndent(std::int64_t level);

} // namespace tomelet
