// Unit-length text vectors without the network: hashed character 1- to
// 3-grams in 256 buckets (this platform has no sentence-embedding model).
// Vectors compare only with vectors of the same model name and dimension.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

inline constexpr const char* kLocalEmbedderModelName = "local-hashed-character-ngram-v1";

class LocalEmbedder {
public:
    LocalEmbedder() = default;

    const std::string& modelName() const { return modelName_; }
    std::int64_t dimension() const { return dimension_; }

    // The text's vector, scaled to length 1; the empty text gives zeros.
    std::vector<double> vector(std::string_view text) const;

private:
    std::string modelName_ = kLocalEmbedderModelName;
    std::int64_t dimension_ = 256;
};

// Divides every element by the vector's length; a zero vector stays as it is.
std::vector<double> l2Normalized(std::vector<double> vector);

} // namespace tomelet
