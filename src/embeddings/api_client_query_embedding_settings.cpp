#include "embeddings/api_client_query_embedding_settings.h"

namespace tomelet {

QueryEmbeddingSettings APIClientQueryEmbeddingSettings::fetchQueryEmbeddingSettings() {
    return client_.requestJSON<QueryEmbeddingSettings>(kPath, "GET");
}

QueryEmbeddingSettings APIClientQueryEmbeddingSettings::saveQueryEmbeddingSettings(QueryEmbeddingProvider provider,
                                                                                  const std::string& apiKey) {
    return client_.requestJSON<QueryEmbeddingSettings>(kPath, "PUT", queryEmbeddingSaveBody(provider, apiKey));
}

QueryEmbeddingSettings APIClientQueryEmbeddingSettings::deleteQueryEmbeddingSettings() {
    return client_.requestJSON<QueryEmbeddingSettings>(kPath, "DELETE");
}

} // namespace tomelet
