// The page lists of `sections --markdown` and `context`, and the merge of
// several books' search hits.
#include "agent/cli/reading_commands.h"
#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>

#include <limits>

namespace tomelet {
namespace {

using namespace TomeletAgentCLI;

TomeletAgentSectionMatch match(std::int64_t start, std::int64_t end) {
    TomeletAgentSectionMatch m;
    m.section.startPage = start;
    m.section.endPage = end;
    return m;
}

TomeletAgentSearchHit hit(std::int64_t page, double score = 1, std::string book = "b") {
    TomeletAgentSearchHit h;
    h.pageNumber = page;
    h.score = score;
    h.bookId = std::move(book);
    return h;
}

// The word "nothing" is the message to throw when the runs hold no page, so a test that finds it
// in the error knows the empty-list path was taken.
PageSelection selection(const PageRuns& runs) { return pageListSelection(runs, "nothing"); }

TEST(ReadingPages, SectionsContributeTheirPagesWithinTheSpanOfAPageRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Page 5 lies in both sections and counts once, so 3-5 and 5-8 join into 3-8.
    EXPECT_EQ(selection(sectionPages({match(3, 5), match(5, 8)})), PageSet::fromRanges({{3, 8}}));
    EXPECT_EQ(selection(sectionPages({match(7, 7), match(2, 2)})), (PageSet{2, 7}));
    // An absurd end page: the start and 20,000 more.
    EXPECT_EQ(selection(sectionPages({match(1, 1'000'000'000'000)})), PageSet::fromRanges({{1, 20001}}));
    // The cap of start plus 20,000 would overflow a signed 64-bit integer here, so this case holds
    // the limit to arithmetic that stays in range and still keeps both pages.
    EXPECT_EQ(selection(sectionPages({match(kMax - 1, kMax)})), PageSet::fromRanges({{kMax - 1, kMax}}));
    // Ending before it starts: nothing.
    EXPECT_TRUE(sectionPages({match(5, 2)}).empty());
    try {
        selection(sectionPages({match(5, 2)}));
        FAIL() << "no error";
    } catch (const TomeletAgentError& e) {
        EXPECT_EQ(e.errorCase(), TomeletAgentError::Case::invalidArguments);
        EXPECT_EQ(e.text(), "nothing");
    }
    // Page 0 is outside the page grammar: the whole list is named.
    try {
        // One bad page rejects the selection as a whole, and the error text lists the valid pages
        // 1, 2 and 4 beside the 0.
        selection(sectionPages({match(0, 2), match(4, 4)}));
        FAIL() << "no error";
    } catch (const TomeletAgentError& e) {
        EXPECT_EQ(e.errorCase(), TomeletAgentError::Case::invalidPageRange);
        EXPECT_EQ(e.text(), "0,1,2,4");
    }
    // Many long sections: the message names the first 20,001 pages only.
    std::vector<TomeletAgentSectionMatch> many;
    // This makes 66,667 sections, each cut to 20,001 pages, or about 1.3 billion pages in all, so
    // the list has to be handled as runs and not page by page. Starting at 0 makes the selection
    // invalid, and the first section alone, 0 to 20000, fills the message.
    for (std::int64_t start = 0; start < 2'000'000'000; start += 30'000) many.push_back(match(start, start + 25'000));
    try {
        selection(sectionPages(many));
        FAIL() << "no error";
    } catch (const TomeletAgentError& e) {
        EXPECT_TRUE(e.text().starts_with("0,1,2,"));
        EXPECT_TRUE(e.text().ends_with(",20000,…"));
    }
}

TEST(ReadingPages, ContextWindowsStayWithinTheBook) {
    struct Case {
        std::vector<std::int64_t> hitPages;
        std::int64_t around;
        std::int64_t pageCount;
        PageSelection expected;  // nothing: no page at all
    };
    // Each window runs from hit minus around to hit plus around, clipped to 1 and the page count.
    // Hits 4 and 6 give 3-5 and 5-7, which join into 3-7; hit 1 with 2 around gives -1 to 3,
    // clipped to 1-3; hit 15 of 12 pages gives 14 to 12, which is empty.
    const std::vector<Case> cases{
        {{4, 10}, 1, 12, PageSet{3, 4, 5, 9, 10, 11}},
        {{4, 6}, 1, 12, PageSet::fromRanges({{3, 7}})},
        {{4, 10}, 0, 12, PageSet{4, 10}},
        {{1}, 2, 12, PageSet{1, 2, 3}},
        {{12}, 1, 12, PageSet{11, 12}},
        {{10, 4, 10}, 0, 12, PageSet{4, 10}},
        // A window that comes out empty contributes nothing.
        {{15}, 1, 12, std::nullopt},
        {{3}, 1, 0, std::nullopt},
        {{3, 20}, 1, 12, PageSet{2, 3, 4}},
    };
    for (const auto& c : cases) {
        std::vector<TomeletAgentSearchHit> hits;
        for (auto page : c.hitPages) hits.push_back(hit(page));
        const auto runs = contextPages(hits, c.around, c.pageCount);
        // A case without an expected set is not compared with a result: the runs must be empty,
        // and turning them into a selection must throw.
        if (!c.expected) {
            EXPECT_TRUE(runs.empty());
            EXPECT_THROW(selection(runs), TomeletAgentError);
        } else {
            EXPECT_EQ(selection(runs), c.expected);
        }
    }
}

TEST(ReadingPages, TheMergeIsStableByScoreAndCutToTheLimit) {
    // Equal scores keep their input order: the 9s give pages 2 and 4, the 7 gives 5, and the 5s
    // give 1 before 3, which the limit of 4 drops.
    const std::vector<TomeletAgentSearchHit> hits{hit(1, 5, "a"), hit(2, 9, "a"), hit(3, 5, "b"), hit(4, 9, "b"),
                                                  hit(5, 7, "b")};
    std::vector<std::int64_t> pages;
    for (const auto& h : bestHits(hits, 4)) pages.push_back(h.pageNumber);
    EXPECT_EQ(pages, (std::vector<std::int64_t>{2, 4, 5, 1}));
    EXPECT_EQ(bestHits(hits, 100).size(), 5u);
}

} // namespace
} // namespace tomelet
