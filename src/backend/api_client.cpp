/*
 * Turns a backend path into an HTTP request, sends it and hands back either the reply text or a
 * downloaded file. Both routes first resolve the path against the base URL, then attach the user's
 * token, then perform the request, and both turn a status outside 200 to 299 into an exception.
 * The base URL, transport, token source and sleeper are settled at construction, each with a
 * default when the caller gives none.
 */
#include "backend/api_client.h"

#include "backend/authentication.h"
#include "diagnostics/redaction.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/http/url.h"

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLocalDevelopmentBaseURL = "http://127.0.0.1:3000";

bool isHTTPURL(const std::optional<http::URL>& url) {
    return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

[[noreturn]] void throwHTTP(long status, std::string_view body) {
    // What the server wrote reaches messages and logs: never a credential it echoes.
    throw TomeletError::http(status, redactOutsideText(body));
}

} // namespace

std::string APIClient::baseURLFrom(const Configuration& configuration) {
    auto text = configuration.string(ConfigKey{"TOMELET_API_URL", "TomeletAPIURL"});
    // An unusable configured address falls back to the local development
    // backend rather than leaving every request without a destination.
    if (text && isHTTPURL(http::URL::parse(*text))) return *text;
    return kLocalDevelopmentBaseURL;
}

// The configuration is read on the first call only; a later change to it does not move the address
// within the same process.
const std::string& APIClient::defaultBaseURL() {
    static const std::string value = baseURLFrom(Configuration::standard());
    return value;
}

APIClient& APIClient::shared() {
    static APIClient client;
    return client;
}

APIClient::APIClient(std::optional<std::string> baseURL) : APIClient(std::move(baseURL), Dependencies{nullptr, {}, {}}) {}

// An address passed in is taken as it stands, without the check and fallback of baseURLFrom; one
// that can't be resolved shows up as invalidResponse when a request is made.
APIClient::APIClient(std::optional<std::string> baseURL, Dependencies dependencies)
    : baseURL_(baseURL ? std::move(*baseURL) : defaultBaseURL()),
      http_(dependencies.http ? *dependencies.http : http::HttpClient::shared()),
      idToken_(dependencies.idToken ? std::move(dependencies.idToken)
                                    : TokenProvider([](std::stop_token stop) { return currentIDToken(stop); })),
      sleep_(dependencies.sleep ? std::move(dependencies.sleep) : Sleeper([](Duration d, std::stop_token stop) {
          return Clock::shared()->sleepFor(d, stop);
      })) {}

std::string APIClient::resolve(std::string_view path) const {
    auto resolved = http::resolveReference(baseURL_, path);
    if (!resolved || !http::URL::parse(*resolved)) throw TomeletError::invalidResponse();
    return *resolved;
}

// The user's token goes only to the backend's own scheme, host and port: a
// path that is an absolute URL elsewhere is sent without it.
void APIClient::attachToken(http::Request& request, std::stop_token stop) const {
    auto base = http::URL::parse(baseURL_);
    auto target = http::URL::parse(request.url);
    bool sameOrigin = base && target && base->scheme == target->scheme && base->host == target->host &&
                      base->effectivePort() == target->effectivePort();
    // The provider is asked whatever the target, so an exception from it ends the request before
    // anything is sent. Having no token is not an error: the request goes out without the header.
    auto token = idToken_(stop);
    if (token && sameOrigin) request.headers.emplace_back("Authorization", "Bearer " + *token);
}

http::Response APIClient::perform(http::Request request, std::stop_token stop) const {
    return http_.send(request, stop);
}

std::string APIClient::send(std::string_view path, std::string_view method, std::optional<std::string> contentType,
                            std::optional<std::string> body, double timeoutSeconds, std::stop_token stop,
                            bool bodyCarriesSecret, std::uint64_t maximumReplyBytes, double totalTimeoutSeconds) const {
    http::Request request;
    request.maximumBodyBytes = maximumReplyBytes;
    request.url = resolve(path);
    request.method = std::string(method);
    request.timeoutSeconds = timeoutSeconds;
    // A positive total limit from the caller wins; zero or less means the limit is derived from
    // timeoutSeconds.
    request.totalTimeoutSeconds = totalTimeoutSeconds > 0 ? totalTimeoutSeconds : deadlineFor(timeoutSeconds);
    request.carriesSecret = bodyCarriesSecret;
    if (contentType) request.headers.emplace_back("Content-Type", *contentType);
    if (body) request.body = std::move(*body);
    // Needs request.url already resolved, since the origin check reads it.
    attachToken(request, stop);
    auto response = perform(std::move(request), stop);
    if (!isSuccess(response.status)) throwHTTP(response.status, response.body);
    // The move is needed because a member of a local is not moved implicitly; without it the whole
    // reply would be copied.
    return std::move(response.body);
}

fs::path APIClient::download(std::string_view path, double timeoutSeconds, std::uint64_t maximumBytes,
                             std::stop_token stop) const {
    http::Request request;
    request.maximumFileBytes = maximumBytes;
    request.url = resolve(path);
    request.method = "GET";
    request.timeoutSeconds = timeoutSeconds;
    // No total time limit is set here, unlike in send: a minimum transfer rate is given instead,
    // so the time allowed can grow with the file.
    request.minimumBytesPerSecond = kMinimumTransferBytesPerSecond;
    attachToken(request, stop);
    // The fresh UUID keeps simultaneous downloads apart. On success the file is the caller's to
    // remove; on failure it is removed here.
    fs::path file = fs::temp_directory_path() / ("tomelet-download-" + makeUUID());
    request.responseFile = file;
    http::Response response;
    try {
        response = perform(std::move(request), stop);
    } catch (...) {
        files::removeQuietly(file);
        throw;
    }
    if (!isSuccess(response.status)) {
        files::removeQuietly(file);
        // Does not return, so the file has to be removed first.
        throwHTTP(response.status, response.body);
    }
    if (!fs::exists(file)) {
        // A 2xx reply without a body still hands the caller a file.
        files::writeFileAtomically(file, "", fs::perms(0600));
    }
    return file;
}

} // namespace tomelet
