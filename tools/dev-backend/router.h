// The route table of the development backend: method + path pattern with
// ":name" segments, matched against the raw request path so that an encoded
// "/" stays inside its segment.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devbackend {

// Who may call a route: a signed-in user (or the local development user when
// sign-in isn't required), anyone (auth and signed storage endpoints, which
// check their own credentials), or the test control plane.
enum class Access { user, open, control };

struct Call {
    const httplib::Request& request;
    httplib::Response& response;
    std::map<std::string, std::string> params;  // decoded path segments
    std::string path;                           // raw path without the query
    std::string user;                           // the verified user (Access::user)

    const std::string& param(const std::string& name) const { return params.at(name); }
    // The request body as JSON; throws HTTPFailure 415 when it isn't declared
    // application/json, 400 when it isn't an object.
    nlohmann::json jsonBody() const;
};

// Thrown by handlers to answer with a status and a JSON error body.
struct HTTPFailure {
    int status;
    std::string message;
};

using Handler = std::function<void(Call&)>;

struct Route {
    std::string method;
    std::string pattern;
    Access access;
    Handler handler;
};

class Router {
public:
    void add(std::string method, std::string pattern, Access access, Handler handler);
    // The route for a method and raw path, with its decoded parameters.
    const Route* match(const std::string& method, const std::string& rawPath,
                       std::map<std::string, std::string>& params) const;

private:
    struct Entry {
        Route route;
        std::vector<std::string> segments;
    };
    std::vector<Entry> entries_;
};

void replyJSON(Call& call, int status, const nlohmann::json& body);
void replyError(httplib::Response& response, int status, const std::string& message);

} // namespace devbackend
