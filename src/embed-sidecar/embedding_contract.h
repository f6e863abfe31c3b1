// The fixed recipe of the sidecar's vectors (model, token limit, special
// tokens, padding, pooling, version) and the pure helpers that apply it:
// budgeted tokenisation, truncation keeping the end marker, padded batches,
// grouping by length and restoring input order.
#pragma once

#include "platform/core/error.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::embed {

namespace BgeM3EmbeddingContract {
inline constexpr std::string_view localModelID = "mlx-community/bge-m3-mlx-fp16";
inline constexpr std::string_view remoteModelID = "BAAI/bge-m3";
inline constexpr std::string_view version = "bge-m3-xlm-roberta-cls-l2-v2";
inline constexpr std::int64_t dimension = 1024;
inline constexpr std::int64_t defaultMaximumTokenCount = 8192;
inline constexpr std::int64_t minimumSequenceLength = 16;
inline constexpr std::int64_t bosTokenID = 0;
inline constexpr std::int64_t padTokenID = 1;
inline constexpr std::int64_t eosTokenID = 2;
inline constexpr std::int64_t firstPositionID = 2;
inline constexpr std::string_view pooling = "raw-cls";
inline constexpr bool appliesLayerNormalization = false;
inline constexpr std::int64_t tokenizeCharactersPerToken = 8;
} // namespace BgeM3EmbeddingContract

inline constexpr std::int64_t expectedEmbeddingDimension = 1024;
// The model the program runs with unless told otherwise.
inline constexpr std::string_view defaultModelID = BgeM3EmbeddingContract::localModelID;

using TokenIDs = std::vector<std::int64_t>;
// The caller's tokenizer: a text to its token numbers (special tokens added).
using TokenizeFunction = std::function<TokenIDs(const std::string&)>;

struct BudgetedTokens {
    TokenIDs tokens;
    // The count of the tokenised text or prefix; above the limit when the
    // text didn't fit, but then not the count of the whole text.
    std::int64_t countedTokens = 0;
};

// One padded batch: one row per text, one column per position.
struct BgeM3BatchInput {
    std::vector<TokenIDs> inputIDs;
    std::vector<std::vector<std::int64_t>> attentionMask;
    std::vector<std::vector<std::int64_t>> positionIDs;
};

// Characters to feed the tokenizer for a token limit (saturating).
std::int64_t tokenizeCharacterBudget(std::int64_t maximumCount);

// Tokenises the text, or a prefix of it (whole user-perceived characters)
// that grows by doubling until it is the whole text or yields more tokens
// than the limit. A limit below 1 tokenises the whole text once.
BudgetedTokens encodeWithinCharacterBudget(std::string_view text, std::int64_t maximumTokenCount,
                                           const TokenizeFunction& encode);

// Cuts ids to the limit; a row that starts with the start marker and ends
// with the end marker keeps the end marker as its last id.
TokenIDs truncatePreservingSpecialTokens(const TokenIDs& ids, std::int64_t maximumCount);

// Pads the rows to the longest row, and to at least the minimum length.
BgeM3BatchInput prepareBatch(const std::vector<TokenIDs>& rows, std::int64_t minimumSequenceLength);

// Groups input positions, shortest first, so that no group holds more than
// maxBatchSize texts or (beyond a single over-long text) more than
// maxBatchTokens padded tokens.
std::vector<std::vector<std::int64_t>> paddedBatchGroups(const std::vector<std::int64_t>& tokenCounts,
                                                         std::int64_t maxBatchSize, std::int64_t maxBatchTokens);

// The failures of restoring grouped results to input order.
class GroupedResultError : public Error {
public:
    enum class Case { groupCountMismatch = 0, countMismatch, indexOutOfRange, missingIndex };
    static constexpr const char* kDomain = "tomelet_mlx_embed.GroupedResultError";

    static GroupedResultError groupCountMismatch(std::int64_t expected, std::int64_t actual);
    static GroupedResultError countMismatch(std::int64_t groupIndex, std::int64_t expected, std::int64_t actual);
    static GroupedResultError indexOutOfRange(std::int64_t index);
    static GroupedResultError missingIndex(std::int64_t index);

    Case errorCase() const noexcept { return case_; }
    // The payload in declaration order: (expected, actual), (groupIndex,
    // expected, actual), (index) or (index).
    const std::vector<std::int64_t>& payload() const noexcept { return payload_; }
    bool operator==(const GroupedResultError& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    GroupedResultError(Case c, std::vector<std::int64_t> payload, std::string description);
    Case case_;
    std::vector<std::int64_t> payload_;
};

// Puts per-group results back into input order; throws GroupedResultError.
template <class T>
std::vector<T> restoreGroupedResults(const std::vector<std::vector<std::int64_t>>& groups,
                                     const std::vector<std::vector<T>>& groupedResults, std::int64_t count) {
    if (groups.size() != groupedResults.size()) {
        throw GroupedResultError::groupCountMismatch(static_cast<std::int64_t>(groups.size()),
                                                     static_cast<std::int64_t>(groupedResults.size()));
    }
    std::vector<std::optional<T>> slots(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& positions = groups[g];
        const auto& results = groupedResults[g];
        if (positions.size() != results.size()) {
            throw GroupedResultError::countMismatch(static_cast<std::int64_t>(g),
                                                    static_cast<std::int64_t>(positions.size()),
                                                    static_cast<std::int64_t>(results.size()));
        }
        for (std::size_t i = 0; i < positions.size(); ++i) {
            auto position = positions[i];
            if (position < 0 || position >= count) throw GroupedResultError::indexOutOfRange(position);
            slots[static_cast<std::size_t>(position)] = results[i];
        }
    }
    std::vector<T> out;
    out.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) throw GroupedResultError::missingIndex(static_cast<std::int64_t>(i));
        out.push_back(std::move(*slots[i]));
    }
    return out;
}

} // namespace tomelet::embed
