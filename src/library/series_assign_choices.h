// The series a book's menu offers to put it into: every series of the whole
// library (not only what the shelf shows), less the book's own.
#pragma once

#include "library/library_series.h"
#include "model/book.h"

#include <vector>

namespace tomelet {

std::vector<SeriesChoice> seriesAssignChoices(const Book& book, const std::vector<Book>& libraryBooks);

} // namespace tomelet
