/*
 * Keeps uploaded files on disk and their sizes and digests in the database. target() signs a URL;
 * the upload route checks that signature, then either stores the body at once or opens a session
 * whose chunks arrive at the session route. Bytes are first written under "partial", and put(),
 * the single-request upload and the last chunk of a session all end in store(), which moves the
 * file to "objects" and writes its row. Later lookups rely on that row.
 */
#include "storage.h"

#include "platform/crypto/digest.h"

#include "codec.h"

#include <fstream>

namespace devbackend {

namespace fs = std::filesystem;

namespace {

// Both digests in one pass over the file.
void digests(const fs::path& file, std::string& sha256, std::string& md5) {
    using tomelet::crypto::Algorithm;
    tomelet::crypto::Digest s(Algorithm::sha256), m(Algorithm::md5);
    std::ifstream in(file, std::ios::binary);
    std::string buffer(1 << 20, '\0');
    // The last, short read sets the stream's fail state but gcount() still reports its bytes, so
    // the tail is hashed before the loop ends. If the file size is an exact multiple of the
    // buffer, the final pass adds 0 bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto n = static_cast<std::size_t>(in.gcount());
        s.update(buffer.data(), n);
        m.update(buffer.data(), n);
    }
    sha256 = tomelet::crypto::hexString(s.finish());
    md5 = tomelet::crypto::base64(m.finish());
}

// "bytes 0-99/200" → first 0, last 99, total 200; "bytes */200" → no range.
bool parseContentRange(const std::string& value, long long& first, long long& last, long long& total, bool& hasRange) {
    // rfind() with position 0 only tests the start of the string.
    if (value.rfind("bytes ", 0) != 0) return false;
    auto rest = value.substr(6);
    auto slash = rest.find('/');
    if (slash == std::string::npos) return false;
    try {
        total = std::stoll(rest.substr(slash + 1));
        auto range = rest.substr(0, slash);
        if (range == "*") {
            hasRange = false;
            return true;
        }
        auto dash = range.find('-');
        if (dash == std::string::npos) return false;
        first = std::stoll(range.substr(0, dash));
        last = std::stoll(range.substr(dash + 1));
        hasRange = true;
        // last is inclusive: with a total of 200, "0-199" passes and "0-200" does not.
        return first >= 0 && last >= first && last < total;
    } catch (...) {
        return false;
    }
}

} // namespace

std::string requestOrigin(const httplib::Request& request) {
    // Uses the address the client itself called, so links handed back have a host and port it can
    // reach.
    return "http://" + request.get_header_value("Host");
}

Storage::Storage(Database& db, fs::path folder, std::string secret)
    : db_(db), folder_(std::move(folder)), secret_(std::move(secret)) {
    // Existing folders and tables are left as they are, so a restart on the same data keeps
    // objects and open sessions. Both folders share one parent because store() renames files from
    // one to the other.
    fs::create_directories(folder_ / "objects");
    fs::create_directories(folder_ / "partial");
    db_.script(R"(
        CREATE TABLE IF NOT EXISTS objects (key TEXT PRIMARY KEY, size INTEGER NOT NULL, sha256 TEXT NOT NULL,
                                            md5 TEXT NOT NULL, contentType TEXT NOT NULL, createdAt TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS uploadSessions (id TEXT PRIMARY KEY, key TEXT NOT NULL, total INTEGER NOT NULL,
                                                   received INTEGER NOT NULL, contentType TEXT NOT NULL,
                                                   done INTEGER NOT NULL DEFAULT 0);
    )");
}

// Hashing turns a key with slashes into one flat file name, and the same key leads to the same
// file each time.
fs::path Storage::objectPath(const std::string& key) const { return folder_ / "objects" / sha256Hex(key); }

std::string Storage::signature(const std::string& key, long long expires) const {
    // The newline keeps key and expiry apart. Without it, key "a1" with expiry 5 and key "a" with
    // expiry 15 would both sign "a15".
    return base64URL(hmacSHA256(secret_, key + "\n" + std::to_string(expires)));
}

nlohmann::json Storage::target(const std::string& origin, const std::string& key, bool resumable,
                               const std::string& contentType) const {
    // The URL is valid for 24 hours. The key is base64url text so that it fills exactly one path
    // segment and fits the ":object" pattern, whatever slashes it holds.
    long long expires = nowSeconds() + 24 * 3600;
    std::string url = origin + "/_storage/o/" + base64URL(key) + "?expires=" + std::to_string(expires) +
                      "&signature=" + signature(key, expires);
    nlohmann::json headers = {{"Content-Type", contentType}};
    // The receiving route recognises the start of a session by this header, not by the POST
    // method.
    if (resumable) headers["x-goog-resumable"] = "start";
    return {{"url", url}, {"method", resumable ? "POST" : "PUT"}, {"headers", headers}};
}

void Storage::verifySignature(const Call& call, const std::string& key) const {
    long long expires = 0;
    try {
        // The expiry is read first because it is part of the signed text.
        expires = std::stoll(call.request.get_param_value("expires"));
    } catch (...) {
        throw HTTPFailure{403, "missing expiry"};
    }
    std::string given = call.request.get_param_value("signature");
    std::string wanted = signature(key, expires);
    // CRYPTO_memcmp compares equally long buffers in constant time, so the lengths are compared
    // before it. The expiry is judged only after the signature holds, so "expired" is answered
    // only for a URL that was really signed here.
    if (given.size() != wanted.size() || CRYPTO_memcmp(given.data(), wanted.data(), wanted.size()) != 0)
        throw HTTPFailure{403, "bad signature"};
    if (expires < nowSeconds()) throw HTTPFailure{403, "expired"};
}

StoredObject Storage::store(const std::string& key, const fs::path& file, const std::string& contentType) {
    StoredObject o{key, objectPath(key), 0, {}, {}};
    // Replaces an earlier file of the same key. The row is written last, so a new key is not found
    // until its file is in place and hashed.
    fs::rename(file, o.path);
    o.size = static_cast<long long>(fs::file_size(o.path));
    digests(o.path, o.sha256, o.md5);
    db_.execute("INSERT OR REPLACE INTO objects (key, size, sha256, md5, contentType, createdAt) VALUES (?, ?, ?, ?, ?, ?)",
                {key, static_cast<std::int64_t>(o.size), o.sha256, o.md5, contentType, nowISO8601()});
    return o;
}

StoredObject Storage::put(const std::string& key, const std::string& bytes, const std::string& contentType) {
    // A random name keeps parallel uploads of one key from writing to the same partial file.
    fs::path part = folder_ / "partial" / randomHex(16);
    {
        // The inner block closes the stream before store() runs; otherwise the size and digests
        // could miss bytes still in its buffer.
        std::ofstream out(part, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return store(key, part, contentType);
}

std::optional<StoredObject> Storage::object(const std::string& key) const {
    // Answers from the row alone and does not look at the disk; the path is worked out again from
    // the key.
    auto rows = db_.query("SELECT size, sha256, md5 FROM objects WHERE key = ?", {key});
    if (rows.empty()) return std::nullopt;
    return StoredObject{key, objectPath(key), Database::integer(rows[0][0]), Database::text(rows[0][1]),
                        Database::text(rows[0][2])};
}

void Storage::removeObject(const std::string& key) {
    std::error_code ec;
    // With the error code, a file that can't be removed doesn't throw, and the row is deleted
    // anyway.
    fs::remove(objectPath(key), ec);
    db_.execute("DELETE FROM objects WHERE key = ?", {key});
}

void Storage::removeObjectsWithPrefix(const std::string& prefix) {
    // Compares with substr instead of LIKE, so "%" and "_" in a prefix are plain characters. An
    // empty prefix matches every key.
    for (const auto& row : db_.query("SELECT key FROM objects WHERE substr(key, 1, ?) = ?",
                                     {static_cast<std::int64_t>(prefix.size()), prefix}))
        removeObject(Database::text(row[0]));
}

// The handlers hold this pointer, so the Storage must outlive the router's use of them.
void Storage::addRoutes(Router& router) {
    auto decodeKey = [](const Call& call) {
        std::string key;
        if (!decodeBase64URL(call.param("object"), key) || key.empty()) throw HTTPFailure{400, "bad object"};
        return key;
    };
    // Single-request upload, or the start of a resumable one.
    auto receive = [this, decodeKey](Call& call) {
        std::string key = decodeKey(call);
        // Comes before anything is written to disk or to the database.
        verifySignature(call, key);
        std::string contentType = call.request.get_header_value("Content-Type");
        if (call.request.has_header("x-goog-resumable")) {
            if (call.request.get_header_value("x-goog-resumable") != "start") throw HTTPFailure{400, "bad resumable"};
            // Stays -1 when stoll throws, so a missing, non-numeric or zero length ends in the
            // same 400.
            long long total = -1;
            try {
                total = std::stoll(call.request.get_header_value("X-Upload-Content-Length"));
            } catch (...) {
            }
            if (total < 1) throw HTTPFailure{400, "X-Upload-Content-Length is required"};
            std::string id = randomHex(16);
            // Creates the empty file now, because the chunk handler opens it for reading and
            // writing, which does not create a missing file.
            std::ofstream(folder_ / "partial" / id, std::ios::binary).close();
            db_.execute("INSERT INTO uploadSessions (id, key, total, received, contentType) VALUES (?, ?, ?, 0, ?)",
                        {id, key, static_cast<std::int64_t>(total), contentType});
            call.response.status = 201;
            call.response.set_header("Location", requestOrigin(call.request) + "/_storage/session/" + id);
            return;
        }
        fs::path part = folder_ / "partial" / randomHex(16);
        {
            std::ofstream out(part, std::ios::binary);
            out.write(call.request.body.data(), static_cast<std::streamsize>(call.request.body.size()));
        }
        store(key, part, contentType);
        call.response.status = 200;
    };
    router.add("PUT", "/_storage/o/:object", Access::open, receive);
    router.add("POST", "/_storage/o/:object", Access::open, receive);

    router.add("PUT", "/_storage/session/:id", Access::open, [this](Call& call) {
        const std::string& id = call.param("id");
        auto rows = db_.query("SELECT key, total, received, contentType, done FROM uploadSessions WHERE id = ?", {id});
        if (rows.empty()) throw HTTPFailure{404, "no such upload session"};
        std::string key = Database::text(rows[0][0]);
        long long total = Database::integer(rows[0][1]);
        long long received = Database::integer(rows[0][2]);
        bool done = Database::integer(rows[0][4]) != 0;
        long long first = 0, last = 0, claimed = 0;
        bool hasRange = false;
        // The total in each request must equal the one given at the start of the session.
        if (!parseContentRange(call.request.get_header_value("Content-Range"), first, last, claimed, hasRange) ||
            claimed != total)
            throw HTTPFailure{400, "bad Content-Range"};
        auto answerProgress = [&](long long stored) {
            call.response.status = 308;
            // The end is inclusive: 100 stored bytes give "bytes=0-99". With nothing stored the
            // header is left out, and the client starts at 0.
            if (stored > 0) call.response.set_header("Range", "bytes=0-" + std::to_string(stored - 1));
        };
        // Must return before the file is touched: store() has already moved it out of "partial". A
        // client that missed the final answer can ask again and gets 200.
        if (done) {
            call.response.status = 200;
            return;
        }
        if (!hasRange) {
            if (!call.request.body.empty()) throw HTTPFailure{400, "a status query has no body"};
            answerProgress(received);
            return;
        }
        // Both ends count, so "0-99" needs a body of 100 bytes.
        if (static_cast<long long>(call.request.body.size()) != last - first + 1) throw HTTPFailure{400, "length mismatch"};
        // A chunk that would leave a gap is refused; the client asks where the
        // upload stands and continues from there.
        if (first > received) throw HTTPFailure{400, "the chunk does not continue the stored bytes"};
        fs::path part = folder_ / "partial" / id;
        {
            // Opening with in and out keeps the earlier bytes; out alone would empty the file.
            std::fstream io(part, std::ios::binary | std::ios::in | std::ios::out);
            io.seekp(first);
            io.write(call.request.body.data(), static_cast<std::streamsize>(call.request.body.size()));
        }
        // A resent chunk may overlap stored bytes, and the upload then stands at that chunk's end.
        // With 200 bytes stored, resending 50-99 sets received to 100 and cuts the file to 100, so
        // count and file agree.
        received = last + 1;
        fs::resize_file(part, static_cast<std::uintmax_t>(received));
        if (received < total) {
            db_.execute("UPDATE uploadSessions SET received = ? WHERE id = ?", {static_cast<std::int64_t>(received), id});
            answerProgress(received);
            return;
        }
        // Runs before the update, so done is set only once the object and its row exist.
        store(key, part, Database::text(rows[0][3]));
        db_.execute("UPDATE uploadSessions SET received = ?, done = 1 WHERE id = ?", {static_cast<std::int64_t>(received), id});
        call.response.status = 200;
    });
}

} // namespace devbackend
