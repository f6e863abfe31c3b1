// The backend's setting for turning search terms into vectors: which outside
// embedding service it uses with the user's own key, and the model it runs.
// The backend client returns it; the settings store shows it.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

enum class QueryEmbeddingProvider { deepinfra, huggingface };

// The name shown as it stands (not localized).
std::string displayName(QueryEmbeddingProvider provider);

struct QueryEmbeddingSettings {
    bool available = false;   // this backend offers the setting at all
    bool configured = false;  // a key is registered
    std::optional<QueryEmbeddingProvider> provider;
    std::string model;
    std::int64_t dimension = 0;
    std::optional<std::string> validatedAt;  // ISO 8601, kept as text

    friend bool operator==(const QueryEmbeddingSettings&, const QueryEmbeddingSettings&) = default;
    static QueryEmbeddingSettings fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace json {
template <>
struct EnumRaw<QueryEmbeddingProvider> {
    static constexpr std::array values{std::pair{QueryEmbeddingProvider::deepinfra, "deepinfra"},
                                       std::pair{QueryEmbeddingProvider::huggingface, "huggingface"}};
};
} // namespace json

} // namespace tomelet
