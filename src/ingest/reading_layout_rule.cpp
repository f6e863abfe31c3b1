#include "ingest/reading_layout_rule.h"

#include <algorithm>

namespace tomelet {

ReadingLayout inferredReadingLayout(std::int64_t verticalCharacters, std::int64_t horizontalCharacters) {
    // A few stray vertical lines (a spine title, a rotated caption) must not
    // turn a horizontal book; 39 characters are not enough evidence.
    const bool vertical = verticalCharacters > 39 &&
                          static_cast<double>(verticalCharacters) >=
                              0.45 * static_cast<double>(std::max<std::int64_t>(horizontalCharacters, 1));
    if (vertical) return {BookBindingDirection::right, BookPrimaryWritingMode::vertical};
    return {BookBindingDirection::left, BookPrimaryWritingMode::horizontal};
}

} // namespace tomelet
