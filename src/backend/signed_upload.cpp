// The upload engine of APIClient: file digests, single-request uploads and
// resumable uploads in 8 MiB chunks with status queries and back-off.
#include "backend/api_client.h"

#include "diagnostics/redaction.h"
#include "model/tomelet_error.h"
#include "platform/core/configuration.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/crypto/digest.h"
#include "platform/http/url.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

// A file opened for reading, closed on every way out (a failed close is ignored).
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // A throwing constructor never runs the destructor, so close is not called with -1.
        if (fd_ < 0) throw FileError::fromErrno(errno, path_.string(), false);
    }
    ~ReadOnlyFile() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Reads up to `size` bytes at `offset` (fewer only at the end of the file).
    std::size_t readAt(char* buffer, std::size_t size, std::int64_t offset) const {
        std::size_t done = 0;
        while (done < size) {
            // pread takes an explicit offset and leaves the file position alone, so reads can
            // start anywhere and the method can be const.
            ssize_t n = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                // A signal interrupted the call before it read anything; the same range is asked
                // for again.
                if (errno == EINTR) continue;
                throw FileError::fromErrno(errno, path_.string(), false);
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    fs::path path_;
    int fd_;
};

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The body comes from outside, so it goes through redaction before it becomes part of an error.
TomeletError httpError(long status, std::string_view body) { return TomeletError::http(status, redactOutsideText(body)); }

// The target's own headers choose the upload path: the presence of this header is enough, whatever
// its value.
bool isResumable(const DirectUploadTarget& target) {
    return std::any_of(target.headers.begin(), target.headers.end(),
                       [](const auto& header) { return http::headerNameEquals(header.first, "x-goog-resumable"); });
}

http::Headers headersOf(const DirectUploadTarget& target) {
    return http::Headers(target.headers.begin(), target.headers.end());
}

// Parsing serves only as a check for http or https; the text is returned unchanged, not rebuilt
// from the parsed parts.
std::string parsedURL(const std::string& text) {
    auto url = http::URL::parse(text);
    if (!url || (url->scheme != "http" && url->scheme != "https")) throw TomeletError::invalidResponse();
    return text;
}

} // namespace

// Takes the last non-empty piece between hyphens as the last stored byte and adds one.
// "bytes=0-8388607" splits into "bytes=0" and "8388607", giving 8388608. No header, or a last
// piece that is not a number, gives nullopt.
std::optional<std::int64_t> nextUploadOffset(const http::Response& response) {
    auto range = response.header("Range");
    if (!range) return std::nullopt;
    std::string_view value = *range;
    std::string_view last;
    std::size_t start = 0;
    // After the final piece start becomes size + 1, which ends the loop.
    while (start <= value.size()) {
        auto end = value.find('-', start);
        if (end == std::string_view::npos) end = value.size();
        if (end > start) last = value.substr(start, end - start);
        start = end + 1;
    }
    if (last.empty()) return std::nullopt;
    auto number = parseDecimalInteger(last);
    // Adding one to the largest value would overflow, so it is refused.
    if (!number || *number == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    return *number + 1;
}

// Feeds both hashes in one pass, a block at a time, so memory use doesn't grow with the file. The
// size is the count of bytes actually hashed. SHA-256 is returned as hex, MD5 as base64.
FileUploadDigest APIClient::fileUploadDigest(const fs::path& file) {
    ReadOnlyFile input(file);
    crypto::Digest sha256(crypto::Algorithm::sha256);
    crypto::Digest md5(crypto::Algorithm::md5);
    std::string block(static_cast<std::size_t>(kDigestBlock), '\0');
    std::int64_t size = 0;
    for (;;) {
        std::size_t n = input.readAt(block.data(), block.size(), size);
        if (n == 0) break;
        sha256.update(block.data(), n);
        md5.update(block.data(), n);
        size += static_cast<std::int64_t>(n);
    }
    // An empty file is refused here, which also means uploadResumable starts with a total of at
    // least 1.
    if (size < 1) throw TomeletError::invalidResponse();
    return FileUploadDigest{size, crypto::hexString(sha256.finish()), crypto::base64(md5.finish())};
}

void APIClient::uploadFile(const fs::path& file, const DirectUploadTarget& target, std::stop_token stop) const {
    if (isResumable(target)) {
        uploadResumable(file, target, stop);
        return;
    }
    http::Request request;
    request.url = parsedURL(target.url);
    request.method = target.method;
    request.headers = headersOf(target);
    // The request gets the path, so this method doesn't load the file.
    request.bodyFile = file;
    request.timeoutSeconds = kSingleUploadTimeout;
    request.minimumBytesPerSecond = kMinimumTransferBytesPerSecond;
    // A redirect therefore comes back as a status outside 2xx and is reported as an error.
    request.followRedirects = false;
    auto response = http_.send(request, stop);
    if (!isSuccess(response.status)) throw httpError(response.status, response.body);
}

// Asks how much of the upload is stored by sending an empty PUT whose range is "*". Success means
// it is complete, so the total is returned; 308 means unfinished, and without a usable Range the
// upload restarts at 0.
std::int64_t APIClient::resumableUploadOffset(const std::string& sessionURL, std::int64_t totalSize,
                                              std::stop_token stop) const {
    http::Request request;
    request.url = sessionURL;
    request.method = "PUT";
    request.headers = {{"Content-Range", "bytes */" + std::to_string(totalSize)}, {"Content-Length", "0"}};
    request.timeoutSeconds = kStatusQueryTimeout;
    request.totalTimeoutSeconds = deadlineFor(kStatusQueryTimeout);
    // 308 is also an HTTP redirect status; here it must reach the code below as a reply.
    request.followRedirects = false;
    auto response = http_.send(request, stop);
    if (isSuccess(response.status)) return totalSize;
    if (response.status == 308) return nextUploadOffset(response).value_or(0);
    throw httpError(response.status, response.body);
}

void APIClient::sleepAfterFailure(int failedAttempts, std::stop_token stop) const {
    // Waits 2, 4, 8 and 16 seconds, then 30 from the fifth failure on. The inner min bounds the
    // shift, so a large count can't overflow it.
    int seconds = std::min(1 << std::min(failedAttempts, 5), 30);
    // A sleep that reports false is treated as a cancellation.
    if (!sleep_(std::chrono::seconds(seconds), stop)) throw CancellationError();
}

// Opens a session, then sends chunks to the session's URL until the service reports success or the
// stored offset reaches the total. After a failed attempt it backs off, asks for the stored offset
// and resumes there.
void APIClient::uploadResumable(const fs::path& file, const DirectUploadTarget& target, std::stop_token stop) const {
    std::string startURL = parsedURL(target.url);
    const std::int64_t total = fileUploadDigest(file).size;

    http::Request start;
    start.url = startURL;
    start.method = target.method;
    start.headers = headersOf(target);
    start.headers.emplace_back("X-Upload-Content-Length", std::to_string(total));
    start.timeoutSeconds = kResumableStartTimeout;
    start.totalTimeoutSeconds = deadlineFor(kResumableStartTimeout);
    start.followRedirects = false;
    auto started = http_.send(start, stop);
    auto location = started.header("Location");
    // A 2xx reply without a usable Location fails too, since there is nowhere to send the chunks.
    if (!isSuccess(started.status) || !location || !http::URL::parse(*location)) throw httpError(started.status, started.body);
    const std::string sessionURL = *location;

    ReadOnlyFile input(file);
    std::string chunk;
    std::int64_t offset = 0;
    int failedAttempts = 0;
    for (;;) {
        if (stop.stop_requested()) throw CancellationError();
        // For 20971520 bytes the chunks are 8388608, 8388608 and 4194304 long; the last goes out
        // as "bytes 16777216-20971519/20971520".
        std::int64_t wanted = std::min(total - offset, kResumableChunk);
        chunk.resize(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 0)));
        std::size_t n = wanted > 0 ? input.readAt(chunk.data(), chunk.size(), offset) : 0;
        // The total was fixed earlier, so reading nothing before reaching it means the file has
        // shrunk.
        if (n == 0) throw TomeletError::invalidResponse();
        chunk.resize(n);
        std::int64_t lastByte = offset + static_cast<std::int64_t>(n) - 1;

        http::Request put;
        put.url = sessionURL;
        put.method = "PUT";
        put.headers = {{"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(lastByte) + "/" +
                                             std::to_string(total)},
                       {"Content-Length", std::to_string(n)}};
        put.body = std::move(chunk);  // one chunk in memory at a time
        put.timeoutSeconds = kChunkTimeout;
        put.minimumBytesPerSecond = kMinimumTransferBytesPerSecond;
        put.followRedirects = false;

        std::shared_ptr<const Error> failure;
        try {
            auto response = http_.send(put, stop);
            // Takes the buffer back for reuse. If send throws, chunk stays moved-from, which is
            // fine because the resize at the top of the loop sets its length again.
            chunk = std::move(put.body);
            if (isSuccess(response.status)) return;
            if (response.status == 308) {
                std::int64_t next = nextUploadOffset(response).value_or(lastByte + 1);
                if (next > offset) {
                    // The service may have kept less than was sent; the next chunk starts where it
                    // stopped, not where this one ended.
                    offset = next;
                    // Progress clears the count, so the limit applies to failures without such a
                    // reply in between.
                    failedAttempts = 0;
                    if (offset >= total) return;
                    continue;
                }
                // A 308 whose stored range did not grow is no progress: taken
                // as success it would resend the same chunk at once, for ever.
            }
            // Every other status, server errors included, is a failed attempt:
            // a storage service that keeps failing ends the upload after the
            // last back-off instead of being asked forever.
            failure = httpError(response.status, response.body).clone();
        } catch (const Error& e) {
            if (isCancellation(e)) throw;
            // The clone outlives the handler and keeps its concrete type, so rethrow raises the
            // original kind of error.
            failure = e.clone();
        }
        if (stop.stop_requested()) failure->rethrow();
        // Exactly kMaximumFailedAttempts failures are followed by a back-off; the next one is
        // thrown.
        if (++failedAttempts > kMaximumFailedAttempts) failure->rethrow();
        sleepAfterFailure(failedAttempts, stop);
        // A failed attempt may still have stored some bytes, or all of them, so the offset is
        // asked for, not assumed.
        offset = resumableUploadOffset(sessionURL, total, stop);
        if (offset >= total) return;
    }
}

std::string APIClient::figureImageObjectKey(std::string_view bookID, std::string_view figureID, std::string_view sha256) {
    // The figure id enters as the first 32 of its 64 SHA-256 hex digits, so that part has a fixed
    // length and plain characters whatever the id holds. The book id and the image hash are
    // inserted as given.
    return "books/" + std::string(bookID) + "/figures/" + crypto::sha256Hex(figureID).substr(0, 32) + "/" +
           std::string(sha256) + ".webp";
}

} // namespace tomelet
