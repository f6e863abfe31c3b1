// How chunk texts become vectors: exactly one vector per text, in input order.
#pragma once

#include <string>
#include <vector>

namespace tomelet {

using EmbeddingVector = std::vector<double>;

class ChunkEmbedding {
public:
    virtual ~ChunkEmbedding() = default;
    // Blocks until every vector is there; throws what the embedding threw.
    virtual std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts) const = 0;
};

} // namespace tomelet
