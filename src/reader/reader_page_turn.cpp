/*
 * Works out where a turn leads and describes the button that makes it. The button takes its target
 * from the same calculation as the turn, so the page named in its hint is the one that calculation
 * gives.
 */
#include "reader/reader_page_turn.h"

#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {

// Single steps are cut to the pages left: from page 7 of 10, a step of 5 becomes 3 and lands on
// 10. A step of -count or less is caught before it is negated, since the smallest 64-bit value has
// no positive counterpart.
std::int64_t readerTurnTarget(std::int64_t page, std::int64_t count, ReaderDisplayMode layout, std::int64_t step) {
    const std::int64_t n = std::max<std::int64_t>(count, 1);
    const std::int64_t current = std::clamp<std::int64_t>(page, 1, n);
    if (step == 0) return current;
    if (layout == ReaderDisplayMode::spread) {
        const auto shown = readerSpreadPages(current, n, layout);
        // Forward goes to the page after the last one shown, back to the first page of the spread
        // holding the page before the first one shown. With 4 and 5 shown, forward gives 6.
        if (step > 0) {
            const std::int64_t last = shown.empty() ? current : shown.back();
            return std::min(last + 1, n);
        }
        const std::int64_t before = (shown.empty() ? current : shown.front()) - 1;
        if (before < 2) return 1;
        const auto previous = readerSpreadPages(before, n, layout);
        return previous.empty() ? before : previous.front();
    }
    // Far steps saturate instead of overflowing.
    const std::int64_t target = step > 0 ? (step >= n ? n : current + std::min(step, n - current))
                                         : (step <= -n ? 1 : current - std::min(-step, current - 1));
    return std::clamp<std::int64_t>(target, 1, n);
}

ReaderPageTurnButtonState readerPageTurnButton(std::int64_t step, bool bindsOnRight, std::int64_t currentPage,
                                               std::int64_t logicalPageCount, ReaderDisplayMode layout) {
    ReaderPageTurnButtonState state;
    const bool forward = step >= 1;
    // Left when exactly one of "not bound on the right" and "forward" holds.
    state.symbol = (!bindsOnRight != (step > 0)) ? "chevron.left" : "chevron.right";
    // Compares the page as given, not clamped; with a count of 0 and page 1 both directions are
    // disabled.
    state.disabled = forward ? currentPage >= logicalPageCount : currentPage < 2;
    state.label = localized(forward ? "次のページ" : "前のページ");
    state.identifier = forward ? "next-page-button" : "previous-page-button";
    state.targetPage = readerTurnTarget(currentPage, logicalPageCount, layout, step);
    state.hint = localizedFormat("%lldページへ移動します", {state.targetPage});
    return state;
}

} // namespace tomelet
