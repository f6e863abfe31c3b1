#include "embed-sidecar/encoder/tokenizer.h"
#include "fuzz_target.h"

// A tokenizer.json; one that loads also tokenizes a mixed text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] {
        const auto tokenizer = Tokenizer::fromJSON(fuzz::bytes(data, size));
        tokenizer->encode("縦書きの本 ab  c\u3000ｱｲｳ", true);
        tokenizer->vocabularySize();
    });
    return 0;
}
