// The object store behind the development backend's signed upload targets:
// single-request PUTs and resumable sessions (start, ranged chunks answered
// 308 with "Range", status queries), files kept under the data folder.
#pragma once

#include "database.h"
#include "router.h"

#include <filesystem>
#include <optional>
#include <string>

namespace devbackend {

struct StoredObject {
    std::string key;
    std::filesystem::path path;
    long long size = 0;
    std::string sha256;  // lowercase hex
    std::string md5;     // base64
};

class Storage {
public:
    Storage(Database& db, std::filesystem::path folder, std::string secret);

    // A signed target for `key`, reachable at `origin` ("http://127.0.0.1:P").
    nlohmann::json target(const std::string& origin, const std::string& key, bool resumable,
                          const std::string& contentType) const;
    std::optional<StoredObject> object(const std::string& key) const;
    // Stores bytes the backend itself provides (the sample book).
    StoredObject put(const std::string& key, const std::string& bytes, const std::string& contentType);
    void removeObject(const std::string& key);
    void removeObjectsWithPrefix(const std::string& prefix);

    void addRoutes(Router& router);

private:
    std::string signature(const std::string& key, long long expires) const;
    void verifySignature(const Call& call, const std::string& key) const;
    // Moves a finished file into place as `key` and records its digests.
    StoredObject store(const std::string& key, const std::filesystem::path& file, const std::string& contentType);
    std::filesystem::path objectPath(const std::string& key) const;

    Database& db_;
    std::filesystem::path folder_;
    std::string secret_;
};

// The "http://host:port" a request was addressed to.
std::string requestOrigin(const httplib::Request& request);

} // namespace devbackend
