#include "embed-sidecar/encoder/xlm_roberta_model.h"
#include "fuzz_target.h"
#include "scratch_file.h"

// The model folder's config.json: what reads has positive sizes and a hidden
// size the attention heads divide.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    static fuzz::ScratchFile scratch("config.json");
    const auto& path = scratch.write(fuzz::bytes(data, size));
    fuzz::acceptTypedErrors([&] {
        const auto c = XLMRobertaConfig::fromFile(path);
        if (c.hiddenSize == 0 || c.layers == 0 || c.heads == 0 || c.intermediateSize == 0 || c.vocabularySize == 0 ||
            c.maxPositions == 0 || c.typeVocabularySize == 0 || c.hiddenSize % c.heads != 0)
            __builtin_trap();
    });
    return 0;
}
