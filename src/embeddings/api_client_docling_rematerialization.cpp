/*
 * Forwards the calls for a book's document to the backend client. Nothing is caught or stored
 * here, so results and exceptions go straight to the caller.
 */
#include "embeddings/api_client_docling_rematerialization.h"

namespace tomelet {

BookDocumentManifest APIClientDoclingRematerialization::fetchDoclingManifest(const std::string& bookId,
                                                                             std::chrono::seconds timeout) {
    // Hands on a bare count of seconds, 90 s as 90.0; another duration type in the signature would
    // change that number without a compile error.
    return client_.fetchDoclingManifest(bookId, static_cast<double>(timeout.count()));
}

std::filesystem::path APIClientDoclingRematerialization::downloadDoclingArtifact(const std::string& bookId,
                                                                                 DoclingArtifactKind artifact) {
    return client_.downloadDoclingArtifact(bookId, artifact);
}

void APIClientDoclingRematerialization::uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                                                            const std::string& expectedDocumentSha256) {
    client_.uploadDoclingBundle(bookId, bundle, expectedDocumentSha256);
}

} // namespace tomelet
