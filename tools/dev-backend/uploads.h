// Upload sessions of the development backend, shared by every endpoint family
// that stores files: an upload request describes its files and receives one
// signed target per file; the commit must repeat the request body byte for
// byte and finds every file stored with the described size and digests.
#pragma once

#include "backend.h"

#include <functional>
#include <string>
#include <vector>

namespace devbackend {

// One file of an upload request and where it will be stored.
struct PlannedFile {
    std::string name;  // the key of its target in the reply ("source", a page number, …)
    std::string objectKey;
    long long size = 0;
    std::string sha256;
    std::string md5;
    std::string contentType;
};

// Reads {size, sha256, md5} of one described file; HTTP 400 when malformed.
PlannedFile describedFile(const nlohmann::json& description, std::string name, std::string objectKey,
                          std::string contentType);

struct BegunUpload {
    std::string uploadId;
    nlohmann::json targets;  // name → DirectUploadTarget
};

// Records a session for the caller's book and hands out one target per file
// (resumable for files at or above the backend's threshold).
BegunUpload beginUpload(Backend& backend, const Call& call, const std::string& bookID, const std::string& kind,
                        const std::vector<PlannedFile>& files);

// Checks a commit of that session and returns its files. 404 for an unknown
// session, 409 when the body differs or a file is missing or doesn't match.
// A family whose commit adds keys to the request passes `matches`, which
// compares the commit with the stored request body in its place.
std::vector<PlannedFile> commitUpload(Backend& backend, const Call& call, const std::string& bookID,
                                      const std::string& kind, const std::string& uploadID,
                                      const std::function<bool(const std::string& requestBody)>& matches = {});

std::string newIdentifier();
void createUploadTable(Database& db);

} // namespace devbackend
