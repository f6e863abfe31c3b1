/*
 * Sends one HTTP request at a time per calling thread through libcurl and returns the response,
 * with its body in memory or in a file. HttpClient::Impl::send opens the files in a Transfer,
 * takes a curl handle pair from the pool, sets its options and runs the transfer until it ends or
 * is stopped. Meanwhile curl calls the Transfer's static functions, which supply the body, collect
 * the response and enforce limits and redirect rules. They report trouble by storing it in the
 * Transfer and returning an abort value, which send turns into an exception or a response
 * afterwards. Threads share the handle pool and the share object, both under locks.
 */
#include "platform/http/http_client.h"

#include "platform/core/configuration.h"
#include "platform/core/error.h"
#include "platform/core/uuid.h"
#include "platform/http/curl_library.h"
#include "platform/http/response_header_line.h"
#include "platform/http/url.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace tomelet::http {

namespace {

// Bounds only the handles kept for reuse, not the requests in flight: a ninth idle one is
// destroyed along with its connections.
constexpr std::size_t kIdleHandles = 8;

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Several curl codes fold into one error. The codes curl reports after a callback aborts arrive
// here only when no failure was stored and no stop was requested, since send checks both first.
URLErrorCode urlCodeFor(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLErrorCode::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorCode::timedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return URLErrorCode::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return URLErrorCode::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
        return URLErrorCode::clientCertificateRejected;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLErrorCode::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLErrorCode::badURL;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLErrorCode::cancelled;
    case CURLE_WEIRD_SERVER_REPLY:
        return URLErrorCode::badServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorCode::httpTooManyRedirects;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLErrorCode::cannotDecodeContentData;
    case CURLE_FILESIZE_EXCEEDED:
        return URLErrorCode::dataLengthExceedsMaximum;
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_READ_ERROR:
        return URLErrorCode::requestBodyStreamExhausted;
    case CURLE_WRITE_ERROR:
        return URLErrorCode::cannotWriteToFile;
    case CURLE_LOGIN_DENIED:
        return URLErrorCode::userAuthenticationRequired;
    case CURLE_OUT_OF_MEMORY:
        return URLErrorCode::cannotLoadFromNetwork;
    default:
        return URLErrorCode::unknown;
    }
}

// "16 MiB", "300 bytes": a limit as the error names it.
std::string byteCount(std::uint64_t bytes) {
    // Only whole multiples are shortened: 16777216 gives "16 MiB", while 1572864 (one and a half)
    // stays "1572864 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The two stay paired for life because the live connections belong to the multi handle. Copies are
// plain pointers with no clean-up of their own, so each pair must be released or destroyed exactly
// once.
struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// One request in flight: its body source, its response sink and the first
// failure of our own callbacks (rethrown after the transfer).
struct Transfer {
    // A reference, not a copy: the request must outlive the transfer, which holds because send
    // blocks until the end.
    const Request& request;
    std::stop_token stop;

    // A view into request.body, read when bodyFd is -1.
    std::string_view memoryBody;
    int bodyFd = -1;
    std::uint64_t bodyOffset = 0;
    std::uint64_t bodyLength = 0;
    // Counts from the start of the body, not of the file, and stays within 0 to bodyLength; read's
    // subtraction relies on that.
    std::uint64_t position = 0;

    int responseFd = -1;
    std::uint64_t writtenToFile = 0;
    // Not empty means a temporary file exists that the destructor must remove.
    std::filesystem::path temporaryPath;
    Response response;
    // Kept here because an exception must not unwind through curl's C code.
    std::exception_ptr failure;
    long headerStatus = 0;        // of the response whose headers are arriving
    std::string currentURL;       // the request's URL, then each redirect followed
    bool refusedRedirect = false;  // a secret-bearing request stopped at a 3xx

    Transfer(const Request& r, std::stop_token s) : request(r), stop(std::move(s)), currentURL(r.url) {}
    // Runs on every way out of send, so a failed, cancelled or non-2xx request leaves no temporary
    // file behind. The error_code overload keeps remove from throwing inside a destructor.
    ~Transfer() {
        if (bodyFd >= 0) ::close(bodyFd);
        if (responseFd >= 0) ::close(responseFd);
        if (!temporaryPath.empty()) {
            std::error_code ec;
            std::filesystem::remove(temporaryPath, ec);
        }
    }

    // Must run before send sets the curl options, which take the length from bodyLength. The
    // file's size is taken once here; read notices if the file shrinks later.
    void openBody() {
        if (!request.bodyFile) {
            memoryBody = request.body;
            bodyLength = request.body.size();
            return;
        }
        const std::string path = request.bodyFile->string();
        bodyFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (bodyFd < 0) throw FileError::fromErrno(errno, path, false);
        std::error_code ec;
        // Opening a directory read-only succeeds on Linux, so it has to be refused separately.
        if (std::filesystem::is_directory(*request.bodyFile, ec)) throw FileError::fromErrno(EISDIR, path, false);
        auto size = std::filesystem::file_size(*request.bodyFile, ec);
        if (ec) throw FileError::fromErrno(ec.value(), path, false);
        if (request.bodyFileRange) {
            auto [offset, length] = *request.bodyFileRange;
            // Written as a subtraction because offset + length could wrap around. With size 100
            // and offset 90, a length of 20 exceeds the 10 bytes left and is refused; offset 100
            // with length 0 passes.
            if (offset > size || length > size - offset) {
                throw FileError(FileErrorCode::readUnknown, path, std::make_shared<PosixError>(EINVAL, path));
            }
            bodyOffset = offset;
            bodyLength = length;
        } else {
            bodyLength = size;
        }
    }

    void openResponseFile() {
        if (!request.responseFile) return;
        const auto& target = *request.responseFile;
        // In the target's own folder, so that the final rename stays on one file system and
        // replaces the target in one step.
        temporaryPath = target.parent_path() / ("." + target.filename().string() + ".part-" + makeUUID());
        // Downloads often land in the temporary folder other users share; the
        // body may be a user's book, so only its owner may read it.
        responseFd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // errno is saved before other calls can change it. Clearing the path keeps the destructor
        // from deleting a file that O_EXCL found already there and this transfer didn't create.
        if (responseFd < 0) {
            int e = errno;
            temporaryPath.clear();
            throw FileError::fromErrno(e, target.string(), true);
        }
    }

    // Moves a 2xx body into place; any other body was kept in memory.
    void finishResponseFile() {
        // Needs response.status to be set. The file is closed before the rename because a delayed
        // write error may only show up in close, and the descriptor is dropped before the throw so
        // the destructor doesn't close it again.
        if (responseFd < 0) return;
        const std::string target = request.responseFile->string();
        int closed = ::close(responseFd);
        responseFd = -1;
        if (closed != 0) throw FileError::fromErrno(errno, target, true);
        if (response.status >= 200 && response.status < 300) {
            std::error_code ec;
            std::filesystem::rename(temporaryPath, *request.responseFile, ec);
            if (ec) throw FileError::fromErrno(ec.value(), target, true);
            // The file now belongs to the caller. If the rename failed, the path stays set and the
            // destructor removes the file.
            temporaryPath.clear();
        }
    }

    // Whether the body of the response now arriving goes to the file.
    bool bodyToFile() const { return responseFd >= 0 && headerStatus >= 200 && headerStatus < 300; }
    // Depends on the status now arriving: a 404 page is held to the memory limit even when a
    // response file was asked for. A limit of 0 means none.
    std::uint64_t bodyLimit() const { return bodyToFile() ? request.maximumFileBytes : request.maximumBodyBytes; }

    // Records the failure that ends the transfer: the body is longer than
    // its limit.
    void refuseLength() {
        failure = std::make_exception_ptr(URLError(URLErrorCode::dataLengthExceedsMaximum,
                                                   "the reply is longer than the " + byteCount(bodyLimit()) +
                                                       " allowed for it",
                                                   currentURL));
    }

    // Supplies the next piece of the request body; returning 0 tells curl that it is complete. An
    // abort for a stop stores no failure, because send recognises the stop itself.
    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        if (t->stop.stop_requested()) return CURL_READFUNC_ABORT;
        // Caps the read at the end of the range: with offset 100, length 10 and position 8, at
        // most 2 bytes are read, from file offset 108.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, t->bodyLength - t->position));
        if (want == 0) return 0;
        if (t->bodyFd < 0) {
            std::memcpy(buffer, t->memoryBody.data() + t->position, want);
            t->position += want;
            return want;
        }
        // An explicit offset means seek only has to change position. As want is above 0, a result
        // of 0 can only mean the file ended early.
        ssize_t n = ::pread(t->bodyFd, buffer, want, static_cast<off_t>(t->bodyOffset + t->position));
        if (n <= 0) {
            // A read error, or the file got shorter than it was.
            int e = n < 0 ? errno : EIO;
            t->failure = std::make_exception_ptr(FileError::fromErrno(e, t->request.bodyFile->string(), false));
            return CURL_READFUNC_ABORT;
        }
        t->position += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }

    // Curl calls this to rewind the body when it has to be sent again, for example after a
    // redirect. Only absolute positions are accepted, the very end included.
    static int seek(void* user, curl_off_t offset, int origin) {
        auto* t = static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->bodyLength) {
            return CURL_SEEKFUNC_FAIL;
        }
        t->position = static_cast<std::uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    // Any return value other than total makes curl end the transfer with a write error, so 0
    // serves as the abort here.
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t total = size * count;
        if (t->stop.stop_requested()) return 0;
        const std::uint64_t limit = t->bodyLimit();
        if (!t->bodyToFile()) {
            // The inner min keeps the room left from wrapping below zero. With a limit of 100 and
            // 90 bytes held, a block of 20 exceeds the 10 left and is refused whole.
            if (limit > 0 && total > limit - std::min<std::uint64_t>(limit, t->response.body.size())) {
                t->refuseLength();
                return 0;
            }
            t->response.body.append(data, total);
            return total;
        }
        if (limit > 0 && total > limit - std::min(limit, t->writtenToFile)) {
            t->refuseLength();
            return 0;
        }
        t->writtenToFile += total;
        std::size_t done = 0;
        // write may take only part of the block, so the loop continues from done.
        while (done < total) {
            ssize_t n = ::write(t->responseFd, data + done, total - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                t->failure =
                    std::make_exception_ptr(FileError::fromErrno(errno, t->request.responseFile->string(), true));
                return 0;
            }
            done += static_cast<std::size_t>(n);
        }
        return total;
    }

    // Curl passes one complete header line per call. A status line starts a fresh response, fields
    // collect, and the blank line at the end decides whether the transfer may go on, before any of
    // the body is accepted.
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t total = size * count;
        auto line = readResponseHeaderLine(std::string_view(data, total));
        switch (line.kind) {
        case ResponseHeaderLine::Kind::status:
            t->response.headers.clear();  // a new response (after a redirect or "100 Continue")
            t->headerStatus = line.status;
            break;
        case ResponseHeaderLine::Kind::end:
            if (!t->allowRedirect()) return 0;  // ends the transfer; the 3xx is the answer
            // Checked after the redirect rule, so a refused redirect is returned as an answer
            // rather than reported as too long.
            if (!t->declaredLengthFits()) return 0;
            break;
        case ResponseHeaderLine::Kind::field:
            t->response.headers.emplace_back(std::move(line.name), std::move(line.value));
            break;
        case ResponseHeaderLine::Kind::other:
            break;
        }
        return total;
    }

    // At the end of a response's headers: false when it is a redirect that a
    // secret-bearing request must not follow.
    bool allowRedirect() {
        const bool redirect = headerStatus == 301 || headerStatus == 302 || headerStatus == 303 ||
                              headerStatus == 307 || headerStatus == 308;
        if (!redirect || !request.followRedirects || !request.carriesSecret) return true;
        auto location = response.header("Location");
        if (!location) return true;  // nothing to follow
        // Location may be relative, so it is resolved against the URL that sent it, not against
        // the first one.
        auto next = resolveReference(currentURL, *location);
        auto from = URL::parse(request.url);
        auto to = next ? URL::parse(*next) : std::nullopt;
        // Compared with the original request, not the previous hop, so no chain of redirects can
        // carry the secret to another origin. A change from http to https on the same host is
        // refused too, as is a target that doesn't parse.
        if (!from || !to || from->scheme != to->scheme || from->host != to->host ||
            from->effectivePort() != to->effectivePort()) {
            refusedRedirect = true;
            // Set here because send returns this response without asking curl for the status.
            response.status = headerStatus;
            return false;
        }
        currentURL = *next;
        return true;
    }

    // At the end of a final response's headers: false when its
    // Content-Length is above the body's limit (the transfer ends at once).
    bool declaredLengthFits() {
        // Interim responses and redirects that are to be followed are skipped, as their bodies
        // aren't the one the caller asked for.
        if (headerStatus < 200 || (headerStatus >= 300 && headerStatus < 400 && request.followRedirects)) return true;
        const std::uint64_t limit = bodyLimit();
        auto declared = response.header("Content-Length");
        if (limit == 0 || !declared) return true;
        auto length = parseDecimalInteger(*declared);
        // This is only a shortcut: with a missing or unreadable length, write still counts the
        // real bytes. The sign is tested before the cast, which would turn -1 into a huge number.
        if (!length || *length < 0 || static_cast<std::uint64_t>(*length) <= limit) return true;
        refuseLength();
        return false;
    }

    // Lets a stop end the transfer even when no data is moving; a non-zero result makes curl
    // abort.
    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
    }
};

// Ignores case, so a caller's "content-type" also counts as set and keeps the default handling
// away.
bool hasHeader(const Request& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& h) { return headerNameEquals(h.first, name); });
}

// Curl keeps the pointer and doesn't copy the list, so this object must live until the transfer is
// over.
struct HeaderList {
    const CurlLibrary& curl;
    curl_slist* list = nullptr;
    ~HeaderList() { curl.slistFreeAll(list); }
    void add(const std::string& line) {
        // On failure slistAppend returns null and leaves the old list intact, so list is replaced
        // only after the check and the destructor can still free it.
        auto* next = curl.slistAppend(list, line.c_str());
        if (!next) throw URLError(URLErrorCode::cannotLoadFromNetwork, "out of memory");
        list = next;
    }
};

} // namespace

bool headerNameEquals(std::string_view a, std::string_view b) {
    // The sizes must match first, because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerChar(x) == lowerChar(y); });
}

// Gives the first match when a header is repeated; headerValues gives all of them in order of
// arrival.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (headerNameEquals(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> Response::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (headerNameEquals(key, name)) values.push_back(value);
    }
    return values;
}

// Connections are reused through a pool of transfer handles (each keeps its
// own live connections); host names and TLS sessions are shared by all of
// them through one share object. Nothing of curl is loaded until the first
// request: a client is made by every program that might send one.
struct HttpClient::Impl {
    std::once_flag shareOnce;
    // Null until the first request has set it up, which also tells the destructor whether curl was
    // ever loaded.
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl's own enumeration.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
    std::mutex poolMutex;
    std::vector<Handle> idle;

    ~Impl() {
        // A share (or a handle) exists only once the library was loaded.
        if (!share) return;
        // The handles go first: curl refuses to free a share that an easy handle still uses. No
        // send may be running at this point.
        for (auto& handle : idle) destroy(handle);
        CurlLibrary::get().shareCleanup(share);
    }

    // The library, and the share object made with it the first time.
    const CurlLibrary& library() {
        const auto& curl = CurlLibrary::get();
        // If this throws, the flag stays unset and the next request tries again. The object is
        // stored in share only once it is fully set up.
        std::call_once(shareOnce, [&] {
            CURLSH* made = curl.shareInit();
            if (!made) throw URLError(URLErrorCode::cannotLoadFromNetwork, "curl initialisation failed");
            curl.shareSetopt(made, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl.shareSetopt(made, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            // Curl keeps this pointer for the lock functions, so the Impl must stay at the same
            // address.
            curl.shareSetopt(made, CURLSHOPT_USERDATA, this);
            curl.shareSetopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl.shareSetopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
            share = made;
        });
        return curl;
    }

    // The access kind is ignored: shared and exclusive requests both take the mutex exclusively.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->shareLocks[static_cast<std::size_t>(data)].unlock();
    }

    // The easy handle must already be out of the multi handle. After a failed acquire either
    // pointer may be null, which curl's clean-up functions tolerate.
    static void destroy(Handle& handle) {
        const auto& curl = CurlLibrary::get();
        curl.easyCleanup(handle.easy);
        curl.multiCleanup(handle.multi);
    }

    // Takes the handle returned last, whose connections are the likeliest to be still open. With
    // none idle it makes a new pair, outside the lock, so requests never wait for each other's
    // handles.
    Handle acquire() {
        {
            std::lock_guard guard(poolMutex);
            if (!idle.empty()) {
                Handle handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        const auto& curl = CurlLibrary::get();
        Handle handle{curl.multiInit(), curl.easyInit()};
        if (!handle.multi || !handle.easy) {
            destroy(handle);
            throw URLError(URLErrorCode::cannotLoadFromNetwork, "curl initialisation failed");
        }
        return handle;
    }

    void release(Handle handle) {
        // The options still point into the finished Transfer, so they are cleared before anyone
        // else can take the handle. A reset keeps the live connections.
        CurlLibrary::get().easyReset(handle.easy);
        {
            std::lock_guard guard(poolMutex);
            if (idle.size() < kIdleHandles) {
                idle.push_back(handle);
                return;
            }
        }
        // The pool is full. Closing connections can take time, so this happens outside the lock.
        destroy(handle);
    }

    Response send(const Request& request, std::stop_token stop);
};

// The files are opened before curl is touched, so an unreadable body or an unwritable folder fails
// without any network traffic. Every local here must outlive the transfer, because curl holds
// pointers to them.
Response HttpClient::Impl::send(const Request& request, std::stop_token stop) {
    if (stop.stop_requested()) throw URLError(URLErrorCode::cancelled, {}, request.url);
    Transfer transfer(request, stop);
    transfer.openBody();
    transfer.openResponseFile();

    const CurlLibrary& curl = library();
    Handle handle = acquire();
    // Gives the handle back on every exit, exceptions included. Being declared after transfer, it
    // resets the handle before the Transfer is destroyed.
    struct Releaser {
        Impl* impl;
        Handle handle;
        ~Releaser() { impl->release(handle); }
    } releaser{this, handle};
    CURL* easy = handle.easy;

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl.easySetopt(easy, CURLOPT_URL, request.url.c_str());
    curl.easySetopt(easy, CURLOPT_SHARE, share);
    // Keeps curl from using signals for its time-outs, which would affect the other threads.
    curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // Both the request and its redirects are held to HTTP, so a redirect can't lead to a file:
    // URL, for instance.
    curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl.easySetopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    if (request.timeoutSeconds > 0) {
        // An idle time-out: connecting, then less than the minimum speed (a
        // byte a second unless set) for that long. A long transfer that keeps
        // moving is never cut.
        curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::ceil(request.timeoutSeconds * 1000)));
        // At least 1, because a limit of 0 would switch the speed check off.
        curl.easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.minimumBytesPerSecond));
        // Whole seconds only, rounded up: a time-out of 1.5 gives 1500 ms for connecting but a
        // window of 2 seconds here.
        curl.easySetopt(easy, CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, static_cast<long>(std::ceil(request.timeoutSeconds))));
    }
    if (request.totalTimeoutSeconds > 0) {
        // Bounds the whole transfer, moving or not. Rounding up matters: 0.4 ms becomes 1, while 0
        // would mean no limit to curl.
        curl.easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(request.totalTimeoutSeconds * 1000)));
    }
    // Curl calls the progress function only when this is 0.
    curl.easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl.easySetopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl.easySetopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl.easySetopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl.easySetopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl.easySetopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl.easySetopt(easy, CURLOPT_READFUNCTION, &Transfer::read);
    curl.easySetopt(easy, CURLOPT_READDATA, &transfer);
    curl.easySetopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::seek);
    curl.easySetopt(easy, CURLOPT_SEEKDATA, &transfer);

    const bool hasBody = request.bodyFile.has_value() || !request.body.empty();
    const auto length = static_cast<curl_off_t>(transfer.bodyLength);
    HeaderList headers{curl};
    if (request.method == "HEAD") {
        curl.easySetopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl.easySetopt(easy, CURLOPT_POST, 1L);
        // With a size but no data pointer set, curl fetches the body through Transfer::read. An
        // empty body is sent with length 0.
        curl.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        // A name with nothing after the colon removes the form content type curl would otherwise
        // add.
        if (!hasHeader(request, "Content-Type")) headers.add("Content-Type:");
    } else if (request.method == "PUT") {
        curl.easySetopt(easy, CURLOPT_UPLOAD, 1L);
        curl.easySetopt(easy, CURLOPT_INFILESIZE_LARGE, length);
    } else if (request.method != "GET" || hasBody) {
        // Sets the method name, which UPLOAD alone would make PUT. A GET with a body takes this
        // path too.
        curl.easySetopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (hasBody) {
            curl.easySetopt(easy, CURLOPT_UPLOAD, 1L);
            curl.easySetopt(easy, CURLOPT_INFILESIZE_LARGE, length);
        }
    }
    for (const auto& [name, value] : request.headers) {
        // In curl's syntax "X-Note;" sends the header with an empty value, whereas "X-Note:" would
        // remove it.
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Headers curl would add on its own are switched off.
    if (!hasHeader(request, "Accept")) headers.add("Accept:");
    // Otherwise curl may hold back a larger body while it waits for a "100 Continue".
    if (!hasHeader(request, "Expect")) headers.add("Expect:");
    curl.easySetopt(easy, CURLOPT_HTTPHEADER, headers.list);

    CURLM* multi = handle.multi;
    curl.multiAddHandle(multi, easy);
    CURLcode result = CURLE_OK;
    bool stopped = false;
    {
        // Runs on the thread that asks for the stop; multiWakeup is made to be called from another
        // thread. Leaving this block waits for a running callback, so none can touch the multi
        // handle after it goes back to the pool.
        std::stop_callback wake(stop, [&curl, multi] { curl.multiWakeup(multi); });
        int running = 1;
        for (;;) {
            CURLMcode code = curl.multiPerform(multi, &running);
            if (code != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            // Tested before the stop, so a transfer that has just completed still returns its
            // response.
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl.multiInfoRead(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                }
                break;
            }
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            // Returns early on socket activity or a wake-up. A wake-up sent just before the call
            // isn't lost: it makes this poll return at once.
            curl.multiPoll(multi, nullptr, 0, 1000, nullptr);
        }
    }
    // The easy handle must leave the multi handle before it is reset or freed; the connection
    // stays behind for reuse.
    curl.multiRemoveHandle(multi, easy);

    // The order of these checks matters. A stop shows up in curl as a callback or write error, so
    // it is tested first; then comes our own stored failure, which says more than curl's generic
    // code.
    if (stopped || (result != CURLE_OK && stop.stop_requested())) {
        throw URLError(URLErrorCode::cancelled, {}, request.url);
    }
    if (transfer.failure) std::rethrow_exception(transfer.failure);
    // Curl reports an error here because header cut the transfer short, but to the caller this is
    // an ordinary 3xx response without a body.
    if (transfer.refusedRedirect) {
        transfer.response.url = transfer.currentURL;
        return std::move(transfer.response);
    }
    if (result != CURLE_OK) {
        // The buffer was zeroed, so a non-zero first byte means curl wrote a specific message;
        // otherwise its general text is used.
        std::string detail = errorBuffer[0] ? errorBuffer : curl.easyStrerror(result);
        throw URLError(urlCodeFor(result), detail, request.url);
    }
    curl.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    char* effective = nullptr;
    curl.easyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the curl handle, so it is copied before the releaser resets that
    // handle.
    transfer.response.url = effective ? effective : request.url;
    // Comes after the status is known, which decides whether the file is kept.
    transfer.finishResponseFile();
    return std::move(transfer.response);
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

// Made on the first call, and the static's initialisation is thread-safe. Callers that use it
// share one pool of connections.
HttpClient& HttpClient::shared() {
    // Never destroyed: detached work may still send while the program exits.
    static HttpClient* client = new HttpClient;
    return *client;
}

// Blocks until the response is complete. Several threads may call it on one client, as each call
// has its own Transfer and curl handle.
Response HttpClient::send(const Request& request, std::stop_token stop) { return impl_->send(request, stop); }

} // namespace tomelet::http
