/*
 * Splits a word into vocabulary pieces so that their summed scores are highest, and appends the
 * ids. The constructor builds two indexes over pieces_: a map from text to id and a list of ids in
 * byte order, which forEachPrefixPiece narrows byte by byte. encode fills a table of best scores
 * per byte offset, walks it back to recover the split and hands the tokens in reading order to
 * emit, which turns text into ids.
 */
#include "embed-sidecar/encoder/unigram_model.h"

#include "embed-sidecar/encoder/encoder_error.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tomelet {

namespace {

constexpr double kUnknownPenalty = 10.0;

// Length from the lead byte alone: 0xC3 gives 2, 0xE2 gives 3. Stray continuation bytes count as
// 1, so the result is never 0 and encode's loop keeps advancing.
std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xe) return 3;
    if ((lead >> 3) == 0x1e) return 4;
    return 1;
}

} // namespace

UnigramModel::UnigramModel(std::vector<Piece> vocabulary, std::optional<std::int64_t> unknownID, bool byteFallback)
    : pieces_(std::move(vocabulary)), unknownID_(unknownID), byteFallback_(byteFallback) {
    if (unknownID_ && (*unknownID_ < 0 || std::size_t(*unknownID_) >= pieces_.size())) {
        throw EncoderError("unknown-token id outside the vocabulary");
    }
    double minScore = std::numeric_limits<double>::infinity();
    // The keys are views into the strings of pieces_, so pieces_ must not change or move its
    // strings once ids_ is filled.
    ids_.reserve(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        // A repeated piece keeps its last id, as lookups by text do elsewhere.
        ids_[pieces_[i].text] = static_cast<std::int32_t>(i);
        minScore = std::min(minScore, pieces_[i].score);
    }
    // Lies below the score of each piece: with scores -2 and -5 it is -15. An empty vocabulary
    // gives -10 instead of infinity.
    unknownScore_ = (pieces_.empty() ? 0.0 : minScore) - kUnknownPenalty;
    sorted_.resize(pieces_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<std::int32_t>(i);
    std::sort(sorted_.begin(), sorted_.end(),
              [&](std::int32_t a, std::int32_t b) { return pieces_[a].text < pieces_[b].text; });
}

std::optional<std::int64_t> UnigramModel::pieceID(std::string_view text) const {
    auto it = ids_.find(text);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

template <class F>
void UnigramModel::forEachPrefixPiece(std::string_view text, F&& f) const {
    // [lo, hi) holds the pieces that start with text[0, depth).
    auto lo = sorted_.begin(), hi = sorted_.end();
    // With pieces "a", "ab" and "b" and the text "abc", depth 0 keeps "a" and "ab" and reports
    // "a"; depth 1 keeps and reports "ab"; depth 2 empties the range and ends the search.
    for (std::size_t depth = 0; depth < text.size() && lo != hi; ++depth) {
        const unsigned char c = static_cast<unsigned char>(text[depth]);
        // Byte `depth` of a piece, or -1 when the piece is that short.
        auto byteAt = [&](std::int32_t id) -> int {
            const std::string& s = pieces_[id].text;
            return depth < s.size() ? static_cast<unsigned char>(s[depth]) : -1;
        };
        // Pieces that ended before this depth compare as -1, below any byte, so they drop out
        // here. The search relies on sorted_ being in unsigned byte order.
        lo = std::lower_bound(lo, hi, int(c), [&](std::int32_t id, int v) { return byteAt(id) < v; });
        hi = std::upper_bound(lo, hi, int(c), [&](int v, std::int32_t id) { return v < byteAt(id); });
        if (lo != hi && pieces_[*lo].text.size() == depth + 1) {
            // The shortest piece sorts first; several ids may share the text.
            f(ids_.at(pieces_[*lo].text), depth + 1);
        }
    }
}

void UnigramModel::emit(std::string_view token, std::vector<std::int64_t>& ids) const {
    if (auto id = pieceID(token)) {
        ids.push_back(*id);
        return;
    }
    if (byteFallback_) {
        // Collected apart from ids, so a byte without a piece leaves no partial output behind.
        std::vector<std::int64_t> bytes;
        for (unsigned char c : token) {
            char name[8];
            std::snprintf(name, sizeof name, "<0x%02X>", c);
            auto id = pieceID(name);
            if (!id) break;
            bytes.push_back(*id);
        }
        if (bytes.size() == token.size()) {
            ids.insert(ids.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    if (!unknownID_) throw EncoderError("text holds characters the vocabulary lacks and it has no unknown token");
    ids.push_back(*unknownID_);
}

void UnigramModel::encode(std::string_view word, std::vector<std::int64_t>& ids) const {
    if (word.empty()) return;
    struct Node {
        std::int64_t id = -1;
        std::size_t start = 0;
        double score = 0;
        bool reached = false;
    };
    const std::size_t n = word.size();
    // best[i] describes the best split of the first i bytes; start links it to the offset where
    // its last token begins.
    std::vector<Node> best(n + 1);
    best[0].reached = true;
    const std::int64_t unknown = unknownID_.value_or(-1);
    // Starts fall on character boundaries only. Each boundary has been reached by then, through a
    // piece or the unknown step below.
    for (std::size_t start = 0; start < n;) {
        const std::size_t charLength = std::min(utf8Length(static_cast<unsigned char>(word[start])), n - start);
        const double base = best[start].score;
        bool coversCharacter = false;
        forEachPrefixPiece(word.substr(start), [&](std::int32_t id, std::size_t length) {
            Node& target = best[start + length];
            const double candidate = base + pieces_[id].score;
            // The strict comparison keeps the earlier find on a tie. With "a" -1, "b" -2 and "ab"
            // -2.5, offset 2 holds -2.5 from "ab", and -3 through "b" doesn't replace it.
            if (!target.reached || candidate > target.score) {
                target = {id, start, candidate, true};
            }
            if (length == charLength) coversCharacter = true;
        });
        // Even when longer pieces match, the next boundary needs an entry, or the following step
        // would start from an unreached node.
        if (!coversCharacter) {
            Node& target = best[start + charLength];
            const double candidate = base + unknownScore_;
            if (!target.reached || candidate > target.score) target = {unknown, start, candidate, true};
        }
        start += charLength;
    }
    // Walk back from the end, merging runs of unknown characters.
    std::vector<std::string_view> tokens;
    std::size_t end = n, unknownEnd = std::string::npos;
    while (end > 0) {
        const Node& node = best[end];
        const bool isUnknown = unknownID_ && node.id == unknown;
        if (isUnknown) {
            if (unknownEnd == std::string::npos) unknownEnd = end;
        } else {
            if (unknownEnd != std::string::npos) {
                tokens.push_back(word.substr(end, unknownEnd - end));
                unknownEnd = std::string::npos;
            }
            tokens.push_back(word.substr(node.start, end - node.start));
        }
        end = node.start;
    }
    // A run that reaches the start of the word meets no known token to close it.
    if (unknownEnd != std::string::npos) tokens.push_back(word.substr(0, unknownEnd));
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) emit(*it, ids);
}

} // namespace tomelet
