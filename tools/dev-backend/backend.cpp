#include "backend.h"

#include "listen_queue.h"

#include "codec.h"
#include "uploads.h"

#include "platform/core/bounded_json.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fstream>
#include <iostream>
#include <thread>

namespace devbackend {

namespace fs = std::filesystem;

namespace {

// The key that signs ID tokens and upload targets, kept beside the database
// so tokens survive a restart on the same data folder. Created readable by
// its owner only, and never through a file someone else put there.
std::string loadSecret(const fs::path& folder) {
    fs::path file = folder / "secret";
    std::string secret;
    {
        std::ifstream in(file);
        if (in >> secret && secret.size() >= 32) return secret;
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    secret = randomHex(32);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    std::string line = secret + "\n";
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + file.string());
    return secret;
}

// The data folder holds password hashes, the signing key and every user's
// books: only its owner may enter it, from the first start on.
void createPrivateFolder(const fs::path& folder) {
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder.string() + ": " + std::strerror(errno));
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

} // namespace

Backend::Backend(Options options) : options_(std::move(options)), resumableThreshold_(options_.resumableThreshold) {
    createPrivateFolder(options_.dataFolder);
    std::string secret = loadSecret(options_.dataFolder);
    db_ = std::make_unique<Database>(options_.dataFolder / "backend.sqlite3");
    storage_ = std::make_unique<Storage>(*db_, options_.dataFolder / "storage", secret);
    identity_ = std::make_unique<Identity>(*db_, secret, options_.projectID, options_.apiKey);

    createUploadTable(*db_);
    identity_->addRoutes(router_);
    storage_->addRoutes(router_);
    addBookRoutes(router_, *this);
    addBookContentRoutes(router_, *this);
    addLibraryRoutes(router_, *this);
    addAnnotationRoutes(router_, *this);
    addAccountRoutes(router_, *this);
    addRemoteMCPRoutes();
    if (options_.enableControl) addControlRoutes();

    // A batch of 32 parallel uploads holds as many keep-alive connections;
    // a pool smaller than that would leave some waiting for an idle one.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
    for (const char* pattern : {".*"}) {
        server_.Get(pattern, handler);
        server_.Post(pattern, handler);
        server_.Put(pattern, handler);
        server_.Patch(pattern, handler);
        server_.Delete(pattern, handler);
    }
}

int Backend::bind() {
    // A reply goes out as header and body in two writes; without this the
    // body waits for the client's delayed acknowledgement (≈40 ms a request).
    server_.set_tcp_nodelay(true);
    const int port = tomelet::loopback::bindWithListenQueue(server_, options_.host, options_.port);
    if (port > 0) boundPort_ = port;
    return port;
}

void Backend::serve() { server_.listen_after_bind(); }
void Backend::stop() { server_.stop(); }

static std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The server listens on loopback only, but a web page the user opens can
// still reach it: through a DNS name rebound to 127.0.0.1 (its Host is that
// name, 421) or with a request the browser sends without asking (it carries
// the page's Origin, 403). Our own clients send neither.
int Backend::refusalForOrigin(const httplib::Request& request) const {
    const std::string port = std::to_string(boundPort_.load());
    const std::string host = lowercased(request.get_header_value("Host"));
    bool loopbackHost = false;
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == std::string(name) + ":" + port || (port == "80" && host == name)) loopbackHost = true;
    if (!loopbackHost) return 421;
    if (request.has_header("Origin")) {
        const std::string origin = lowercased(request.get_header_value("Origin"));
        bool ours = false;
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
            if (origin == "http://" + std::string(name) + ":" + port) ours = true;
        if (!ours) return 403;
    }
    return 0;
}

void Backend::dispatch(const httplib::Request& request, httplib::Response& response) {
    if (int status = refusalForOrigin(request)) {
        replyError(response, status, status == 421 ? "this server answers to its loopback address only"
                                                   : "requests from web pages are not served");
        return;
    }
    std::string path = pathOf(request.target);
    nlohmann::json entry = {{"method", request.method}, {"target", request.target}, {"path", path},
                            {"bodyBytes", request.body.size()}, {"hasAuthorization", request.has_header("Authorization")}};
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        // The token itself stays out of the log; its digest lets tests match it.
        if (strcasecmp(name.c_str(), "Authorization") == 0) continue;
        headers[name] = value;
    }
    entry["headers"] = headers;
    if (request.has_header("Authorization")) {
        entry["authorizationSHA256"] = sha256Hex(request.get_header_value("Authorization"));
    }

    std::map<std::string, std::string> params;
    const Route* route = router_.match(request.method, path, params);
    // Small JSON bodies of backend routes go into the log so tests can check
    // them byte for byte; the sign-in routes' passwords and tokens never do,
    // and a query-embedding key is logged only as its digest.
    if (route && route->access == Access::user && request.body.size() <= 64 * 1024 &&
        request.get_header_value("Content-Type") == "application/json") {
        auto body = tomelet::parseBoundedJSON(request.body);
        if (body.is_object() && body.contains("apiKey") && body["apiKey"].is_string()) {
            body["apiKey"] = "sha256:" + sha256Hex(body["apiKey"].get<std::string>());
            entry["body"] = body.dump();
        } else {
            entry["body"] = request.body;
        }
    }
    bool control = route && route->access == Access::control;
    if (!control) holds_.waitIfHeld(request.method, path, request);
    std::optional<Fault> fault = control ? std::nullopt : faults_.take(request.method, path, request);
    if (fault && fault->delayMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMilliseconds));

    auto answerWithFault = [&] {
        response = httplib::Response();
        response.status = *fault->status;
        for (const auto& [name, value] : fault->headers) response.set_header(name, value);
        response.set_content(fault->body, "application/json");
        entry["fault"] = true;
    };
    if (fault && fault->status && !fault->afterHandler) {
        answerWithFault();
    } else if (!route) {
        replyError(response, 404, "not found");
    } else {
        Call call{request, response, std::move(params), path, {}};
        try {
            if (route->access == Access::user) {
                std::string authorization = request.get_header_value("Authorization");
                if (!authorization.empty()) {
                    auto uid = authorization.rfind("Bearer ", 0) == 0 ? identity_->verify(authorization.substr(7))
                                                                      : std::nullopt;
                    if (!uid) throw HTTPFailure{401, "invalid ID token"};
                    call.user = *uid;
                } else if (options_.requireSignIn) {
                    throw HTTPFailure{401, "sign-in required"};
                } else {
                    call.user = kLocalDevelopmentUser;
                }
                entry["user"] = call.user;
                // A handler reads a record, changes it and writes it back;
                // concurrent requests on the same book must not undo each
                // other, and a refused request must leave nothing half done.
                db_->transaction([&] { route->handler(call); });
            } else {
                route->handler(call);
            }
        } catch (const HTTPFailure& failure) {
            if (failure.status != 0) replyError(response, failure.status, failure.message);
        } catch (const std::exception& e) {
            replyError(response, 500, e.what());
        }
    }
    if (fault && fault->status && fault->afterHandler) answerWithFault();
    // Logged before a cut: a client that sees its connection lost may send its
    // next request at once, and the log must keep the order they came in.
    entry["status"] = response.status;
    if (!control) log_.append(std::move(entry));
    if (fault && fault->cutAfterBytes) cutResponseAfter(response, request, *fault->cutAfterBytes);
    else if (fault && fault->trickleMilliseconds > 0) trickleResponse(response, fault->trickleMilliseconds);
}

// The library window shows the backend's address with "/mcp" for remote
// agents; this stand-in has no such endpoint and says where agents on this
// computer go instead, rather than a bare 404.
void Backend::addRemoteMCPRoutes() {
    for (const char* method : {"GET", "POST", "DELETE"}) {
        router_.add(method, "/mcp", Access::open, [](Call& call) {
            replyJSON(call, 501,
                      {{"error", "The development backend has no Remote MCP endpoint. Agents on this computer use "
                                 "the command line: tomelet --agent-cli help"}});
        });
    }
}

void Backend::addControlRoutes() {
    router_.add("GET", "/_control/log", Access::control,
                [this](Call& call) { replyJSON(call, 200, log_.entries()); });
    router_.add("DELETE", "/_control/log", Access::control, [this](Call& call) {
        log_.clear();
        call.response.status = 204;
    });
    router_.add("POST", "/_control/faults", Access::control, [this](Call& call) {
        faults_.add(Fault::fromJSON(call.jsonBody()));
        call.response.status = 204;
    });
    router_.add("DELETE", "/_control/faults", Access::control, [this](Call& call) {
        faults_.clear();
        call.response.status = 204;
    });
    router_.add("POST", "/_control/holds", Access::control,
                [this](Call& call) { replyJSON(call, 200, {{"id", holds_.add(call.jsonBody())}}); });
    router_.add("GET", "/_control/holds", Access::control, [this](Call& call) { replyJSON(call, 200, holds_.state()); });
    router_.add("POST", "/_control/holds/:id/release", Access::control, [this](Call& call) {
        if (!holds_.release(std::stoll(call.param("id")))) throw HTTPFailure{404, "no such hold"};
        call.response.status = 204;
    });
    router_.add("DELETE", "/_control/holds", Access::control, [this](Call& call) {
        holds_.clear();
        call.response.status = 204;
    });
    router_.add("POST", "/_control/settings", Access::control, [this](Call& call) {
        auto body = call.jsonBody();
        if (body.contains("resumableThreshold")) resumableThreshold_ = body["resumableThreshold"].get<long long>();
        call.response.status = 204;
    });
    // A signed target for any key, so the upload engine can be tested alone.
    router_.add("POST", "/_control/upload-targets", Access::control, [this](Call& call) {
        auto body = call.jsonBody();
        replyJSON(call, 200, storage_->target(requestOrigin(call.request), body.at("key").get<std::string>(),
                                              body.value("resumable", false),
                                              body.value("contentType", "application/octet-stream")));
    });
    router_.add("GET", "/_control/objects/:key", Access::control, [this](Call& call) {
        auto object = storage_->object(call.param("key"));
        if (!object) throw HTTPFailure{404, "no such object"};
        std::ifstream in(object->path, std::ios::binary);
        call.response.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "application/octet-stream");
        call.response.set_header("X-Object-SHA256", object->sha256);
        call.response.set_header("X-Object-MD5", object->md5);
    });
}

} // namespace devbackend
