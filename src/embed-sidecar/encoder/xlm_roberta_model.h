// The XLM-RoBERTa text encoder as a model folder describes it (config.json and
// *.safetensors): embeddings, self-attention layers and feed-forward blocks,
// run batched on the CPU.
#pragma once

#include "embed-sidecar/encoder/safetensors_file.h"
#include "embed-sidecar/encoder/tensor.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tomelet {

// A rows × cols matrix of integers, rows contiguous.
struct IntMatrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<std::int64_t> values;

    std::int64_t at(std::size_t r, std::size_t c) const { return values[r * cols + c]; }
};

struct XLMRobertaConfig {
    std::size_t hiddenSize = 0;
    std::size_t layers = 0;
    std::size_t heads = 0;
    std::size_t intermediateSize = 0;
    std::size_t vocabularySize = 0;
    std::size_t maxPositions = 0;
    std::size_t typeVocabularySize = 1;
    float layerNormEps = 1e-5f;

    // Reads config.json; throws EncoderError for missing or inconsistent sizes
    // and for an activation other than GELU.
    static XLMRobertaConfig fromFile(const std::filesystem::path& path);
};

class XLMRobertaModel {
public:
    // Loads config.json and every *.safetensors file of the folder. Tensor names
    // may follow the upstream layout (with or without the "roberta." prefix) or
    // the converted layout ("encoder.layers.N.attention.query_proj", "ln1",
    // "linear1", …). Throws EncoderError or FileError.
    static std::unique_ptr<XLMRobertaModel> load(const std::filesystem::path& folder);
    ~XLMRobertaModel();

    const XLMRobertaConfig& config() const { return config_; }

    // The final hidden states: (rows × cols) rows of hiddenSize floats, row
    // r·cols + c for position c of input row r. The four matrices must have
    // the same shape; attention mask 0 marks padding, which no position
    // attends to.
    Matrix forward(const IntMatrix& inputIDs, const IntMatrix& positionIDs, const IntMatrix& tokenTypeIDs,
                   const IntMatrix& attentionMask);
    // Only the final state at position 0 of every row (rows × hiddenSize); the
    // last layer is computed for those positions alone.
    Matrix firstTokenStates(const IntMatrix& inputIDs, const IntMatrix& positionIDs,
                            const IntMatrix& tokenTypeIDs, const IntMatrix& attentionMask);

    // Frees the scratch memory kept between calls when it holds more than
    // `keepBytes`, so one very large batch doesn't pin its memory for good.
    void trimScratch(std::size_t keepBytes);

private:
    struct Layer;
    XLMRobertaModel();
    Matrix run(const IntMatrix& inputIDs, const IntMatrix& positionIDs, const IntMatrix& tokenTypeIDs,
               const IntMatrix& attentionMask, bool firstTokenOnly);
    void embed(const IntMatrix& inputIDs, const IntMatrix& positionIDs, const IntMatrix& tokenTypeIDs,
               Matrix& out);
    void runLayer(const Layer& layer, Matrix& x, std::size_t batch, std::size_t sequence,
                  const std::vector<std::int64_t>& mask, bool firstTokenOnly);

    XLMRobertaConfig config_;
    std::vector<std::unique_ptr<SafetensorsFile>> files_;
    TensorView wordEmbeddings_;  // read in place; rows widened when gathered
    std::vector<float> positionEmbeddings_;
    std::vector<float> typeEmbeddings_;
    std::vector<float> embeddingNormGain_, embeddingNormShift_;
    std::vector<Layer> layers_;
    std::unique_ptr<ComputePool> pool_;
    // Scratch kept between calls so repeated batches reuse their memory.
    Matrix qkv_, context_, attended_, intermediate_;
};

} // namespace tomelet
