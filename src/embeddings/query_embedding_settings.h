// The backend operations behind the query-embedding setting. The key is
// never kept on this computer; it only passes through to the backend.
#pragma once

#include "model/library_records.h"

#include <string>

namespace tomelet {

// GET, PUT and DELETE of "/settings/query-embedding"; each returns the
// setting as it now stands.
class QueryEmbeddingSettingsAPI {
public:
    virtual ~QueryEmbeddingSettingsAPI() = default;
    virtual QueryEmbeddingSettings fetchQueryEmbeddingSettings() = 0;
    virtual QueryEmbeddingSettings saveQueryEmbeddingSettings(QueryEmbeddingProvider provider,
                                                              const std::string& apiKey) = 0;
    virtual QueryEmbeddingSettings deleteQueryEmbeddingSettings() = 0;
};

// The name shown as it stands (not localized).
std::string displayName(QueryEmbeddingProvider provider);

// The body of a save: exactly the two text members "provider" and "apiKey".
std::string queryEmbeddingSaveBody(QueryEmbeddingProvider provider, const std::string& apiKey);

} // namespace tomelet
