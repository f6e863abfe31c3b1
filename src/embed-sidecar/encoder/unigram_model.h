// The Unigram tokenisation model: a scored vocabulary of pieces, and the
// Viterbi search for the best-scoring split of a pre-tokenised word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tomelet {

class UnigramModel {
public:
    struct Piece {
        std::string text;
        double score = 0;
    };

    // Throws EncoderError when unknownID is outside the vocabulary or a piece
    // appears twice.
    UnigramModel(std::vector<Piece> vocabulary, std::optional<std::int64_t> unknownID, bool byteFallback);

    // Appends the ids of the best split of `word` to `ids`. Characters no piece
    // covers score as the unknown piece (the lowest score less 10); neighbouring
    // unknown characters merge into one unknown token.
    void encode(std::string_view word, std::vector<std::int64_t>& ids) const;

    std::optional<std::int64_t> pieceID(std::string_view text) const;
    std::size_t size() const { return pieces_.size(); }

private:
    // Every piece that starts `text` (prefix-closed search over pieces sorted
    // by their bytes), reported as (piece id, length in bytes).
    template <class F>
    void forEachPrefixPiece(std::string_view text, F&& f) const;
    // The id of a piece's text; the unknown id (or its bytes' pieces) otherwise.
    void emit(std::string_view token, std::vector<std::int64_t>& ids) const;

    std::vector<Piece> pieces_;
    std::vector<std::int32_t> sorted_;  // piece ids in byte order of their text
    std::unordered_map<std::string_view, std::int32_t> ids_;
    std::optional<std::int64_t> unknownID_;
    bool byteFallback_ = false;
    double unknownScore_ = 0;
};

} // namespace tomelet
