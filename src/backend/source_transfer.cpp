// The backend client's book creation and source PDF transfer, and the
// ingestion interface's cached source PDF.
#include "backend/api_client.h"

#include "backend/endpoint_support.h"
#include "offline/source_pdf_cache.h"
#include "platform/core/error.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tomelet {

namespace fs = std::filesystem;
using endpoint::body;
using endpoint::bookPath;

std::string APIClient::createBook(const std::string& title, const std::string& sourceName, std::stop_token stop) {
    // Every book starts as the user's own private scan, kept for personal use.
    json::Json request = {{"title", title},
                          {"language", "ja"},
                          {"metadata",
                           {{"sourceKind", "user-scanned-pdf"},
                            {"sourceName", sourceName},
                            {"visibility", "private"},
                            {"rightsBasis", "user-attested-personal-use"}}}};
    return requestJSON<CreatedBook>("/books", "POST", body(request), stop).id;
}

// Tells a file that can't be read, which throws, from one that reads but isn't a PDF, which
// returns false.
bool APIClient::hasPDFHeader(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FileError::fromErrno(errno ? errno : ENOENT, file.string(), false);
    char header[5] = {};
    in.read(header, 5);
    // A file shorter than five bytes sets only the end and fail bits, not the bad bit, so it gets
    // past this check.
    if (in.bad()) throw FileError::fromErrno(errno ? errno : EIO, file.string(), false);
    // The count is tested first: a 3-byte file gives 3 and returns false without the comparison.
    return in.gcount() == 5 && std::memcmp(header, "%PDF-", 5) == 0;
}

// Opens an upload session, sends the file to the session's target, then commits under the
// session's identifier. A step that throws ends the sequence, so a failed transfer is never
// committed.
void APIClient::uploadSource(const std::string& bookId, const fs::path& file, const std::string& filename,
                             std::stop_token stop) {
    if (!hasPDFHeader(file)) throw TomeletError::invalidPDF();
    // The size and hashes describe the file as it is now, so it must stay unchanged until
    // uploadFile has sent it.
    auto digest = fileUploadDigest(file);
    const std::string request =
        body({{"filename", filename}, {"md5", digest.md5}, {"sha256", digest.sha256}, {"size", digest.size}});
    auto session = json::decode<SourceUploadSession>(
        std::string_view(postJSON(bookPath(bookId) + "/source/uploads", request, kRequestTimeout, stop)));
    uploadFile(file, session.target, stop);
    // The commit repeats the body that opened the session. The identifier comes from the backend's
    // reply, so it is encoded to remain one path segment.
    postJSON(bookPath(bookId) + "/source/uploads/" + encodePathSegment(session.uploadId) + "/commit", request,
             kDownloadTimeout, stop);
}

fs::path APIClient::downloadSource(const std::string& bookId, std::stop_token stop) {
    return download(bookPath(bookId) + "/source", kDownloadTimeout, kMaximumSourceBytes, stop);
}

fs::path APIClient::loadSourcePDF(const std::string& bookId, std::stop_token stop) {
    // The lambda borrows bookId and stop by reference, so it may only run before this call
    // returns.
    return SourcePDFCache::shared().sourcePDF(bookId, [&] { return downloadSource(bookId, stop); });
}

} // namespace tomelet
