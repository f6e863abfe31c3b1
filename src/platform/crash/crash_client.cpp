/*
 * Turns the crash records found in a folder into reports, posts them to the reporting service, and
 * sets this going at program start. startCrashClient installs the handler, then runs
 * sendStoredReports on a detached thread. Under a folder lock, a pass lists and prunes the
 * records, then takes each through parseCrashRecord, eventFromRecord, the optional beforeSend hook
 * and envelope to an HTTP POST. A record's file goes on a 2xx answer, or when it is unusable or
 * surplus; otherwise it stays, so the folder itself is the retry queue.
 */
#include "platform/crash/crash_client.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/storage_paths.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "platform/crash/crash_handler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

namespace tomelet::crash {

namespace fs = std::filesystem;

namespace {

// FolderLock creates this file and leaves it in place. Deleting it would let one process hold a
// lock on the removed file while another locks a fresh one.
constexpr const char* kLockFileName = ".send.lock";
// A ".tmp" record this old was cut short by a second fault.
constexpr auto kAbandonedRecordAge = std::chrono::minutes(5);

// An exclusive, non-blocking lock on a file of the folder, held while the
// object lives.
class FolderLock {
public:
    // A failed open and a lock held elsewhere both leave fd_ at -1, so held() is false for either
    // and sendStoredReports counts both as skipped. Closing the descriptor drops the lock.
    explicit FolderLock(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct StoredRecord {
    fs::path path;
    fs::file_time_type modified;
};

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// file_clock may count from another epoch than the system clock, so the time is converted before
// its seconds are taken.
std::int64_t secondsSinceEpoch(fs::file_time_type time) {
    auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// Makes the 32-digit form by dropping the hyphens and lowering A to F: "3F25-04E0" would become
// "3f2504e0". Each call gives a new id, so a record sent again at a later start has another one.
std::string eventIdentifier() {
    std::string id;
    for (char c : makeUUID())
        if (c != '-') id += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return id;
}

} // namespace

fs::path crashReportsDirectory(const Environment& env) { return storage::cachesDirectory(env) / "CrashReports"; }

CrashClient::CrashClient(CrashReportingOptions options, fs::path folder, std::string version, http::HttpClient& http)
    : options_(std::move(options)), folder_(std::move(folder)), version_(std::move(version)), http_(http) {}

CrashEvent CrashClient::eventFromRecord(const CrashRecord& record, std::int64_t fallbackTime) const {
    CrashEvent event;
    event.eventId = eventIdentifier();
    event.timestamp = record.time.value_or(fallbackTime);
    event.level = "fatal";
    event.environment = options_.environment;
    CrashException exception;
    exception.type = record.type;
    exception.value = record.what;
    // rfind with position 0 is a prefix test: "SIGSEGV" gives "signalhandler", "std::terminate"
    // gives "terminate".
    exception.mechanism = record.type.rfind("SIG", 0) == 0 ? "signalhandler" : "terminate";
    exception.frames = record.frames;
    event.exceptions.push_back(std::move(exception));
    std::map<std::string, nlohmann::json> contexts;
    // The version stored in the record wins, since the program may have been updated between the
    // crash and this start.
    contexts["app"] = {{"app_version", record.version.empty() ? version_ : record.version}};
    contexts["os"] = {{"name", "Linux"}};
    event.contexts = std::move(contexts);
    return event;
}

std::string CrashClient::envelope(const CrashEvent& event) const {
    // The text of what() can hold bytes that aren't valid UTF-8. The replace handler substitutes
    // them, where the default would throw. The payload is dumped before the item header because
    // "length" has to be its size in bytes after that substitution.
    std::string payload = eventJSON(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    nlohmann::json header = {{"event_id", event.eventId},
                             {"dsn", options_.dsn},
                             {"sent_at", iso8601(std::chrono::system_clock::now())}};
    nlohmann::json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

CrashSendSummary CrashClient::sendStoredReports(std::stop_token stop) {
    CrashSendSummary summary;
    std::error_code error;
    if (!fs::is_directory(folder_, error)) return summary;
    FolderLock lock(folder_ / kLockFileName);
    if (!lock.held()) {
        summary.skipped = true;
        return summary;
    }

    std::vector<StoredRecord> records;
    auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;
        auto modified = it->last_write_time(statError);
        if (statError) continue;
        if (endsWith(name, std::string(kCrashRecordExtension) + ".tmp")) {
            if (now - modified > kAbandonedRecordAge) files::removeQuietly(path);
            continue;
        }
        if (!endsWith(name, kCrashRecordExtension)) continue;
        // Checked before anything is read, so an oversized file is never loaded into memory.
        auto size = it->file_size(statError);
        if (statError || size > kMaxCrashRecordBytes) {
            files::removeQuietly(path);
            ++summary.removed;
            continue;
        }
        records.push_back({path, modified});
    }
    // Newest first to find what to keep, then oldest first to send.
    std::sort(records.begin(), records.end(), [](const StoredRecord& a, const StoredRecord& b) {
        return a.modified != b.modified ? a.modified > b.modified : a.path > b.path;
    });
    // The oldest sit at the back here: with 23 records the last three are deleted and 20 remain.
    while (records.size() > kMaxStoredCrashReports) {
        files::removeQuietly(records.back().path);
        records.pop_back();
        ++summary.removed;
    }
    std::reverse(records.begin(), records.end());

    auto dsn = CrashDSN::parse(options_.dsn);
    // Starts false for an unusable DSN, so everything is counted as kept and dsn is not
    // dereferenced below. An Error from a send also clears it: if the third of five sends throws
    // after two successes, the result is two sent and three kept.
    bool reachable = dsn.has_value();
    for (const StoredRecord& stored : records) {
        if (!reachable || stop.stop_requested()) {
            ++summary.kept;
            continue;
        }
        std::optional<CrashRecord> record;
        try {
            record = parseCrashRecord(files::readFile(stored.path));
        } catch (const Error&) {
            // A file that can't be read now may be readable at the next start, so it stays; one
            // that reads but doesn't parse is removed below.
            ++summary.kept;
            continue;
        }
        if (!record) {
            files::removeQuietly(stored.path);
            ++summary.removed;
            continue;
        }
        CrashEvent event = eventFromRecord(*record, secondsSinceEpoch(stored.modified));
        if (options_.beforeSend) event = options_.beforeSend(std::move(event));

        http::Request request;
        request.method = "POST";
        request.url = dsn->envelopeURL;
        request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                           {"X-Sentry-Auth", dsn->authHeader("tomelet/" + version_)}};
        request.body = envelope(event);
        request.timeoutSeconds = 30;
        request.totalTimeoutSeconds = 120;
        request.carriesSecret = true;
        try {
            http::Response response = http_.send(request, stop);
            if (response.status >= 200 && response.status < 300) {
                files::removeQuietly(stored.path);
                ++summary.sent;
            } else {
                // A refusal concerns this record alone, so the loop goes on to the next one,
                // unlike the Error case below.
                ++summary.kept;
            }
        } catch (const Error&) {
            // Unreachable or cancelled: the rest waits for the next start.
            reachable = false;
            ++summary.kept;
        }
    }
    return summary;
}

void startCrashClient(CrashReportingOptions options, fs::path folder, std::string version) {
    try {
        installCrashHandler(folder, version);
    } catch (const Error& error) {
        std::fprintf(stderr, "tomelet: crash reports are off: %s\n", error.description().c_str());
        return;
    }
    // The lambda shares ownership of the client, which keeps it alive until the detached work
    // ends. This comes after installCrashHandler because the moves empty folder and version.
    auto client = std::make_shared<CrashClient>(std::move(options), std::move(folder), std::move(version));
    spawnDetached([client] { client->sendStoredReports(); });
}

} // namespace tomelet::crash
