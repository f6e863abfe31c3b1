// What the development import prints about a stored book once its job has
// ended: the book as the backend lists it, its page count as the reader
// gets it, and the outline, figures and search hits of its cached
// DoclingDocument.
#pragma once

#include "library/tomelet_content_repository.h"

#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

namespace tomelet::devimport {

struct BookReportOptions {
    // The search query; the first section's title when none.
    std::optional<std::string> query{};
    // Hits printed per search.
    std::size_t hitLimit = 3;
};

// Prints the report; a part that can't be had is printed as such and the
// rest still printed. Returns whether the book and its document were there.
bool printBookReport(std::ostream& out, TomeletContentRepository& content, const std::string& bookId,
                     const BookReportOptions& options, std::stop_token stop = {});

} // namespace tomelet::devimport
