// A real HTTP server on 127.0.0.1 (a port of its own) for tests: routes set by
// the test, every routed request recorded for assertions.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tomelet::testing {

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    std::string target;  // as sent, with the query
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;  // empty for routes reading their content themselves
    int remotePort = 0;  // tells connections apart

    std::optional<std::string> header(const std::string& name) const;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackServer();
    // Stops listening, wakes handlers waiting in pause() and joins.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Adds a route ("GET", "POST", "PUT", "PATCH", "DELETE"; GET serves HEAD
    // too). Routes go in before the first port() or baseURL(), which start
    // the server.
    LoopbackServer& on(const std::string& method, const std::string& pattern, Handler handler);
    // The server itself, for routes of another shape; call record() in them.
    httplib::Server& server() { return server_; }
    void record(const httplib::Request& request);

    int port();
    // "http://127.0.0.1:<port>"
    std::string baseURL();

    std::vector<RecordedRequest> requests() const;

    // For handlers that stall: waits `duration` or until the server stops;
    // false when it stops.
    bool pause(std::chrono::milliseconds duration);

private:
    void start();

    httplib::Server server_;
    int port_ = 0;
    std::jthread thread_;
    std::stop_source stopping_;
    mutable std::mutex mutex_;
    std::condition_variable_any stopped_;
    std::vector<RecordedRequest> requests_;
};

} // namespace tomelet::testing
