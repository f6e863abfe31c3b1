/*
 * Runs two tables of cases through the page-turn functions: one for the page a step leads to, one
 * for the button that offers the step. Pages count from 1 and the step's sign gives the direction
 * in reading order. The tables share one rule: a button's hint names the page that the turn
 * arithmetic yields, so page 2 of 10 in spreads leads forward to 4 in both.
 */
#include "reader/reader_page_turn.h"

#include <gtest/gtest.h>

#include <limits>

namespace tomelet {
namespace {

TEST(ReaderPageTurnTest, TargetTurnsByPageOrSpreadWithinTheBook) {
    using M = ReaderDisplayMode;
    // The first four fields follow the argument order of readerTurnTarget, so a row reads like a
    // call followed by its result.
    struct Case {
        std::int64_t page, count;
        M layout;
        std::int64_t step, target;
    };
    // The last two rows guard the arithmetic at the ends of the integer range. Adding the largest
    // step to page 5 would overflow a signed integer, so the target has to be limited without
    // forming that sum. The smallest value plus 1 is the lowest step that can still be negated.
    const std::vector<Case> cases{
        {5, 10, M::single, +1, 6},
        {5, 10, M::single, -1, 4},
        {5, 10, M::continuous, +1, 6},
        {1, 10, M::single, -1, 1},    // back on the first page stays
        {10, 10, M::single, +1, 10},  // forward on the last page stays
        {5, 10, M::single, 0, 5},
        {99, 10, M::single, 0, 10},   // a page past the end counts as the last
        {3, 0, M::single, +1, 1},     // an empty book acts as one page
        {2, 10, M::spread, +1, 4},    // spread 2–3 → 4
        {3, 10, M::spread, -1, 1},    // spread 2–3 → back to the cover
        {1, 10, M::spread, +1, 2},    // the cover stands alone
        {5, 10, M::spread, -1, 2},    // spread 4–5 → 2–3
        {9, 10, M::spread, +1, 10},
        {2, 10, M::spread, +5, 4},    // only the sign counts in spreads
        {5, 10, M::single, std::numeric_limits<std::int64_t>::max(), 10},
        {5, 10, M::single, std::numeric_limits<std::int64_t>::min() + 1, 1},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(::testing::Message() << c.page << "/" << c.count << " " << rawValue(c.layout) << " step " << c.step);
        EXPECT_EQ(readerTurnTarget(c.page, c.count, c.layout, c.step), c.target);
    }
}

TEST(ReaderPageTurnTest, ButtonsNameTheirTargetAndPointToTheirEnd) {
    using M = ReaderDisplayMode;
    struct Case {
        std::int64_t step;
        bool rightBound;
        std::int64_t page, count;
        M layout;
        const char* symbol;
        bool disabled;
        const char* label;
        const char* identifier;
        const char* hint;
    };
    // A button is disabled where its target equals the current page: back on page 1, forward on
    // page 10 of 10, or either way in a book of one page. The hint still names that page. An empty
    // book shown at page 1 behaves the same.
    const std::vector<Case> cases{
        {+1, false, 2, 10, M::spread, "chevron.right", false, "次のページ", "next-page-button", "4ページへ移動します"},
        {-1, false, 2, 10, M::spread, "chevron.left", false, "前のページ", "previous-page-button", "1ページへ移動します"},
        {+1, false, 5, 10, M::single, "chevron.right", false, "次のページ", "next-page-button", "6ページへ移動します"},
        {-1, false, 5, 10, M::single, "chevron.left", false, "前のページ", "previous-page-button", "4ページへ移動します"},
        {-1, false, 1, 10, M::single, "chevron.left", true, "前のページ", "previous-page-button", "1ページへ移動します"},
        {+1, false, 10, 10, M::single, "chevron.right", true, "次のページ", "next-page-button", "10ページへ移動します"},
        {+1, false, 1, 1, M::single, "chevron.right", true, "次のページ", "next-page-button", "1ページへ移動します"},
        {-1, false, 1, 1, M::single, "chevron.left", true, "前のページ", "previous-page-button", "1ページへ移動します"},
        {+1, false, 1, 0, M::single, "chevron.right", true, "次のページ", "next-page-button", "1ページへ移動します"},
        // Right-bound: the left button goes forward and shows the left chevron.
        {+1, true, 5, 10, M::single, "chevron.left", false, "次のページ", "next-page-button", "6ページへ移動します"},
        {-1, true, 5, 10, M::single, "chevron.right", false, "前のページ", "previous-page-button", "4ページへ移動します"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << c.step << (c.rightBound ? " right-bound " : " ") << c.page << "/"
                                        << c.count << " " << rawValue(c.layout));
        const auto state = readerPageTurnButton(c.step, c.rightBound, c.page, c.count, c.layout);
        EXPECT_EQ(state.symbol, c.symbol);
        EXPECT_EQ(state.disabled, c.disabled);
        EXPECT_EQ(state.label, c.label);
        EXPECT_EQ(state.identifier, c.identifier);
        EXPECT_EQ(state.hint, c.hint);
    }
}

} // namespace
} // namespace tomelet
