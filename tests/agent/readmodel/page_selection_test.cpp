/*
 * Checks how a page selection written as text becomes a set of pages, how that set merges and
 * answers membership, and how it is written back as text. No value stands for all pages, so absent
 * text, blank text and "all" parse to nullopt, and nullopt is described as "all". Text that breaks
 * the grammar or names too many pages is refused with an error that quotes it.
 */
#include "agent/readmodel/page_selection.h"
#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

namespace P = TomeletDoclingProjection;

TEST(ParsePages, Grammar) {
    struct Case {
        std::optional<std::string> text;
        PageSelection expected;
    };
    // An empty piece is skipped, so "1,,2" gives pages 1 and 2. Pieces may overlap and come in any
    // order, so "5,1-3,2" gives 1, 2, 3 and 5.
    const std::vector<Case> accepted = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"all", std::nullopt},
        {" ALL ", std::nullopt},
        {"3", PageSet{3}},
        {"1-3,7", PageSet{1, 2, 3, 7}},
        {" 3-5 , 8 ", PageSet{3, 4, 5, 8}},
        {"1,,2", PageSet{1, 2}},
        {"+4", PageSet{4}},
        {"2-2", PageSet{2}},
        {"5,1-3,2", PageSet{1, 2, 3, 5}},
        {"\xE3\x80\x80" "3\t,4", PageSet{3, 4}},  // ideographic space and tab around pieces
        {"1-20001", PageSet::fromRanges({{1, 20001}})},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        const auto selection = c.text ? P::parsePages(std::string_view(*c.text)) : P::parsePages(std::nullopt);
        EXPECT_EQ(selection, c.expected);
    }
    EXPECT_EQ(P::parsePages(std::string_view("1-20001"))->count(), 20001u);
    // The whole selection names at most as many pages as one widest range;
    // pages named twice count once.
    EXPECT_EQ(P::parsePages(std::string_view("1-10000,30001-40001"))->count(), 20001u);
    EXPECT_EQ(P::parsePages(std::string_view("1-20001,5-20001,7"))->count(), 20001u);

    // Each pair holds the input and the text the error must quote, which is the whole input
    // without its outer blanks: " 7, x " is quoted as "7, x".
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"1-20002", "1-20002"}, {"5-3", "5-3"}, {"0", "0"},         {"-5", "-5"},
        {"3 - 5", "3 - 5"},     {"1-2-3", "1-2-3"}, {"a", "a"},     {",", ","},
        {" 7, x ", "7, x"},     {"1, ,2", "1, ,2"}, {"3\n-5", "3\n-5"}, {"99999999999999999999", "99999999999999999999"},
        {"\xEF\xBC\x93", "\xEF\xBC\x93"},  // a full-width digit isn't a decimal digit here
        {"1-10000,30001-40002", "1-10000,30001-40002"},
        {" 1-20001,20002 ", "1-20001,20002"},
    };
    for (const auto& [input, detail] : refused) {
        SCOPED_TRACE(input);
        try {
            P::parsePages(std::string_view(input));
            ADD_FAILURE() << "accepted";
        } catch (const TomeletAgentError& e) {
            EXPECT_EQ(e.errorCase(), TomeletAgentError::Case::invalidPageRange);
            EXPECT_EQ(e.errorDescription(), "Invalid page range: " + detail);
        }
    }
}

TEST(PageSet, MergesRangesAndAnswersMembership) {
    // Adjacent ranges join just as overlapping ones do: 1-3 and 4 become 1-4, 10-12 and 11-20
    // become 10-20, and the reversed 30-29 adds nothing, which leaves 4 + 11 = 15 pages.
    const auto set = PageSet::fromRanges({{10, 12}, {1, 3}, {4, 4}, {11, 20}, {30, 29}});
    EXPECT_EQ(set.ranges(), (std::vector<PageSet::Range>{{1, 4}, {10, 20}}));
    EXPECT_EQ(set.count(), 15u);
    for (std::int64_t page : {1, 4, 10, 20}) EXPECT_TRUE(set.contains(page)) << page;
    for (std::int64_t page : {0, 5, 9, 21, -3}) EXPECT_FALSE(set.contains(page)) << page;
    // Stepping to the page after INT64_MAX would overflow, so both the merge and the listing of
    // pages have to stop at the last page without computing its successor.
    const auto extreme = PageSet::fromRanges({{INT64_MAX - 1, INT64_MAX}, {1, 1}});
    EXPECT_TRUE(extreme.contains(INT64_MAX));
    EXPECT_EQ(extreme.pages(), (std::vector<std::int64_t>{1, INT64_MAX - 1, INT64_MAX}));
}

TEST(PageSelectionDescription, ListsEveryPageAscending) {
    EXPECT_EQ(P::pageSelectionDescription(std::nullopt), "all");
    EXPECT_EQ(P::pageSelectionDescription(PageSet{4, 3}), "3,4");
    EXPECT_EQ(P::pageSelectionDescription(P::parsePages(std::string_view("7,1-3"))), "1,2,3,7");
}

} // namespace
} // namespace tomelet
