/*
 * Supplies the fixed display name of an embedding provider and the JSON text sent when its key is
 * saved.
 */
#include "embeddings/query_embedding_settings.h"

#include "model/json_writer.h"

namespace tomelet {

std::string displayName(QueryEmbeddingProvider provider) {
    switch (provider) {
    case QueryEmbeddingProvider::deepinfra: return "DeepInfra";
    case QueryEmbeddingProvider::huggingface: return "Hugging Face";
    }
    // A value that matches no case gets an empty name.
    return {};
}

std::string queryEmbeddingSaveBody(QueryEmbeddingProvider provider, const std::string& apiKey) {
    return json::write(json::ObjectWriter().set("provider", provider).set("apiKey", apiKey).result());
}

} // namespace tomelet
