// The backend client's Docling document transfer: the base conversion, the
// processed bundle with its optimistic-concurrency check, the stored
// document's manifest and its files.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"
#include "platform/core/files.h"

#include <array>

namespace tomelet {

namespace fs = std::filesystem;
using endpoint::body;
using endpoint::bookPath;

namespace {

constexpr const char* kDoclingSchema = "DoclingDocument";

// The digests and size of one file in the form the upload requests use, for the base document as
// well as each bundle artifact.
json::Json describe(const FileUploadDigest& digest) {
    return {{"md5", digest.md5}, {"sha256", digest.sha256}, {"size", digest.size}};
}

} // namespace

// Checks the local metadata first, so a wrong document fails before any request. Then the order is
// fixed: open a session, upload to the target it returns, and commit under its upload id.
void APIClient::uploadDoclingBase(const std::string& bookId, const LocalDoclingConversion& conversion,
                                  std::stop_token stop) {
    auto digest = fileUploadDigest(conversion.baseDocumentURL);
    auto metadata = json::parse(files::readFile(conversion.metadataURL));
    if (!metadata.is_object()) throw TomeletError::invalidDoclingDocument();
    auto name = metadata.find("schema_name");
    auto version = metadata.find("schema_version");
    // The tests run left to right, so neither iterator is dereferenced before it is known to point
    // at an entry.
    if (name == metadata.end() || !name->is_string() || name->get<std::string>() != kDoclingSchema ||
        version == metadata.end() || !version->is_string())
        throw TomeletError::invalidDoclingDocument();

    json::Json request = describe(digest);
    request["schemaName"] = *name;
    request["schemaVersion"] = *version;
    const std::string requestText = body(request);
    const std::string base = bookPath(bookId) + "/documents/docling/base/uploads";
    auto session = json::decode<SourceUploadSession>(std::string_view(postJSON(base, requestText, kRequestTimeout, stop)));
    uploadFile(conversion.baseDocumentURL, session.target, stop);
    // The commit repeats the text that opened the session, so both describe the same digest, and
    // it gets the download timeout instead of the ordinary request one.
    postJSON(base + "/" + encodePathSegment(session.uploadId) + "/commit", requestText, kDownloadTimeout, stop);
}

void APIClient::uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle, std::stop_token stop) {
    uploadDoclingBundle(bookId, bundle, std::nullopt, stop);
}

// Describes all five files, opens one session for them, uploads them one after another and commits
// last. A failure before the commit leaves the session uncommitted.
void APIClient::uploadDoclingBundle(const std::string& bookId, const LocalDoclingBundle& bundle,
                                    std::optional<std::string> expectedDocumentSha256, std::stop_token stop) {
    // Each name serves as the key in the request and as the key of the upload target in the reply,
    // so the two must agree. The pointers refer to the caller's bundle, which outlives the call.
    const std::array<std::pair<const char*, const fs::path*>, 5> artifacts{{
        {"base", &bundle.baseDocumentURL},
        {"enrichment", &bundle.enrichmentURL},
        {"document", &bundle.documentURL},
        {"analyticsRoot", &bundle.analyticsRootURL},
        {"analyticsPages", &bundle.analyticsPagesURL},
    }};
    json::Json described = json::Json::object();
    for (const auto& [name, file] : artifacts) described[name] = describe(fileUploadDigest(*file));
    auto pipeline = json::parse(bundle.pipeline);
    if (!pipeline.is_object() || bundle.schemaName != kDoclingSchema) throw TomeletError::invalidDoclingDocument();

    json::Json request = {{"artifacts", described},
                          {"pipeline", pipeline},
                          {"schemaName", bundle.schemaName},
                          {"schemaVersion", bundle.schemaVersion}};
    const std::string uploads = bookPath(bookId) + "/documents/docling/uploads";
    auto session = requestJSON<DoclingUploadSession>(uploads, "POST", body(request), stop);
    for (const auto& [name, file] : artifacts) {
        auto target = session.targets.find(name);
        // Targets are looked up as the loop goes, so a missing one can surface after earlier files
        // were uploaded; the commit is then never sent. Extra targets are ignored.
        if (target == session.targets.end()) throw TomeletError::invalidResponse();
        uploadFile(*file, target->second, stop);
    }

    // The import passes no digest of its own and echoes the one the service
    // proposed; a rewrite passes the digest it started from.
    auto expected = expectedDocumentSha256 ? expectedDocumentSha256 : session.expectedDocumentSha256;
    // The key is present even when neither side has a digest, as null. It joins the request only
    // now because the session's proposal was not known when the session was opened.
    request["expectedDocumentSha256"] = expected ? json::Json(*expected) : json::Json(nullptr);
    // Only the commit names the embedding, and a bundle without one leaves both keys out.
    if (bundle.chunkEmbedding) {
        request["embeddingModel"] = bundle.chunkEmbedding->model;
        request["embeddingDimension"] = bundle.chunkEmbedding->dimension;
    }
    // Only the commit is wrapped, so a 409 from opening the session stays a plain HTTP error.
    endpoint::mappingConflict([&] {
        postJSON(uploads + "/" + encodePathSegment(session.uploadId) + "/commit", body(request), kDownloadTimeout, stop);
    });
}

// The caller picks the timeout here, unlike in the other calls of this family.
BookDocumentManifest APIClient::fetchDoclingManifest(const std::string& bookId, double timeoutSeconds,
                                                     std::stop_token stop) {
    auto reply = send(bookPath(bookId) + "/documents/docling/manifest", "GET", std::nullopt, std::nullopt,
                      timeoutSeconds, stop);
    return json::decode<BookDocumentManifest>(std::string_view(reply));
}

fs::path APIClient::downloadDoclingArtifact(const std::string& bookId, DoclingArtifactKind artifact,
                                            std::stop_token stop) {
    // The artifact name comes from an enumeration, not from user text, and goes into the query
    // unencoded. Nothing here removes the downloaded file.
    return download(bookPath(bookId) + "/documents/docling/file?artifact=" + std::string(json::rawValue(artifact)),
                    kDownloadTimeout, kMaximumDocumentBytes, stop);
}

} // namespace tomelet
