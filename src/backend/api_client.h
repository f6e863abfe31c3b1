// APIClient: the one client of the backend REST service. Its request core
// resolves paths against the base URL, attaches a fresh ID token to requests
// for the backend's own origin and turns replies into bytes, records or files;
// its upload engine sends files to signed storage targets.
//
// Thread-safe: nothing changes after construction, so concurrent callers'
// requests are in flight together. Every call blocks its caller; cancellation
// comes through the stop token.
#pragma once

#include "backend/upload_records.h"
#include "model/json_codec.h"
#include "platform/core/clock.h"
#include "platform/core/configuration.h"
#include "platform/http/http_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tomelet {

class APIClient {
public:
    // The signed-in user's ID token for a request, or nothing when sign-in is disabled.
    using TokenProvider = std::function<std::optional<std::string>(std::stop_token)>;
    // Waits the given time; false when the stop token fired first.
    using Sleeper = std::function<bool(Duration, std::stop_token)>;

    // What the client talks through; empty members take the process's own.
    struct Dependencies {
        http::HttpClient* http;  // the shared client when null
        TokenProvider idToken;   // currentIDToken when empty
        Sleeper sleep;           // the shared clock when empty
    };

    static constexpr double kRequestTimeout = 180;
    static constexpr double kDownloadTimeout = 600;

    // TOMELET_API_URL (untrimmed, even empty), else Info.json TomeletAPIURL,
    // else http://127.0.0.1:3000; a text that isn't an absolute http(s) URL
    // gives the default. Read once per process.
    static const std::string& defaultBaseURL();
    static std::string baseURLFrom(const Configuration& configuration);
    static APIClient& shared();

    explicit APIClient(std::optional<std::string> baseURL = std::nullopt);
    APIClient(std::optional<std::string> baseURL, Dependencies dependencies);

    const std::string& baseURL() const { return baseURL_; }

    // The URL `path` names (RFC 3986 resolution against the base URL); throws
    // TomeletError::invalidResponse when none can be formed.
    std::string resolve(std::string_view path) const;

    // The reply body of a request (empty for 204). Throws TomeletError::http
    // for a status outside 200-299, the token provider's error, or the
    // transport's error.
    std::string send(std::string_view path, std::string_view method, std::optional<std::string> contentType,
                     std::optional<std::string> body, double timeoutSeconds, std::stop_token stop = {}) const;

    // send() with Content-Type "application/json" exactly when a body is
    // given and 180 s, the reply decoded as T.
    template <class T>
    T requestJSON(std::string_view path, std::string_view method, std::optional<std::string> body = std::nullopt,
                  std::stop_token stop = {}) const {
        std::optional<std::string> contentType;
        if (body) contentType = "application/json";
        return json::decode<T>(std::string_view(send(path, method, contentType, std::move(body), kRequestTimeout, stop)));
    }

    // A GET whose reply is saved to a new temporary file ("tomelet-download-…"),
    // which the caller owns. On any failure no file is left behind.
    std::filesystem::path download(std::string_view path, double timeoutSeconds, std::stop_token stop = {}) const;

    // ---- signed uploads

    static constexpr std::int64_t kDigestBlock = 4 * 1024 * 1024;
    static constexpr std::int64_t kResumableChunk = 8 * 1024 * 1024;
    static constexpr double kSingleUploadTimeout = 3600;
    static constexpr double kResumableStartTimeout = 180;
    static constexpr double kChunkTimeout = 600;
    static constexpr double kStatusQueryTimeout = 180;
    static constexpr int kMaximumFailedAttempts = 8;

    // Size, SHA-256 (hex) and MD5 (base64) of a file, read in 4 MiB blocks.
    // Throws FileError, or TomeletError::invalidResponse for an empty file.
    static FileUploadDigest fileUploadDigest(const std::filesystem::path& file);
    // Sends a file to a target: resumable when the target carries an
    // "x-goog-resumable" header (any case, any value), else in one request.
    void uploadFile(const std::filesystem::path& file, const DirectUploadTarget& target, std::stop_token stop = {}) const;
    void uploadResumable(const std::filesystem::path& file, const DirectUploadTarget& target, std::stop_token stop = {}) const;
    // Where a resumable upload stands: the total size once complete, else the
    // offset to continue at (0 when nothing is stored).
    std::int64_t resumableUploadOffset(const std::string& sessionURL, std::int64_t totalSize, std::stop_token stop = {}) const;
    // "books/<book>/figures/<first 32 hex of SHA-256(figure)>/<sha256>.webp".
    static std::string figureImageObjectKey(std::string_view bookID, std::string_view figureID, std::string_view sha256);

private:
    http::Response perform(http::Request request, std::stop_token stop) const;
    void attachToken(http::Request& request, std::stop_token stop) const;
    void sleepAfterFailure(int failedAttempts, std::stop_token stop) const;

    std::string baseURL_;
    http::HttpClient& http_;
    TokenProvider idToken_;
    Sleeper sleep_;
};

// The offset after the "Range" header of a reply ("bytes=0-41" gives 42), or
// nothing when the header is absent or its last number can't be read.
std::optional<std::int64_t> nextUploadOffset(const http::Response& response);

} // namespace tomelet
