// How a book is bound and written, decided from the characters its page
// recognition found in vertical and in horizontal body-text lines.
#pragma once

#include "model/book.h"

#include <cstdint>

namespace tomelet {

struct ReadingLayout {
    BookBindingDirection bindingDirection = BookBindingDirection::left;
    BookPrimaryWritingMode writingMode = BookPrimaryWritingMode::horizontal;

    friend bool operator==(const ReadingLayout&, const ReadingLayout&) = default;
};

// Vertical (bound on the right) when there are at least 40 vertical
// characters and they reach 45 % of the horizontal ones (of at least one);
// horizontal (bound on the left) otherwise, also for a book without text.
// Pure.
ReadingLayout inferredReadingLayout(std::int64_t verticalCharacters, std::int64_t horizontalCharacters);

} // namespace tomelet
