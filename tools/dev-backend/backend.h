// The development backend: its stores, its route table and the request path
// every call takes (fault injection, sign-in check, request log).
#pragma once

#include "database.h"
#include "faults.h"
#include "holds.h"
#include "identity.h"
#include "router.h"
#include "storage.h"

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace devbackend {

struct Options {
    std::filesystem::path dataFolder;
    std::string host = "127.0.0.1";
    int port = 3000;
    bool enableControl = false;    // the /_control endpoints for tests
    bool requireSignIn = false;    // refuse backend requests without an ID token
    long long resumableThreshold = 8 * 1024 * 1024;  // files this large get resumable targets
    std::string projectID = "tomelet-dev";
    std::string apiKey;            // empty: any key is accepted
};

// The user backend requests belong to when sign-in isn't required and none is given.
inline constexpr const char* kLocalDevelopmentUser = "local-development-user";

class Backend {
public:
    explicit Backend(Options options);

    // Binds and returns the port (the chosen one for port 0); then serve() blocks.
    int bind();
    void serve();
    void stop();

    Database& database() { return *db_; }
    Storage& storage() { return *storage_; }
    Identity& identity() { return *identity_; }
    const Options& options() const { return options_; }
    std::atomic<long long>& resumableThreshold() { return resumableThreshold_; }

private:
    void dispatch(const httplib::Request& request, httplib::Response& response);
    // Why a request comes from somewhere it must not (a status, 0 when it doesn't).
    int refusalForOrigin(const httplib::Request& request) const;
    void addRemoteMCPRoutes();
    void addControlRoutes();

    Options options_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<Identity> identity_;
    Router router_;
    FaultInjector faults_;
    Holds holds_;
    RequestLog log_;
    std::atomic<long long> resumableThreshold_;
    std::atomic<int> boundPort_{0};
    httplib::Server server_;
};

// Route families, one per resource; each creates its tables and adds its
// endpoints to the table. A new family is one more function here, called
// from the Backend constructor.
void addBookRoutes(Router& router, Backend& backend);
void addAccountRoutes(Router& router, Backend& backend);
// Pages, figures, Docling documents, exports and processing state of a book.
void addBookContentRoutes(Router& router, Backend& backend);
// Collections, series, reading status and history, search, settings, samples.
void addLibraryRoutes(Router& router, Backend& backend);
// Highlights, notes, bookmarks with their change feed, and reading positions.
void addAnnotationRoutes(Router& router, Backend& backend);
// Removes a user's annotations and reading positions.
void removeAnnotationData(Backend& backend, const std::string& user);
// Removes everything of a user's that the content and library routes keep.
void removeLibraryData(Backend& backend, const std::string& user);

// The stored document of the caller's book (HTTP 404 when it is missing or
// belongs to another user, so other users' books can't even be detected).
nlohmann::json ownedBook(Backend& backend, const Call& call, const std::string& bookID);
void saveBook(Backend& backend, const nlohmann::json& book);

} // namespace devbackend
