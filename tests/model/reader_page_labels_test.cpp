#include "model/reader_page_labels.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(ReaderPageLabelsTest, HeadersAndFootersReadAsPageNumbers) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"12", "12"},   {"１２", "12"},        {" 12 \n", "12"},      {"007", "7"},   {"9999", "9999"},
        {"0", std::nullopt},   {"0000", std::nullopt}, {"12345", std::nullopt}, {"12a", std::nullopt},
        {"", std::nullopt},    {"-3", std::nullopt},   {"1 2", std::nullopt},   {"٣", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ReaderPageLabels::normalizedPageNumber(text), expected) << text;
}

TEST(ReaderPageLabelsTest, TheDominantOffsetNeedsThreeVotesAndHalfTheEntries) {
    using Labels = std::map<std::int64_t, std::string>;
    const std::vector<std::pair<Labels, std::optional<std::int64_t>>> cases{
        {{{7, "3"}, {8, "4"}, {9, "5"}}, 4},
        {{{7, "3"}, {8, "4"}, {9, "5"}, {40, "99"}}, 4},
        {{{7, "3"}, {8, "4"}}, std::nullopt},
        // Offsets 2 and 5 with three votes each: the smaller wins.
        {{{3, "1"}, {4, "2"}, {5, "3"}, {6, "1"}, {7, "2"}, {8, "3"}}, 2},
        // Three votes among seven entries is less than half.
        {{{7, "3"}, {8, "4"}, {9, "5"}, {1, "x"}, {2, ""}, {3, "iv"}, {4, "+-1"}}, std::nullopt},
        {{{11, "+1"}, {12, "2"}, {13, "3"}}, 10},
        {{{5, "-9223372036854775808"}, {6, "9223372036854775807"}, {7, "99999999999999999999"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [labels, expected] : cases) EXPECT_EQ(ReaderPageLabels::dominantPageOffset(labels), expected);
}

} // namespace
} // namespace tomelet
