// The application's activity log: an append-only file of JSON lines
// (events.ndjson) with one rotated generation, shared by the window app and
// the agent command line, and queried back with filters.
#pragma once

#include "model/json_codec.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// Severity, in increasing order.
enum class TomeletLogLevel { debug = 0, info, warning, error };

template <>
struct json::EnumRaw<TomeletLogLevel> {
    static constexpr std::array values{
        std::pair{TomeletLogLevel::debug, "debug"},
        std::pair{TomeletLogLevel::info, "info"},
        std::pair{TomeletLogLevel::warning, "warning"},
        std::pair{TomeletLogLevel::error, "error"},
    };
};

// The level of exactly "debug", "info", "warning" or "error".
std::optional<TomeletLogLevel> logLevelFromText(std::string_view text);

using LogMetadata = std::map<std::string, std::string>;

// One event, one line of the file.
struct TomeletLogEntry {
    std::string id;        // upper-case UUID
    SystemTime timestamp;  // whole seconds
    TomeletLogLevel level = TomeletLogLevel::info;
    std::string subsystem;
    std::string event;
    std::string message;
    std::optional<std::string> bookId;
    std::optional<std::string> jobId;
    LogMetadata metadata;

    // Strict: a missing required key, an unknown level, a timestamp with a
    // fraction or an offset, or an id that isn't a UUID fails.
    static TomeletLogEntry fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct TomeletLogQuery {
    TomeletLogLevel minimumLevel = TomeletLogLevel::debug;
    std::optional<std::string> subsystem = std::nullopt;  // equal, ignoring case
    std::optional<std::string> bookId = std::nullopt;     // contained, ignoring case
    std::optional<std::string> jobId = std::nullopt;      // contained, ignoring case
    std::optional<SystemTime> since = std::nullopt;       // not earlier than
    std::int64_t limit = 100;              // newest matches, clamped to 1...10000
};

// Thread-safe: appends and the reading of queries run one at a time, and an
// advisory lock on "<file>.lock" orders them with other processes appending
// to the same file (the window app and the agent command line). A query
// decodes what it read after letting go of both, so appends never wait for it.
class TomeletActivityLog {
public:
    static constexpr std::int64_t kDefaultMaximumBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMessageCharacters = 4000;
    static constexpr std::size_t kMetadataValueCharacters = 1000;

    // The live file: `fileURL` when given, else $TOMELET_AGENT_LOG_PATH when
    // set and not empty (a relative path taken from the working folder now),
    // else <OfflineBooks>/ActivityLog/events.ndjson, whose folder alone is
    // marked as excluded from backups. Creates nothing on disk.
    explicit TomeletActivityLog(std::optional<std::filesystem::path> fileURL = std::nullopt,
                                std::int64_t maximumBytes = kDefaultMaximumBytes,
                                const Environment& env = Environment::process(),
                                std::shared_ptr<Clock> clock = nullptr);

    // The process-wide log, made on first use from the process environment.
    static TomeletActivityLog& shared();

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::filesystem::path rotatedFileURL() const;
    std::int64_t maximumBytes() const { return maximumBytes_; }

    // Appends one entry (message cut to 4000 characters, metadata values to
    // 1000). Never fails: an entry that can't be written is dropped.
    void log(TomeletLogLevel level, std::string_view subsystem, std::string_view event, std::string_view message,
             const std::optional<std::string>& bookId = std::nullopt,
             const std::optional<std::string>& jobId = std::nullopt, const LogMetadata& metadata = {});

    // The newest `limit` matching entries of both generations, oldest first.
    // Never fails: unreadable files and undecodable lines contribute nothing.
    std::vector<TomeletLogEntry> entries(const TomeletLogQuery& query) const;

    // Runs between reading the files and decoding their lines, for tests.
    void setBeforeDecodingHookForTesting(std::function<void()> hook) { beforeDecoding_ = std::move(hook); }

private:
    std::filesystem::path lockFileURL() const;
    void append(const std::string& line);

    std::filesystem::path fileURL_;
    bool inStoreFolder_ = false;  // the default location, whose folder is kept out of backups
    std::int64_t maximumBytes_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::function<void()> beforeDecoding_;
};

} // namespace tomelet
