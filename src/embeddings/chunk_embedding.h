// How chunk texts become vectors: exactly one vector per text, in input order.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

using EmbeddingVector = std::vector<double>;

class ChunkEmbedding {
public:
    virtual ~ChunkEmbedding() = default;
    // Blocks until every vector is there; throws what the embedding threw,
    // and CancellationError once `stop` fires.
    virtual std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts,
                                               std::stop_token stop = {}) const = 0;
};

} // namespace tomelet
