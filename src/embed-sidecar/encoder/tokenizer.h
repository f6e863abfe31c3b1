// A Unigram tokenizer defined by a tokenizer.json file: added special tokens,
// the normaliser chain (precompiled character map, replacements, …), the
// Metaspace pre-tokenizer, the Unigram model and the template that wraps a
// text in its start and end markers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class Tokenizer {
public:
    // Reads tokenizer.json; any component type this tokenizer doesn't support
    // is an EncoderError rather than a silent fallback.
    static std::unique_ptr<Tokenizer> fromFile(const std::filesystem::path& path);
    static std::unique_ptr<Tokenizer> fromJSON(std::string_view json);
    ~Tokenizer();

    // Token ids of a UTF-8 text; with special tokens, wrapped as the post-
    // processor says (for XLM-RoBERTa: 0, the ids, 2).
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens) const;

    std::size_t vocabularySize() const;

    struct Definition;

private:
    explicit Tokenizer(std::unique_ptr<Definition> definition);
    std::unique_ptr<Definition> definition_;
};

} // namespace tomelet
