#include "diagnostics/activity_log.h"

#include "diagnostics/redaction.h"
#include "diagnostics/storage_folders.h"
#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <cerrno>

namespace tomelet {

namespace fs = std::filesystem;

std::optional<TomeletLogLevel> logLevelFromText(std::string_view text) {
    return json::fromRawValue<TomeletLogLevel>(text);
}

// ------------------------------------------------------------------ entry

namespace {

// Only the whole-second UTC form the log writes ("2026-12-17T12:03:32Z"):
// no space or lower-case separator, no lower-case zone, no fraction.
std::optional<SystemTime> parseLogTimestamp(std::string_view text) {
    if (text.size() != 20 || text[10] != 'T' || text.back() != 'Z') return std::nullopt;
    return parseISO8601(text);
}

} // namespace

TomeletLogEntry TomeletLogEntry::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletLogEntry e;
    e.id = r.required<std::string>("id");
    if (!isUUID(e.id)) r.member("id").fail(json::DecodingError::Kind::dataCorrupted, "not a UUID");
    auto stamp = r.required<std::string>("timestamp");
    auto time = parseLogTimestamp(stamp);
    if (!time) r.member("timestamp").fail(json::DecodingError::Kind::dataCorrupted, "not a whole-second UTC date");
    e.timestamp = *time;
    e.level = r.required<TomeletLogLevel>("level");
    e.subsystem = r.required<std::string>("subsystem");
    e.event = r.required<std::string>("event");
    e.message = r.required<std::string>("message");
    e.bookId = r.optional<std::string>("bookId");
    e.jobId = r.optional<std::string>("jobId");
    e.metadata = r.required<LogMetadata>("metadata");
    return e;
}

json::Json TomeletLogEntry::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("timestamp", iso8601(timestamp))
        .set("level", level)
        .set("subsystem", subsystem)
        .set("event", event)
        .set("message", message)
        .set("bookId", bookId)
        .set("jobId", jobId)
        .set("metadata", metadata)
        .result();
}

// -------------------------------------------------------------------- log

namespace {

// A file descriptor closed at the end of the scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Holds flock(2) on an open descriptor until the scope ends.
class FileLock {
public:
    FileLock(int fd, int operation) : fd_(fd) {
        while (fd_ >= 0 && ::flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                fd_ = -1;
                break;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string cleanText(std::string_view s) { return text::isValidUTF8(s) ? std::string(s) : text::sanitizeUTF8(s); }

// Messages and values quote URLs, replies and errors of other programs: no
// credential, token or key is written, nor read back from an older file.
std::string secretFree(std::string_view s) { return redactSecrets(cleanText(s)); }

// The live file and whether it lives in the log's own store folder.
std::pair<fs::path, bool> location(const std::optional<fs::path>& explicitFile, const Environment& env) {
    if (explicitFile) return {*explicitFile, false};
    if (auto p = env.get("TOMELET_AGENT_LOG_PATH"); p && !p->empty()) {
        // A relative path means the working folder at start-up, not at each append.
        std::error_code ec;
        auto absolute = fs::absolute(fs::path(*p), ec);
        return {ec ? fs::path(*p) : absolute, false};
    }
    return {offlineBooksDirectory("ActivityLog", env) / "events.ndjson", true};
}

bool matches(const TomeletLogEntry& e, const TomeletLogQuery& q, const std::optional<std::string>& subsystem,
             const std::optional<std::string>& bookId, const std::optional<std::string>& jobId) {
    if (e.level < q.minimumLevel) return false;
    if (subsystem && text::caseFolded(e.subsystem) != *subsystem) return false;
    auto contains = [](const std::optional<std::string>& value, const std::optional<std::string>& needle) {
        if (!needle) return true;
        return value && text::caseFolded(*value).find(*needle) != std::string::npos;
    };
    if (!contains(e.bookId, bookId) || !contains(e.jobId, jobId)) return false;
    if (q.since && e.timestamp < *q.since) return false;
    return true;
}

// A file's bytes; nothing when it can't be read (typically, it doesn't exist).
std::string readQuietly(const fs::path& path) {
    try {
        return files::readFile(path);
    } catch (...) {
        return {};
    }
}

void appendDecodedLines(const std::string& bytes, std::vector<TomeletLogEntry>& out) {
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (end > start) {
            try {
                out.push_back(json::decode<TomeletLogEntry>(std::string_view(bytes).substr(start, end - start)));
            } catch (...) {
                // An undecodable line is skipped.
            }
        }
        start = end + 1;
    }
}

} // namespace

TomeletActivityLog::TomeletActivityLog(std::optional<fs::path> fileURL, std::int64_t maximumBytes,
                                       const Environment& env, std::shared_ptr<Clock> clock)
    : maximumBytes_(maximumBytes), clock_(clock ? std::move(clock) : Clock::shared()) {
    std::tie(fileURL_, inStoreFolder_) = location(fileURL, env);
}

TomeletActivityLog& TomeletActivityLog::shared() {
    static TomeletActivityLog* log = new TomeletActivityLog();  // never released
    return *log;
}

fs::path TomeletActivityLog::rotatedFileURL() const {
    fs::path p = fileURL_;
    p += ".1";
    return p;
}

fs::path TomeletActivityLog::lockFileURL() const {
    fs::path p = fileURL_;
    p += ".lock";
    return p;
}

void TomeletActivityLog::log(TomeletLogLevel level, std::string_view subsystem, std::string_view event,
                             std::string_view message, const std::optional<std::string>& bookId,
                             const std::optional<std::string>& jobId, const LogMetadata& metadata) {
    try {
        TomeletLogEntry entry;
        entry.id = makeUUID();
        entry.timestamp = clock_->wallNow();
        entry.level = level;
        entry.subsystem = cleanText(subsystem);
        entry.event = cleanText(event);
        entry.message = text::graphemePrefix(secretFree(message), kMessageCharacters);
        if (bookId) entry.bookId = cleanText(*bookId);
        if (jobId) entry.jobId = cleanText(*jobId);
        for (const auto& [key, value] : metadata) {
            entry.metadata[cleanText(key)] = text::graphemePrefix(secretFree(value), kMetadataValueCharacters);
        }
        std::string line = json::write(entry.toJSON(), json::WriteOptions{.pretty = false, .escapeSlashes = false});
        line += '\n';
        append(line);
    } catch (...) {
        // Logging never fails towards the caller: the entry is lost.
    }
}

void TomeletActivityLog::append(const std::string& line) {
    std::lock_guard guard(mutex_);
    if (fileURL_.has_parent_path()) {
        if (inStoreFolder_) {
            createDirectoryExcludedFromBackup(fileURL_.parent_path());
        } else {
            // A folder the user named (their home, say) is never marked as
            // a cache: backup tools would skip everything in it.
            files::createDirectories(fileURL_.parent_path());
        }
    }

    // The size check, the rotation and the append happen under one lock that
    // every process writing this file takes, so no process appends to a file
    // another one is moving away, and lines never interleave.
    FileDescriptor lockFile(::open(lockFileURL().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    FileLock lock(lockFile.get(), LOCK_EX);

    struct stat st {};
    if (::stat(fileURL_.c_str(), &st) == 0) {
        auto size = static_cast<std::int64_t>(st.st_size);
        if (size + static_cast<std::int64_t>(line.size()) > maximumBytes_) {
            // rename(2) replaces the old generation atomically. When it
            // fails, the entry still goes to the live file rather than being lost.
            (void)::rename(fileURL_.c_str(), rotatedFileURL().c_str());
        }
    } else if (errno != ENOENT) {
        return;
    }
    // Entries name books and quote the user's titles: only the user reads them.
    FileDescriptor out(::open(fileURL_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!out) return;
    // Files an earlier build created readable by everyone are narrowed on
    // the next append; the rotated generation inherits the mode by rename.
    struct stat opened {};
    if (::fstat(out.get(), &opened) == 0 && (opened.st_mode & 077) != 0 && opened.st_uid == ::geteuid()) {
        (void)::fchmod(out.get(), 0600);
    }
    // One write of the whole line with its line feed: O_APPEND makes it land
    // at the end in one piece.
    (void)writeAll(out.get(), line);
}

std::vector<TomeletLogEntry> TomeletActivityLog::entries(const TomeletLogQuery& query) const {
    std::string rotated, live;
    {
        std::lock_guard guard(mutex_);
        // A shared lock keeps another process from rotating between the two
        // reads. Only the reading happens under it: decoding a full log takes
        // long, and appends (of this process too) need not wait for it.
        FileDescriptor lockFile(::open(lockFileURL().c_str(), O_RDONLY | O_CLOEXEC));
        FileLock lock(lockFile.get(), LOCK_SH);
        rotated = readQuietly(rotatedFileURL());
        live = readQuietly(fileURL_);
    }
    if (beforeDecoding_) beforeDecoding_();
    std::vector<TomeletLogEntry> all;
    appendDecodedLines(rotated, all);
    rotated = std::string();
    appendDecodedLines(live, all);
    live = std::string();
    auto fold = [](const std::optional<std::string>& s) -> std::optional<std::string> {
        if (!s) return std::nullopt;
        return text::caseFolded(*s);
    };
    auto subsystem = fold(query.subsystem);
    auto bookId = fold(query.bookId);
    auto jobId = fold(query.jobId);
    std::vector<TomeletLogEntry> kept;
    for (auto& e : all) {
        if (matches(e, query, subsystem, bookId, jobId)) kept.push_back(std::move(e));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TomeletLogEntry& a, const TomeletLogEntry& b) { return a.timestamp < b.timestamp; });
    auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(query.limit, 1, 10000));
    if (kept.size() > limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
    for (auto& e : kept) {
        e.message = redactSecrets(e.message);
        for (auto& [key, value] : e.metadata) value = redactSecrets(value);
    }
    return kept;
}

} // namespace tomelet
