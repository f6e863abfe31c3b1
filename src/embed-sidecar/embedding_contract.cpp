/*
 * Holds the pure steps around the encoder: tokenising under a character budget, cutting to the
 * token limit, padding rows into a batch and grouping rows by length, plus the errors for results
 * that don't fit their groups. No state is kept between calls. Grouping reorders the texts by
 * length, so the caller must keep the groups and pass them to restoreGroupedResults with the
 * results to get input order back. Products of counts stop at the largest 64-bit value, so a huge
 * limit doesn't wrap round to a small one.
 */
#include "embed-sidecar/embedding_contract.h"

#include "platform/core/text.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tomelet::embed {

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return kLargest;
    return product;
}

} // namespace

std::int64_t tokenizeCharacterBudget(std::int64_t maximumCount) {
    if (maximumCount <= 0) return 0;
    // 2^60 times 8 is 2^63, one more than a signed 64-bit integer can hold.
    if (maximumCount >= (std::int64_t{1} << 60)) return kLargest;
    return saturatingMultiply(maximumCount, BgeM3EmbeddingContract::tokenizeCharactersPerToken);
}

BudgetedTokens encodeWithinCharacterBudget(std::string_view text, std::int64_t maximumTokenCount,
                                           const TokenizeFunction& encode) {
    const std::string whole(text);
    if (maximumTokenCount < 1) {
        auto tokens = encode(whole);
        auto count = static_cast<std::int64_t>(tokens.size());
        return {std::move(tokens), count};
    }
    // Byte offsets of the character boundaries, so each prefix is a cut at a
    // boundary rather than a fresh walk over the text.
    const auto boundaries = text::graphemeBoundaries(text);
    // The boundaries include both ends of the text, so five characters have six boundaries.
    const auto characters = static_cast<std::int64_t>(boundaries.empty() ? 0 : boundaries.size() - 1);
    std::int64_t budget = tokenizeCharacterBudget(maximumTokenCount);
    // With a limit of 10 the first try is 80 characters. If a text of 200 characters gives no more
    // than 10 tokens there, it is tried at 160 and then whole, because 320 covers it.
    while (true) {
        const bool isWhole = budget >= characters;
        auto tokens = isWhole ? encode(whole)
                              : encode(std::string(text.substr(0, boundaries[static_cast<std::size_t>(budget)])));
        auto count = static_cast<std::int64_t>(tokens.size());
        // A prefix that gives exactly the limit isn't enough to stop on, because the rest of the
        // text may add tokens.
        if (isWhole || count > maximumTokenCount) return {std::move(tokens), count};
        budget = saturatingMultiply(budget, 2);
    }
}

TokenIDs truncatePreservingSpecialTokens(const TokenIDs& ids, std::int64_t maximumCount) {
    const auto n = static_cast<std::int64_t>(ids.size());
    if (maximumCount < 1 || n <= maximumCount) return ids;
    // The row can't be empty here, so front and back are valid. A limit of 1 has no room for both
    // markers and gets a plain cut.
    if (maximumCount == 1 || ids.front() != BgeM3EmbeddingContract::bosTokenID ||
        ids.back() != BgeM3EmbeddingContract::eosTokenID) {
        return TokenIDs(ids.begin(), ids.begin() + maximumCount);
    }
    // A limit of 4 turns 0 5 6 7 8 2 into 0 5 6 2.
    TokenIDs out(ids.begin(), ids.begin() + (maximumCount - 1));
    out.push_back(BgeM3EmbeddingContract::eosTokenID);
    return out;
}

BgeM3BatchInput prepareBatch(const std::vector<TokenIDs>& rows, std::int64_t minimumSequenceLength) {
    BgeM3BatchInput batch;
    if (rows.empty()) return batch;
    // A negative minimum counts as 0; cast directly, it would become a huge unsigned length.
    std::size_t length = static_cast<std::size_t>(std::max<std::int64_t>(minimumSequenceLength, 0));
    for (const auto& row : rows) length = std::max(length, row.size());
    // A row 0 5 2 padded to length 5 gives ids 0 5 2 1 1, mask 1 1 1 0 0 and positions 2 3 4 1 1.
    // Real positions start at 2, so they never equal the padding value 1.
    for (const auto& row : rows) {
        const auto n = row.size();
        TokenIDs ids = row;
        ids.resize(length, BgeM3EmbeddingContract::padTokenID);
        std::vector<std::int64_t> mask(length, 0);
        std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(n), 1);
        std::vector<std::int64_t> positions(length, BgeM3EmbeddingContract::padTokenID);
        std::iota(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(n),
                  BgeM3EmbeddingContract::firstPositionID);
        batch.inputIDs.push_back(std::move(ids));
        batch.attentionMask.push_back(std::move(mask));
        batch.positionIDs.push_back(std::move(positions));
    }
    return batch;
}

std::vector<std::vector<std::int64_t>> paddedBatchGroups(const std::vector<std::int64_t>& tokenCounts,
                                                         std::int64_t maxBatchSize, std::int64_t maxBatchTokens) {
    std::vector<std::vector<std::int64_t>> groups;
    if (tokenCounts.empty() || maxBatchSize < 1 || maxBatchTokens < 1) return groups;
    std::vector<std::int64_t> order(tokenCounts.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting puts rows of similar length together, which keeps padding low. The sort is stable,
    // so equal lengths stay in input order.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return tokenCounts[static_cast<std::size_t>(a)] < tokenCounts[static_cast<std::size_t>(b)];
    });
    std::vector<std::int64_t> current;
    std::int64_t largest = 0;
    for (auto position : order) {
        const auto count = tokenCounts[static_cast<std::size_t>(position)];
        const auto k = static_cast<std::int64_t>(current.size());
        const auto m = std::max(largest, count);
        // A group costs its row count times its longest row. With a token limit of 40, rows of 10
        // and 20 cost 2 x 20 = 40 and fit; adding a row of 30 would cost 3 x 30 = 90, so it opens
        // a new group. An empty group takes any row, so one that is over the limit goes alone.
        if (!current.empty() && (k >= maxBatchSize || saturatingMultiply(k + 1, m) > maxBatchTokens)) {
            groups.push_back(std::move(current));
            // A moved-from vector has unspecified contents, so it is emptied before reuse.
            current.clear();
            largest = 0;
        }
        current.push_back(position);
        largest = std::max(largest, count);
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

// ------------------------------------------------------------ grouped errors

GroupedResultError::GroupedResultError(Case c, std::vector<std::int64_t> payload, std::string description)
    : Error("GroupedResultError", kDomain, static_cast<std::int64_t>(c), std::move(description)),
      case_(c), payload_(std::move(payload)) {}

GroupedResultError GroupedResultError::groupCountMismatch(std::int64_t expected, std::int64_t actual) {
    return GroupedResultError(Case::groupCountMismatch, {expected, actual},
                              "grouped result group count mismatch: expected " + std::to_string(expected) +
                                  ", got " + std::to_string(actual));
}

GroupedResultError GroupedResultError::countMismatch(std::int64_t groupIndex, std::int64_t expected,
                                                     std::int64_t actual) {
    return GroupedResultError(Case::countMismatch, {groupIndex, expected, actual},
                              "grouped result count mismatch at group " + std::to_string(groupIndex) +
                                  ": expected " + std::to_string(expected) + ", got " + std::to_string(actual));
}

GroupedResultError GroupedResultError::indexOutOfRange(std::int64_t index) {
    return GroupedResultError(Case::indexOutOfRange, {index},
                              "grouped result index out of range: " + std::to_string(index));
}

GroupedResultError GroupedResultError::missingIndex(std::int64_t index) {
    return GroupedResultError(Case::missingIndex, {index}, "grouped result missing index: " + std::to_string(index));
}

// Copies the full type, so the error can be held as a plain Error and still be rethrown as itself.
std::shared_ptr<const Error> GroupedResultError::clone() const {
    return std::make_shared<GroupedResultError>(*this);
}
void GroupedResultError::rethrow() const { throw *this; }

} // namespace tomelet::embed
