// The contract helpers: budgeted tokenisation, truncation, padding, grouping
// and restoring input order.
#include "embed-sidecar/embedding_contract.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tomelet::embed;

namespace {

// One token per character (code point here; the tests use ASCII and
// multi-code-point characters deliberately), between the start and end markers.
TokenizeFunction characterTokenizer(int* calls = nullptr, std::vector<std::size_t>* lengths = nullptr) {
    // The counters are optional. Lengths are recorded in bytes, while tokens are counted per code
    // point, so the two differ for text outside ASCII.
    return [calls, lengths](const std::string& text) {
        if (calls) ++*calls;
        if (lengths) lengths->push_back(text.size());
        TokenIDs ids{0};
        for (unsigned char c : text) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. A two-byte
            // character therefore adds one token, and "a" (97) becomes 197.
            if ((c & 0xC0) != 0x80) ids.push_back(100 + c);
        }
        ids.push_back(2);
        return ids;
    };
}

} // namespace

// The budget is eight characters per token. For 2^60 tokens that would be 2^63, one more than the
// largest 64-bit signed value, so it is capped; one token fewer gives 2^63 - 8, which is the
// maximum minus 7 and still fits.
TEST(Contract, characterBudgetSaturates) {
    EXPECT_EQ(tokenizeCharacterBudget(0), 0);
    EXPECT_EQ(tokenizeCharacterBudget(-5), 0);
    EXPECT_EQ(tokenizeCharacterBudget(8192), 65536);
    EXPECT_EQ(tokenizeCharacterBudget(std::int64_t{1} << 60), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(tokenizeCharacterBudget((std::int64_t{1} << 60) - 1), std::numeric_limits<std::int64_t>::max() - 7);
}

// The limit of 8192 gives a prefix of 65536 characters. Its 65538 tokens, markers included,
// already exceed the limit, so no second call is needed. The count describes the prefix and not
// the whole text, and the returned tokens are not yet cut to the limit.
TEST(Contract, longTextIsTokenisedFromOnePrefix) {
    int calls = 0;
    std::vector<std::size_t> lengths;
    auto result = encodeWithinCharacterBudget(std::string(100000, 'a'), 8192, characterTokenizer(&calls, &lengths));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lengths, std::vector<std::size_t>{65536});
    EXPECT_EQ(result.countedTokens, 65538);
    EXPECT_EQ(result.tokens.size(), 65538u);
}

TEST(Contract, prefixGrowsUntilItExceedsTheLimitOrIsWhole) {
    // One token per 64 characters: no prefix exceeds the limit of 4, so the
    // budget (8 × 4 = 32 characters) doubles until the whole text is taken.
    std::vector<std::size_t> lengths;
    auto sparse = [&](const std::string& text) {
        lengths.push_back(text.size());
        TokenIDs ids{0};
        for (std::size_t i = 0; i < text.size() / 64; ++i) ids.push_back(7);
        ids.push_back(2);
        return ids;
    };
    auto result = encodeWithinCharacterBudget(std::string(200, 'x'), 4, sparse);
    // The prefixes of 32, 64 and 128 characters give 2, 3 and 4 tokens, and 4 does not exceed the
    // limit. The next doubling, 256, passes the end, so all 200 characters are taken and give 3 +
    // 2 = 5 tokens.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{32, 64, 128, 200}));
    EXPECT_EQ(result.countedTokens, 5);
}

TEST(Contract, prefixNeverSplitsACharacter) {
    // "e" + combining acute is one character of three bytes.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "e\xCC\x81";
    std::vector<std::size_t> lengths;
    encodeWithinCharacterBudget(text, 1, characterTokenizer(nullptr, &lengths));
    ASSERT_FALSE(lengths.empty());
    // A limit of 1 allows eight characters. They are counted as the reader sees them, so the
    // prefix is 24 bytes long, though it holds 16 code points.
    EXPECT_EQ(lengths.front(), 8u * 3u);
}

TEST(Contract, emptyTextAndNoLimitTokeniseOnce) {
    int calls = 0;
    auto empty = encodeWithinCharacterBudget("", 8192, characterTokenizer(&calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(empty.tokens, (TokenIDs{0, 2}));
    EXPECT_EQ(empty.countedTokens, 2);
    // A limit of 0 means no limit: the whole text is encoded in one call, giving 1000 characters
    // plus two markers.
    calls = 0;
    auto whole = encodeWithinCharacterBudget(std::string(1000, 'a'), 0, characterTokenizer(&calls));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(whole.countedTokens, 1002);
}

// When the last id is the end marker 2 and the limit leaves room, the cut keeps limit - 1 leading
// ids and puts the marker back. Ids that end otherwise are simply cut, and a limit of 1 keeps just
// the first id. A limit of 0 leaves the ids whole.
TEST(Contract, truncationKeepsTheEndMarker) {
    struct Case {
        TokenIDs ids;
        std::int64_t limit;
        TokenIDs expected;
    };
    const std::vector<Case> cases = {
        {{0, 5, 6, 7, 2}, 3, {0, 5, 2}},
        {{5, 6, 7}, 2, {5, 6}},
        {{0, 5, 2}, 1, {0}},
        {{0, 5, 6, 7, 2}, 0, {0, 5, 6, 7, 2}},
        {{0, 5, 6, 7, 2}, 5, {0, 5, 6, 7, 2}},
        {{0, 5, 6, 7, 9}, 3, {0, 5, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(truncatePreservingSpecialTokens(c.ids, c.limit), c.expected);

    TokenIDs exact(8192, 7);
    exact.front() = 0;
    exact.back() = 2;
    EXPECT_EQ(truncatePreservingSpecialTokens(exact, 8192), exact);
    // One id over the limit is the smallest case that must be cut: index 8190 still holds text and
    // the marker moves to index 8191.
    TokenIDs over(8193, 7);
    over.front() = 0;
    over.back() = 2;
    auto cut = truncatePreservingSpecialTokens(over, 8192);
    ASSERT_EQ(cut.size(), 8192u);
    EXPECT_EQ(cut.front(), 0);
    EXPECT_EQ(cut[8190], 7);
    EXPECT_EQ(cut.back(), 2);
}

// Padding uses id 1, mask 0 and position 1. Real tokens are numbered from 2, so the five tokens of
// the second row take positions 2 to 6 and its first padding slot, index 5, goes back to 1.
TEST(Contract, batchesArePaddedWithMasksAndPositions) {
    auto batch = prepareBatch({{0, 10, 2}, {0, 11, 12, 13, 2}}, 16);
    ASSERT_EQ(batch.inputIDs.size(), 2u);
    TokenIDs firstIDs{0, 10, 2};
    firstIDs.resize(16, 1);
    EXPECT_EQ(batch.inputIDs[0], firstIDs);
    std::vector<std::int64_t> mask(16, 0);
    mask[0] = mask[1] = mask[2] = 1;
    EXPECT_EQ(batch.attentionMask[0], mask);
    std::vector<std::int64_t> positions(16, 1);
    positions[0] = 2;
    positions[1] = 3;
    positions[2] = 4;
    EXPECT_EQ(batch.positionIDs[0], positions);
    EXPECT_EQ(batch.positionIDs[1][4], 6);
    EXPECT_EQ(batch.positionIDs[1][5], 1);

    // A negative padding argument adds nothing beyond the longest row, so both rows come out 20
    // long.
    auto longRows = prepareBatch({{0, 2}, TokenIDs(20, 9)}, -3);
    EXPECT_EQ(longRows.inputIDs[0].size(), 20u);
    EXPECT_EQ(longRows.inputIDs[1], TokenIDs(20, 9));
    EXPECT_TRUE(prepareBatch({}, 16).inputIDs.empty());
}

// Texts are taken by length, with equal lengths in input order, here as indices 1, 3, 0, 2. A
// group costs its size times its longest text: with a budget of 20, lengths 3 and 7 cost 14,
// adding a 10 would cost 30, and two 10s cost exactly 20, which is allowed. With 13 even the first
// pair is too dear.
TEST(Contract, groupsShortestFirstWithinSizeAndBudget) {
    using Groups = std::vector<std::vector<std::int64_t>>;
    EXPECT_EQ(paddedBatchGroups({10, 3, 10, 7}, 2, 1000), (Groups{{1, 3}, {0, 2}}));
    EXPECT_EQ(paddedBatchGroups({10, 3, 10, 7}, 32, 20), (Groups{{1, 3}, {0, 2}}));
    EXPECT_EQ(paddedBatchGroups({10, 3, 10, 7}, 32, 13), (Groups{{1}, {3}, {0}, {2}}));
    // A budget or group size of 0 yields no groups at all, whereas a text longer than a positive
    // budget still gets a group of its own.
    EXPECT_EQ(paddedBatchGroups({10, 3, 10, 7}, 32, 0), Groups{});
    EXPECT_EQ(paddedBatchGroups({10, 3}, 0, 100), Groups{});
    EXPECT_EQ(paddedBatchGroups({}, 32, 100), Groups{});
    EXPECT_EQ(paddedBatchGroups({9000}, 32, 100), (Groups{{0}}));
    // The padded size saturates instead of wrapping round to a small number.
    EXPECT_EQ(paddedBatchGroups({std::numeric_limits<std::int64_t>::max(), 5}, 32,
                                std::numeric_limits<std::int64_t>::max() - 1),
              (Groups{{1}, {0}}));
    // 33 texts of the default sizes: 32 and 1.
    auto groups = paddedBatchGroups(std::vector<std::int64_t>(33, 1024), 32, 32768);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 32u);
    EXPECT_EQ(groups[1], (std::vector<std::int64_t>{32}));
}

// Each group lists the input slots of its results, so "b" from group {1} lands in slot 1 although
// it comes first.
TEST(Contract, restoringPutsResultsBackInInputOrder) {
    std::vector<std::vector<std::string>> results{{"b"}, {"a"}};
    EXPECT_EQ(restoreGroupedResults<std::string>({{1}, {0}}, results, 2), (std::vector<std::string>{"a", "b"}));
    // A later result for the same slot replaces the earlier one.
    EXPECT_EQ(restoreGroupedResults<std::string>({{0, 0}}, {{"x", "y"}}, 1), std::vector<std::string>{"y"});
}

TEST(Contract, restoringFailsWithExactMessages) {
    struct Case {
        std::vector<std::vector<std::int64_t>> groups;
        std::vector<std::vector<std::string>> results;
        std::int64_t count;
        GroupedResultError expected;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{1}, {0}}, {{"b"}, {"a"}}, 3, GroupedResultError::missingIndex(2), "grouped result missing index: 2"},
        {{{5}}, {{"x"}}, 2, GroupedResultError::indexOutOfRange(5), "grouped result index out of range: 5"},
        {{{-1}}, {{"x"}}, 2, GroupedResultError::indexOutOfRange(-1), "grouped result index out of range: -1"},
        {{{0, 1}}, {{"a"}}, 2, GroupedResultError::countMismatch(0, 2, 1),
         "grouped result count mismatch at group 0: expected 2, got 1"},
        {{{0}, {1}}, {{"a"}}, 2, GroupedResultError::groupCountMismatch(2, 1),
         "grouped result group count mismatch: expected 2, got 1"},
    };
    for (const auto& c : cases) {
        try {
            restoreGroupedResults<std::string>(c.groups, c.results, c.count);
            // Reached only when nothing was thrown, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const GroupedResultError& e) {
            EXPECT_EQ(e, c.expected);
            EXPECT_EQ(e.description(), c.message);
            EXPECT_STREQ(e.what(), c.message.c_str());
        }
    }
    // Equality covers the numbers as well as the kind of error, so the comparisons above also
    // check the reported index.
    EXPECT_FALSE(GroupedResultError::missingIndex(2) == GroupedResultError::missingIndex(3));
}
