/*
 * Converts the query embedding settings to and from JSON and gives each provider its display name.
 * The provider and the validation time may be missing; the other fields are required, so model and
 * dimension must be present even when configured is false.
 */
#include "model/query_embedding_settings.h"

namespace tomelet {

std::string displayName(QueryEmbeddingProvider provider) {
    switch (provider) {
    case QueryEmbeddingProvider::deepinfra: return "DeepInfra";
    case QueryEmbeddingProvider::huggingface: return "Hugging Face";
    }
    // An enum value without a case gives an empty name.
    return {};
}

QueryEmbeddingSettings QueryEmbeddingSettings::fromJSON(const json::Reader& r) {
    // Rejects a non-object before any member is looked up.
    r.requireObject();
    QueryEmbeddingSettings s;
    s.available = r.required<bool>("available");
    s.configured = r.required<bool>("configured");
    s.provider = r.optional<QueryEmbeddingProvider>("provider");
    s.model = r.required<std::string>("model");
    s.dimension = r.required<std::int64_t>("dimension");
    s.validatedAt = r.optional<std::string>("validatedAt");
    return s;
}

json::Json QueryEmbeddingSettings::toJSON() const {
    return json::ObjectWriter()
        .set("available", available)
        .set("configured", configured)
        .set("provider", provider)
        .set("model", model)
        .set("dimension", dimension)
        .set("validatedAt", validatedAt)
        .result();
}

} // namespace tomelet
