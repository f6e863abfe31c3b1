/*
 * Encodes each fuzz input as text with one shared tokenizer, built from a definition embedded
 * here, so no model folder is needed. The tokenizer is made on the first input and kept, which
 * leaves later inputs to spend their time on encoding rather than on parsing the definition. Each
 * input is encoded with the second argument of encode true and then false.
 */
#include "embed-sidecar/encoder/tokenizer.h"
#include "fuzz_target.h"

#include <memory>

namespace {

// A small Unigram tokenizer with the normalisers a real model uses.
constexpr const char* kDefinition = R"({
  "added_tokens": [{"id": 3, "content": "<unk>", "special": true}],
  "normalizer": {"type": "Sequence", "normalizers": [
    {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
    {"type": "Strip", "strip_left": true, "strip_right": true}]},
  "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": true},
  "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]},
  "model": {"type": "Unigram", "unk_id": 3, "vocab": [["<s>", 0], ["<pad>", 0], ["</s>", 0], ["<unk>", 0],
    ["▁", -2], ["a", -1], ["b", -1], ["ab", -1.5], ["▁ab", -1.2], ["c", -3], ["本", -2], ["縦", -2.5],
    ["書き", -3], ["▁本", -2.2]]}
})";

const tomelet::Tokenizer& tokenizer() {
    // The static is set once, when the lambda returns. If the fallback definition throws too, it
    // stays unset and the next call builds again.
    static const std::unique_ptr<tomelet::Tokenizer> instance = [] {
        try {
            return tomelet::Tokenizer::fromJSON(kDefinition);
        } catch (const tomelet::Error&) {
            // A definition without the normaliser chain still exercises the model.
            return tomelet::Tokenizer::fromJSON(R"({"added_tokens": [], "normalizer": null,
              "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": true},
              "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]},
              "model": {"type": "Unigram", "unk_id": 3, "vocab": [["<s>", 0], ["<pad>", 0], ["</s>", 0],
                ["<unk>", 0], ["▁", -2], ["a", -1], ["b", -1], ["ab", -1.5], ["▁ab", -1.2], ["c", -3]]}})");
        }
    }();
    return *instance;
}

} // namespace

// Arbitrary text, invalid UTF-8 included, through the tokenizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] {
        // Both calls share one guard, so an error thrown here skips the second encoding of the
        // same input.
        tokenizer().encode(fuzz::bytes(data, size), true);
        tokenizer().encode(fuzz::bytes(data, size), false);
    });
    return 0;
}
