// HTTP requests over one shared connection cache: idle (not total) time-outs,
// only http and https, no headers beyond the caller's and what HTTP itself
// needs, bodies from memory or a file (range), responses to memory or a file,
// cancellation by stop token. Failures are URLErrors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tomelet::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Sent instead of `body` when set, read as it goes.
    std::optional<std::filesystem::path> bodyFile;
    // Only this part of bodyFile: offset and length in bytes.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> bodyFileRange;
    // The longest wait for the connection or between bytes; 0 sets no idle
    // limit (connecting still gives up after 300 s). There is no limit on the
    // whole transfer.
    double timeoutSeconds = 60;
    // A limit on the whole transfer, connecting included; 0 sets none.
    double totalTimeoutSeconds = 0;
    // With an idle limit, the slowest average speed, in bytes a second over
    // `timeoutSeconds`, that still counts as moving: a server trickling a
    // byte a second otherwise never reaches the idle limit.
    long minimumBytesPerSecond = 1;
    bool followRedirects = true;
    int maxRedirects = 10;
    // The headers or body hold a secret (an API key): a redirect is followed
    // only within the request's origin (scheme, host and port, so never from
    // https to http); any other comes back as the 3xx reply itself.
    bool carriesSecret = false;
    // A 2xx body is written here (through a temporary file beside it, so an
    // existing file is replaced only by a complete body). Other bodies stay in
    // Response::body and the file is left as it was.
    std::optional<std::filesystem::path> responseFile;
    // The largest body held in Response::body (every reply not written to
    // responseFile, and a download's non-2xx reply), checked against
    // Content-Length and while reading: a larger one fails the request with
    // URLErrorCode::dataLengthExceedsMaximum naming the limit, and nothing of
    // it is handed on. The default suits JSON replies.
    std::uint64_t maximumBodyBytes = kMaximumJSONReplyBytes;
    // The same for a 2xx body written to responseFile; the partial file is
    // removed. 0 sets no limit.
    std::uint64_t maximumFileBytes = 0;

    // Far above the largest JSON reply of the backend or a model provider.
    static constexpr std::uint64_t kMaximumJSONReplyBytes = std::uint64_t{16} << 20;
};

struct Response {
    long status = 0;
    Headers headers;  // in order, repeated names kept
    std::string body;
    std::string url;  // after redirects

    // The first value of a header, names compared without case.
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
};

// Thread-safe; one instance serves the whole program. send() blocks; throws
// URLError (cancelled when `stop` fires), or FileError for a body or
// response file that can't be read or written.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    static HttpClient& shared();

    Response send(const Request& request, std::stop_token stop = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Case-insensitive comparison of header names.
bool headerNameEquals(std::string_view a, std::string_view b);

} // namespace tomelet::http
