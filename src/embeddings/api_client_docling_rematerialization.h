// Rebuilding a stored book's document through the application's backend client.
#pragma once

#include "backend/api_client.h"
#include "embeddings/docling_chunk_reembed.h"

namespace tomelet {

// Adapts APIClient to the interface by forwarding, so code written against
// DoclingRematerializationAPI needs no knowledge of the client.
class APIClientDoclingRematerialization final : public DoclingRematerializationAPI {
public:
    explicit APIClientDoclingRematerialization(APIClient& client = APIClient::shared()) : client_(client) {}

    BookDocumentManifest fetchDoclingManifest(const std::string& bookId, std::chrono::seconds timeout) override;
    std::filesystem::path downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact) override;
    void uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                             const std::string& expectedDocumentSha256) override;

private:
    // Not owned: a client passed to the constructor must outlive this object. Copies share the
    // same client, and the reference member rules out assignment.
    APIClient& client_;
};

} // namespace tomelet
