#include "loopback_server.h"

#include "listen_queue.h"
#include "platform/core/error.h"
#include "platform/core/worker_pool.h"

#include <strings.h>

namespace tomelet::testing {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return std::nullopt;
}

// Idle keep-alive connections hold a server thread, and stopping waits for
// them: a short keep-alive keeps the end of each test quick.
LoopbackServer::LoopbackServer() { server_.set_keep_alive_timeout(1); }

LoopbackServer::~LoopbackServer() {
    stopping_.request_stop();
    if (port_ > 0) {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
}

LoopbackServer& LoopbackServer::on(const std::string& method, const std::string& pattern, Handler handler) {
    auto routed = [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        record(request);
        handler(request, response);
    };
    if (method == "GET") {
        server_.Get(pattern, routed);
    } else if (method == "POST") {
        server_.Post(pattern, routed);
    } else if (method == "PUT") {
        server_.Put(pattern, routed);
    } else if (method == "PATCH") {
        server_.Patch(pattern, routed);
    } else if (method == "DELETE") {
        server_.Delete(pattern, routed);
    } else {
        throw ForeignError("LoopbackServer", "no routes for " + method);
    }
    return *this;
}

void LoopbackServer::record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    recorded.body = request.body;
    for (const auto& [name, value] : request.headers) {
        // The server library adds the peer's address as pseudo headers.
        if (name == "REMOTE_ADDR" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        if (name == "REMOTE_PORT") {
            recorded.remotePort = std::stoi(value);
            continue;
        }
        recorded.headers.emplace_back(name, value);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(recorded));
}

void LoopbackServer::start() {
    if (port_ > 0) return;
    // Replies go out in two writes: don't let the second wait for an ack.
    server_.set_tcp_nodelay(true);
    port_ = loopback::bindWithListenQueue(server_, "127.0.0.1", 0);
    if (port_ <= 0) throw ForeignError("LoopbackServer", "cannot bind 127.0.0.1");
    thread_ = spawnThread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the server runs, so a server stopped at
    // once would never end: start() returns only once it runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The server library fills a table of its own (the request methods it
    // takes) on the first request any server of the process reads, behind a
    // check the thread sanitizer can't see: two first requests at once read
    // it unordered. One request no route takes, answered before start()
    // returns, fills it first (its reply orders it before what follows).
    httplib::Client(baseURL()).Options("/");
}

int LoopbackServer::port() {
    start();
    return port_;
}

std::string LoopbackServer::baseURL() { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool LoopbackServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    auto token = stopping_.get_token();
    stopped_.wait_for(lock, token, duration, [] { return false; });
    return !token.stop_requested();
}

} // namespace tomelet::testing
