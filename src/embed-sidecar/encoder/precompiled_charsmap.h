// The precompiled character-map normaliser of Unigram tokenizers: a
// double-array trie over UTF-8 byte strings whose values point into a table
// of replacement strings, applied grapheme by grapheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class PrecompiledCharsMap {
public:
    // The blob: a little-endian 32-bit trie size in bytes, the trie's 32-bit
    // units, then NUL-terminated replacement strings. Throws EncoderError when
    // it is malformed.
    explicit PrecompiledCharsMap(std::string_view blob);

    // The replacement of the shortest entry that starts `chunk`, if any.
    std::optional<std::string_view> transform(std::string_view chunk) const;

    // Normalises a text: each grapheme cluster shorter than six bytes that
    // starts with an entry is replaced as a whole by that entry's replacement;
    // otherwise each of its characters is replaced on its own when it has an
    // entry, and kept when it has none.
    std::string normalize(std::string_view text) const;

private:
    std::vector<std::uint32_t> units_;
    std::string replacements_;
};

} // namespace tomelet
