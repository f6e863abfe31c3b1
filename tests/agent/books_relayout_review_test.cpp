// When a relayout of a book needs review: the rule the tool applies and the
// flow reports as "needs-review".
#include "agent/regeneration/docling_page_relayout.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(RelayoutReview, TooManyFailedPagesAmongTheAttemptedNeedReview) {
    const struct {
        std::int64_t assembled;
        std::int64_t failed;
        bool needsReview;
    } cases[] = {
        {11, 3, false},  // 14 attempted: 3 is not above 14 / 4
        {10, 4, true},
        {8, 3, false},   // 11 attempted (below 12): at most 3
        {7, 4, true},
        {100, 0, false},
        {0, 0, false},
        {0, 4, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DoclingPageRelayout::needsReview(c.failed, c.assembled + c.failed), c.needsReview)
            << c.assembled << " + " << c.failed;
}

} // namespace
} // namespace tomelet
