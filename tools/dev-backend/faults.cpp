/*
 * Lets tests make the server misbehave in a controlled way and look at what it received. Faults
 * are parsed from JSON and kept in the order they were added; each request is compared against
 * them, and the first that is due is handed out as a copy while its counters go down. Two further
 * functions reshape a finished response, by cutting the connection or by slowing the body down.
 * Injector and log each guard their list with their own mutex, so request threads and test
 * controls can use them at once.
 */
#include "faults.h"

#include "codec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

namespace devbackend {

// Absent fields take their defaults, so an empty object is a fault that hits the next request,
// whatever it is. A field of the wrong type makes the JSON library throw.
Fault Fault::fromJSON(const nlohmann::json& j) {
    Fault f;
    f.method = j.value("method", "");
    f.path = j.value("path", "");
    f.pathPrefix = j.value("pathPrefix", "");
    f.pathSuffix = j.value("pathSuffix", "");
    if (j.contains("header")) {
        f.headerName = j["header"].value("name", "");
        f.headerPrefix = j["header"].value("prefix", "");
    }
    f.count = j.value("count", 1);
    f.skip = j.value("skip", 0);
    if (j.contains("status")) f.status = j["status"].get<int>();
    f.afterHandler = j.value("afterHandler", false);
    f.body = j.value("body", "");
    // Bodies that aren't UTF-8 text come base64-encoded.
    if (j.contains("bodyBase64")) decodeBase64(j["bodyBase64"].get<std::string>(), f.body);
    if (j.contains("headers")) f.headers = j["headers"].get<std::map<std::string, std::string>>();
    f.delayMilliseconds = j.value("delayMilliseconds", 0);
    if (j.contains("cutAfterBytes")) f.cutAfterBytes = j["cutAfterBytes"].get<long long>();
    f.trickleMilliseconds = j.value("trickleMilliseconds", 0);
    return f;
}

// The conditions are joined by "and", and empty ones are skipped; a fault with none set matches
// every request.
bool Fault::matches(const std::string& m, const std::string& rawPath, const httplib::Request& request) const {
    if (!method.empty() && method != m) return false;
    if (!path.empty() && path != rawPath) return false;
    // rfind with position 0 can only match at the start, which makes it a prefix test.
    if (!pathPrefix.empty() && rawPath.rfind(pathPrefix, 0) != 0) return false;
    // The length is compared first because the subtraction would wrap round for a path shorter
    // than the suffix, such as "/a" against ".json".
    if (!pathSuffix.empty() &&
        (rawPath.size() < pathSuffix.size() || rawPath.compare(rawPath.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) != 0))
        return false;
    if (!headerName.empty()) {
        if (!request.has_header(headerName.c_str())) return false;
        // An empty headerPrefix matches any value, so the header only has to be present.
        if (request.get_header_value(headerName.c_str()).rfind(headerPrefix, 0) != 0) return false;
    }
    return true;
}

void FaultInjector::add(Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

void FaultInjector::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// With skip 2 and count 1, the first two matching requests pass, the third gets the fault, and the
// fault is then removed.
std::optional<Fault> FaultInjector::take(const std::string& method, const std::string& rawPath,
                                         const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->matches(method, rawPath, request)) continue;
        if (it->skip > 0) {
            // The search goes on after a skip, so a later fault in the list can still take this
            // same request.
            --it->skip;
            continue;
        }
        // Copied before the erase destroys the element. A count of 0 or less still applies once,
        // because it is only tested after this use.
        Fault found = *it;
        if (--it->count <= 0) faults_.erase(it);
        return found;
    }
    return std::nullopt;
}

void RequestLog::append(nlohmann::json entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// Returns a copy as a JSON array, so the caller can read it without the lock while requests keep
// arriving.
nlohmann::json RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return nlohmann::json(entries_);
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

namespace {

// The socket of the connection a request came on: the one whose local and
// peer ports are the request's (httplib doesn't hand it to handlers).
int connectionSocket(const httplib::Request& request) {
    // With an error code the iterator doesn't throw; if the directory can't be read, the loop has
    // no entries and the result is -1.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // Descriptors that aren't sockets fail the first call and listening sockets the second, so
        // only connected sockets get as far as the port comparison.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        auto port = [](const sockaddr_storage& a) {
            if (a.ss_family == AF_INET) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
            if (a.ss_family == AF_INET6) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
            return -1;
        };
        if (port(local) == request.local_port && port(peer) == request.remote_port) return fd;
    }
    return -1;
}

} // namespace

void cutResponseAfter(httplib::Response& response, const httplib::Request& request, long long bytes) {
    if (bytes <= 0) {
        // Not even the status line: the client can't tell whether the
        // request was carried out. httplib's own write then fails and it
        // closes the connection.
        int fd = connectionSocket(request);
        // shutdown ends the traffic but leaves the descriptor open for httplib to close. Closing
        // it here would free its number for reuse while httplib still holds it.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        return;
    }
    // httplib calls the provider after this function has returned, so the body moves into shared
    // storage that the lambda keeps alive.
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    std::string type = response.get_header_value("Content-Type");
    if (type.empty()) type = "application/octet-stream";
    // At least one byte more is announced than is sent, so the reply is cut
    // short however long its body is.
    const auto sent = std::min(static_cast<std::size_t>(bytes), body->size());
    // For bytes = 10, a body of 100 sends 10 and announces 100, while a body of 4 sends 4 and
    // announces 11.
    const auto announced = std::max(body->size(), static_cast<std::size_t>(bytes) + 1);
    response.set_content_provider(announced, type,
                                  [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // Everything meant to go out has gone; returning false makes
                                      // httplib give up on the rest of the announced length.
                                      if (offset >= sent) return false;
                                      sink.write(body->data() + offset, std::min(length, sent - offset));
                                      return true;
                                  });
}

void trickleResponse(httplib::Response& response, int milliseconds) {
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    std::string type = response.get_header_value("Content-Type");
    if (type.empty()) type = "application/octet-stream";
    response.set_content_provider(body->size(), type,
                                  [body, milliseconds](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                                      return sink.write(body->data() + offset, 1);
                                  });
}

} // namespace devbackend
