// The query-embedding setting through the application's backend client.
#pragma once

#include "backend/api_client.h"
#include "embeddings/query_embedding_settings.h"

namespace tomelet {

// Puts APIClient behind QueryEmbeddingSettingsAPI, using the shared client unless the constructor
// is given another.
class APIClientQueryEmbeddingSettings final : public QueryEmbeddingSettingsAPI {
public:
    explicit APIClientQueryEmbeddingSettings(APIClient& client = APIClient::shared()) : client_(client) {}

    QueryEmbeddingSettings fetchQueryEmbeddingSettings() override;
    QueryEmbeddingSettings saveQueryEmbeddingSettings(QueryEmbeddingProvider provider, const std::string& apiKey) override;
    QueryEmbeddingSettings deleteQueryEmbeddingSettings() override;

private:
    // Held by reference and not owned, so a client passed in must live at least as long as this
    // object.
    APIClient& client_;
};

} // namespace tomelet
