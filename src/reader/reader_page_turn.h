// Turning by a page or a spread: the page a turn leads to, and what each of
// the page bar's two turn buttons shows (chevron, label, identifier, the
// page its hint names, whether it is disabled).
#pragma once

#include "reader/reader_display_mode.h"

#include <cstdint>
#include <string>

namespace tomelet {

// The page a turn by `step` leads to from `page` in a book of `count`
// logical pages: the next or previous spread in the spread layout (only the
// sign of the step counts there), else page + step, always within the book.
// A count below 1 acts as 1; step 0 stays on the (clamped) page.
std::int64_t readerTurnTarget(std::int64_t page, std::int64_t count, ReaderDisplayMode layout, std::int64_t step);

// One page-turn button as drawn for the store's current state.
struct ReaderPageTurnButtonState {
    // "chevron.left" or "chevron.right": each button's chevron points to the
    // end of the bar it sits at.
    std::string symbol;
    bool disabled = false;
    // "前のページ" / "次のページ", localised.
    std::string label;
    // "previous-page-button" / "next-page-button".
    std::string identifier;
    std::int64_t targetPage = 1;
    // "%lldページへ移動します" with the target page, localised.
    std::string hint;

    friend bool operator==(const ReaderPageTurnButtonState&, const ReaderPageTurnButtonState&) = default;
};

ReaderPageTurnButtonState readerPageTurnButton(std::int64_t step, bool bindsOnRight, std::int64_t currentPage,
                                               std::int64_t logicalPageCount, ReaderDisplayMode layout);

} // namespace tomelet
