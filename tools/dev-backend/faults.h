// Test controls of the development backend: injected faults (a status for the
// next N matching requests, instead of the server or after it has carried the
// request out, a delay, a connection cut after N bytes) and the log of every
// request received.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devbackend {

struct Fault {
    std::string method;      // empty: any
    std::string path;        // exact raw path; empty: see prefix/suffix
    std::string pathPrefix;
    std::string pathSuffix;
    std::string headerName;  // only requests whose header starts with headerPrefix
    std::string headerPrefix;
    int count = 1;           // how many matching requests it applies to
    int skip = 0;            // matching requests let through before it applies
    std::optional<int> status;
    // The status replaces the reply of a request the server has carried out,
    // as when a reply is lost on the way back; otherwise it answers instead.
    bool afterHandler = false;
    std::string body;
    std::map<std::string, std::string> headers;
    int delayMilliseconds = 0;
    std::optional<long long> cutAfterBytes;  // see cutResponseAfter
    int trickleMilliseconds = 0;             // see trickleResponse

    static Fault fromJSON(const nlohmann::json& j);
    bool matches(const std::string& method, const std::string& rawPath, const httplib::Request& request) const;
};

class FaultInjector {
public:
    void add(Fault fault);
    void clear();
    // The first fault that matches, used up by one.
    std::optional<Fault> take(const std::string& method, const std::string& rawPath, const httplib::Request& request);

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
};

class RequestLog {
public:
    void append(nlohmann::json entry);
    nlohmann::json entries() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> entries_;
};

// Drops the connection of `request` after the first `bytes` bytes of the
// response body (a longer length announced, so the reply is always short);
// with 0, before anything of the response is sent.
void cutResponseAfter(httplib::Response& response, const httplib::Request& request, long long bytes);

// Sends the response body one byte at a time, `milliseconds` apart.
void trickleResponse(httplib::Response& response, int milliseconds);

} // namespace devbackend
