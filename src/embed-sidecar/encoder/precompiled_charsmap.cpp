/*
 * Loads a double-array trie and its replacement table from a blob, then rewrites text through
 * them. normalize walks the text by grapheme and offers each short one to transform, which follows
 * its bytes through the trie; where that finds nothing, each UTF-8 character is looked up by
 * itself. What transform returns points into the table, so it must not outlive the map.
 */
#include "embed-sidecar/encoder/precompiled_charsmap.h"

#include "embed-sidecar/encoder/encoder_error.h"
#include "platform/core/text.h"

#include <cstring>

namespace tomelet {

namespace {

// Fields of one double-array unit.
bool hasLeaf(std::uint32_t unit) { return ((unit >> 8) & 1) == 1; }
std::uint32_t value(std::uint32_t unit) { return unit & ((1u << 31) - 1); }
// Keeps the top bit along with the low byte, so a unit with the top bit set never matches an input
// byte.
std::uint32_t label(std::uint32_t unit) { return unit & ((1u << 31) | 0xff); }
// Bit 9 selects a shift of 8 instead of 0: unit 0x400 gives offset 1, and 0x600 gives 256.
std::uint32_t offset(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }

std::size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xe) return 3;
    if ((lead >> 3) == 0x1e) return 4;
    // A stray or invalid byte counts as one character, so the walk still moves forward.
    return 1;
}

} // namespace

PrecompiledCharsMap::PrecompiledCharsMap(std::string_view blob) {
    if (blob.size() < 4) throw EncoderError("precompiled character map is too short");
    std::uint32_t trieSize = 0;
    std::memcpy(&trieSize, blob.data(), 4);
    // The subtraction can't wrap after the length test above, whereas trieSize + 4 could in 32
    // bits.
    if (trieSize % 4 != 0 || trieSize > blob.size() - 4) {
        throw EncoderError("precompiled character map has a bad trie size");
    }
    units_.resize(trieSize / 4);
    std::memcpy(units_.data(), blob.data() + 4, trieSize);
    replacements_ = std::string(blob.substr(4 + trieSize));
}

std::optional<std::string_view> PrecompiledCharsMap::transform(std::string_view chunk) const {
    if (units_.empty()) return std::nullopt;
    std::size_t node = offset(units_[0]);
    for (unsigned char c : chunk) {
        if (c == 0) break;
        node ^= c;
        if (node >= units_.size()) return std::nullopt;
        const std::uint32_t unit = units_[node];
        // The XOR may land on a slot that belongs to another path; the label tells them apart.
        if (label(unit) != c) return std::nullopt;
        node ^= offset(unit);
        if (node >= units_.size()) return std::nullopt;
        if (hasLeaf(unit)) {
            const std::size_t start = value(units_[node]);
            if (start >= replacements_.size()) return std::nullopt;
            // If the last replacement has no NUL, it runs to the end of the table.
            const std::size_t end = replacements_.find('\0', start);
            return std::string_view(replacements_).substr(start, end == std::string::npos ? end : end - start);
        }
    }
    return std::nullopt;
}

std::string PrecompiledCharsMap::normalize(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    const auto bounds = text::graphemeBoundaries(text);
    for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
        const std::string_view grapheme = text.substr(bounds[g], bounds[g + 1] - bounds[g]);
        if (grapheme.size() < 6) {
            if (auto replacement = transform(grapheme)) {
                out += *replacement;
                continue;
            }
        }
        for (std::size_t i = 0; i < grapheme.size();) {
            // Clipped to the grapheme, so a character cut short isn't read past its bytes.
            const std::size_t n = std::min(utf8Length(static_cast<unsigned char>(grapheme[i])), grapheme.size() - i);
            const std::string_view character = grapheme.substr(i, n);
            if (auto replacement = transform(character)) {
                out += *replacement;
            } else {
                out += character;
            }
            i += n;
        }
    }
    return out;
}

} // namespace tomelet
