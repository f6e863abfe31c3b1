/*
 * Passes each call on the query-embedding setting to the backend client and returns the settings
 * it answers with. No copy is kept here, so every fetch asks the client again.
 */
#include "embeddings/api_client_query_embedding_settings.h"

namespace tomelet {

QueryEmbeddingSettings APIClientQueryEmbeddingSettings::fetchQueryEmbeddingSettings() {
    return client_.fetchQueryEmbeddingSettings();
}

QueryEmbeddingSettings APIClientQueryEmbeddingSettings::saveQueryEmbeddingSettings(QueryEmbeddingProvider provider,
                                                                                  const std::string& apiKey) {
    return client_.saveQueryEmbeddingSettings(provider, apiKey);
}

QueryEmbeddingSettings APIClientQueryEmbeddingSettings::deleteQueryEmbeddingSettings() {
    return client_.deleteQueryEmbeddingSettings();
}

} // namespace tomelet
