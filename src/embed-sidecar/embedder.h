// The seam between the program's serve loop and the encoder that makes the
// vectors: texts in, one unit vector and one token record per text out.
#pragma once

#include "embed-sidecar/embed_protocol.h"

#include <string>
#include <vector>

namespace tomelet::embed {

struct EmbedOutput {
    std::vector<std::vector<float>> vectors;
    std::vector<EmbeddingInputMetadata> inputs;
};

class Embedder {
public:
    virtual ~Embedder() = default;
    // The model identifier reported in every response.
    virtual std::string modelID() const = 0;
    // One vector and one metadata record per text, in the order of `texts`.
    // Throws on failure; a failed call leaves the embedder usable.
    virtual EmbedOutput embed(const std::vector<std::string>& texts) = 0;
};

} // namespace tomelet::embed
