/*
 * Checks the layout rule against a table of vertical and horizontal character counts, comparing
 * binding direction and writing mode together.
 */
#include "ingest/reading_layout_rule.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(ReadingLayoutRuleTest, FortyVerticalCharactersReachingFortyFivePercentMakeAVerticalBook) {
    struct Case {
        std::int64_t vertical;
        std::int64_t horizontal;
        bool vertical_;
    };
    // The share is vertical over horizontal, not over the total: 45/100 passes, 44/100 fails, and
    // 1,000,000 just clears 45% of 2,222,222, which is 999,999.9. 39 against 50 is 78% yet fails
    // the minimum of 40.
    const Case cases[] = {
        {39, 0, false},  {39, 50, false}, {40, 0, true},          {45, 100, true},
        {44, 100, false}, {0, 0, false},  {1'000'000, 2'222'222, true}, {-5, 0, false},
    };
    for (const auto& c : cases) {
        const auto layout = inferredReadingLayout(c.vertical, c.horizontal);
        const ReadingLayout expected = c.vertical_
                                           ? ReadingLayout{BookBindingDirection::right, BookPrimaryWritingMode::vertical}
                                           : ReadingLayout{BookBindingDirection::left, BookPrimaryWritingMode::horizontal};
        EXPECT_EQ(layout, expected) << c.vertical << "/" << c.horizontal;
    }
}

} // namespace
} // namespace tomelet
