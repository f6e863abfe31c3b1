// The backend client's export transfer: the stored Markdown and HTML
// renderings of a book, their manifests and their upload.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"

namespace tomelet {

namespace fs = std::filesystem;
using endpoint::body;
using endpoint::bookPath;

namespace {

// The book id is encoded by the path helper; the format's raw value is appended as it is and forms
// the path segment shared by the manifest, file and upload calls.
std::string exportPath(std::string_view bookId, BookExportFormat format) {
    return bookPath(bookId) + "/exports/" + std::string(json::rawValue(format));
}

} // namespace

// Returns the list exactly as the service gives it, without filling in formats that have no stored
// export.
std::vector<BookExportManifest> APIClient::fetchExportManifests(const std::string& bookId, std::stop_token stop) {
    return requestJSON<std::vector<BookExportManifest>>(bookPath(bookId) + "/exports", "GET", std::nullopt, stop);
}

BookExportManifest APIClient::fetchExportManifest(const std::string& bookId, BookExportFormat format,
                                                  std::stop_token stop) {
    auto reply = send(exportPath(bookId, format) + "/manifest", "GET", std::nullopt, std::nullopt, kRequestTimeout, stop);
    return json::decode<BookExportManifest>(std::string_view(reply));
}

fs::path APIClient::downloadExport(const std::string& bookId, BookExportFormat format, std::stop_token stop) {
    // Nothing here deletes the returned file, so that is left to the caller; the size cap is the
    // one used for documents.
    return download(exportPath(bookId, format) + "/file", kDownloadTimeout, kMaximumDocumentBytes, stop);
}

// Digest and pipeline check come before the first request, so a pipeline that is not a JSON object
// uploads nothing.
BookExportManifest APIClient::uploadExport(const std::string& bookId, const BookExportArtifact& artifact,
                                           std::stop_token stop) {
    auto digest = fileUploadDigest(artifact.fileURL);
    auto pipeline = json::parse(artifact.pipeline);
    if (!pipeline.is_object()) throw TomeletError::invalidBookExport();
    // One text serves both the session and the commit. It includes the digest of the document the
    // export was made from, which ties the rendering to that state of the book.
    const std::string request = body({{"md5", digest.md5},
                                      {"pipeline", pipeline},
                                      {"sha256", digest.sha256},
                                      {"size", digest.size},
                                      {"sourceDocumentSha256", artifact.sourceDocumentSha256}});
    const std::string uploads = exportPath(bookId, artifact.format) + "/uploads";
    auto session = json::decode<SourceUploadSession>(std::string_view(postJSON(uploads, request, kRequestTimeout, stop)));
    // The file must not change after its digest was taken above, since the request already
    // describes its size and hashes.
    uploadFile(artifact.fileURL, session.target, stop);
    // An export commit is quick: the service only records the manifest.
    auto reply = postJSON(uploads + "/" + encodePathSegment(session.uploadId) + "/commit", request, kRequestTimeout, stop);
    return json::decode<BookExportManifest>(std::string_view(reply));
}

} // namespace tomelet
