/*
 * Carries an upload from request to commit. beginUpload() saves the raw request body and the
 * planned files in a row and returns signed targets; the client then sends the files to the
 * storage routes. commitUpload() reads the row back, compares the requests and checks each planned
 * file against the stored object. Between the two calls the state lives in the database and the
 * object store.
 */
#include "uploads.h"

#include "codec.h"

namespace devbackend {

namespace {

nlohmann::json filesJSON(const std::vector<PlannedFile>& files) {
    // Starts as an array so that no files give [] and not null. commitUpload() reads the same key
    // names back.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& f : files)
        list.push_back({{"name", f.name}, {"objectKey", f.objectKey}, {"size", f.size}, {"sha256", f.sha256},
                        {"md5", f.md5}, {"contentType", f.contentType}});
    return list;
}

} // namespace

void createUploadTable(Database& db) {
    db.script(R"(
        CREATE TABLE IF NOT EXISTS uploads (id TEXT PRIMARY KEY, owner TEXT NOT NULL, bookId TEXT NOT NULL,
                                            kind TEXT NOT NULL, body TEXT NOT NULL, files TEXT NOT NULL,
                                            committed INTEGER NOT NULL DEFAULT 0);
    )");
}

std::string newIdentifier() {
    // Groups of 8, 4, 4, 4 and the remaining digits, the layout of a UUID.
    std::string hex = randomHex(16);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

PlannedFile describedFile(const nlohmann::json& d, std::string name, std::string objectKey, std::string contentType) {
    // The order matters: d is const, so d["size"] may be read only after contains() has found it,
    // and get() only after the type is known.
    if (!d.is_object() || !d.contains("size") || !d["size"].is_number_integer() || d["size"].get<long long>() < 1)
        throw HTTPFailure{400, "size must be a positive integer"};
    // Only the length is checked here. The text is later compared exactly with a lowercase digest,
    // so uppercase digits fail at the commit.
    if (!d.contains("sha256") || !d["sha256"].is_string() || d["sha256"].get<std::string>().size() != 64)
        throw HTTPFailure{400, "sha256 must be 64 hexadecimal digits"};
    // 16 bytes make 6 groups of 4 base64 characters, padding included: 24.
    if (!d.contains("md5") || !d["md5"].is_string() || d["md5"].get<std::string>().size() != 24)
        throw HTTPFailure{400, "md5 must be base64 of 16 bytes"};
    return PlannedFile{std::move(name), std::move(objectKey), d["size"].get<long long>(), d["sha256"].get<std::string>(),
                       d["md5"].get<std::string>(), std::move(contentType)};
}

BegunUpload beginUpload(Backend& backend, const Call& call, const std::string& bookID, const std::string& kind,
                        const std::vector<PlannedFile>& files) {
    BegunUpload begun{newIdentifier(), nlohmann::json::object()};
    backend.database().execute(
        "INSERT INTO uploads (id, owner, bookId, kind, body, files) VALUES (?, ?, ?, ?, ?, ?)",
        {begun.uploadId, call.user, bookID, kind, call.request.body, filesJSON(files).dump()});
    std::string origin = requestOrigin(call.request);
    for (const auto& f : files)
        begun.targets[f.name] =
            backend.storage().target(origin, f.objectKey, f.size >= backend.resumableThreshold().load(), f.contentType);
    return begun;
}

std::vector<PlannedFile> commitUpload(Backend& backend, const Call& call, const std::string& bookID,
                                      const std::string& kind, const std::string& uploadID,
                                      const std::function<bool(const std::string& requestBody)>& matches) {
    // A session of another user, book or kind gives the same 404 as an unknown one.
    auto rows = backend.database().query(
        "SELECT body, files FROM uploads WHERE id = ? AND bookId = ? AND owner = ? AND kind = ?",
        {uploadID, bookID, call.user, kind});
    if (rows.empty()) throw HTTPFailure{404, "upload not found"};
    const std::string requested = Database::text(rows[0][0]);
    // An empty std::function tests as false, which selects the byte-for-byte comparison.
    if (matches ? !matches(requested) : requested != call.request.body)
        throw HTTPFailure{409, "the commit differs from the upload request"};
    std::vector<PlannedFile> files;
    const auto stored = storedJSON(Database::text(rows[0][1]));
    for (const auto& f : stored) {
        PlannedFile file{f["name"], f["objectKey"], f["size"], f["sha256"], f["md5"], f["contentType"]};
        auto object = backend.storage().object(file.objectKey);
        if (!object) throw HTTPFailure{409, "not uploaded: " + file.name};
        // The object's values were measured from the received bytes, the file's were promised in
        // the request. A failure here leaves the session unchanged, so the client can upload the
        // file again and repeat the commit.
        if (object->size != file.size || object->sha256 != file.sha256 || object->md5 != file.md5)
            throw HTTPFailure{409, "does not match its description: " + file.name};
        files.push_back(std::move(file));
    }
    backend.database().execute("UPDATE uploads SET committed = 1 WHERE id = ?", {uploadID});
    return files;
}

} // namespace devbackend
