// How strongly a page's image is offered to the book-structure and
// bibliographic analysis: colophons first, then contents and chapter pages,
// then the first pages of the book.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tomelet {

// The page's priority (higher first), or nothing for a page past 24 that
// shows none of the telling words.
std::optional<std::int64_t> structureImagePriority(std::int64_t pageNumber, std::string_view pageText);

} // namespace tomelet
