#include "offline/reading_position_store.h"

#include "diagnostics/processing_event_log.h"
#include "model/json_writer.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/file_lock.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"

#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSubsystem = "reader";
constexpr const char* kFileName = "reading-positions.json";

SystemTime readDate(const json::Reader& r, std::string_view key) {
    auto text = r.required<std::string>(key);
    auto date = parseISO8601(text);
    if (!date) r.member(key).fail(json::DecodingError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
    return *date;
}

} // namespace

StoredReadingPosition StoredReadingPosition::fromJSON(const json::Reader& r) {
    r.requireObject();
    StoredReadingPosition p;
    p.current = r.required<ReaderLocation>("current");
    p.furthestRead = r.optional<ReaderLocation>("furthestRead");
    p.updatedAt = readDate(r, "updatedAt");
    return p;
}

json::Json StoredReadingPosition::toJSON() const {
    return json::ObjectWriter()
        .set("current", current)
        .set("furthestRead", furthestRead)
        .set("updatedAt", iso8601(updatedAt))
        .result();
}

ReadingPositionStore::ReadingPositionStore(fs::path fileURL) : fileURL_(std::move(fileURL)) {}

ReadingPositionStore& ReadingPositionStore::shared() {
    static ReadingPositionStore store(defaultFileURL());
    return store;
}

fs::path ReadingPositionStore::defaultFileURL(const Environment& env) {
    bool hasDataFolder = !env.get("XDG_DATA_HOME").value_or("").empty() || !storage::homeDirectory(env).empty();
    if (hasDataFolder) return storage::applicationSupportDirectory(env) / kFileName;
    return files::temporaryDirectory() / "Tomelet" / kFileName;
}

int ReadingPositionStore::fileReadsForTesting() const {
    std::lock_guard lock(mutex_);
    return fileReads_;
}

namespace {

fs::path lockFileFor(const fs::path& file) {
    auto lock = file;
    lock += ".lock";
    return lock;
}

} // namespace

void ReadingPositionStore::loadLocked() {
    if (positions_) return;
    positions_.emplace();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(fileURL_.parent_path(), ec))) return;
    try {
        FileLock fileLock(lockFileFor(fileURL_));
        // Writes killed before their rename left their temporary files; no
        // write of another process is under way while the lock is ours.
        files::removeStaleTemporaryFiles(fileURL_);
        knownIdentity_ = files::fileIdentity(fileURL_);
        if (!knownIdentity_) return;
        ++fileReads_;
        *positions_ = json::decode<std::map<std::string, StoredReadingPosition>>(std::string_view(files::readFile(fileURL_)));
    } catch (const Error& e) {
        positions_->clear();
        unreadableError_ = e.clone();
    }
}

void ReadingPositionStore::mergeChangesOnDiskLocked() {
    auto identity = files::fileIdentity(fileURL_);
    if (!identity || identity == knownIdentity_) return;
    ++fileReads_;
    std::map<std::string, StoredReadingPosition> onDisk;
    try {
        onDisk = json::decode<std::map<std::string, StoredReadingPosition>>(std::string_view(files::readFile(fileURL_)));
    } catch (const Error& e) {
        unreadableError_ = e.clone();
        return;
    }
    for (auto& [bookId, position] : onDisk) {
        auto it = positions_->find(bookId);
        if (it == positions_->end()) positions_->emplace(bookId, std::move(position));
        else if (it->second.updatedAt < position.updatedAt) it->second = std::move(position);
    }
}

bool ReadingPositionStore::setAsideUnreadableLocked() {
    auto stamp = iso8601(Clock::shared()->wallNow());
    for (char& c : stamp)
        if (c == ':') c = '-';
    auto aside = fileURL_;
    aside += ".unreadable-" + stamp;
    LogMetadata metadata;
    std::error_code ec;
    fs::rename(fileURL_, aside, ec);
    bool cleared = !ec || !fs::exists(fs::symlink_status(fileURL_));
    if (ec)
        metadata["setAsideError"] = FileError::fromErrno(ec.value(), fileURL_.string(), true).description();
    else
        metadata["setAsideAs"] = aside.filename().string();
    logProcessingEvent(*unreadableError_, TomeletLogLevel::warning, kSubsystem, "readingPositionsUnreadable",
                       cleared ? "The reading positions file could not be read; it was kept aside and a new one is started."
                               : "The reading positions file could not be read nor kept aside; it is left as it is.",
                       std::nullopt, std::nullopt, metadata);
    if (cleared) unreadableError_.reset();
    return cleared;
}

std::optional<StoredReadingPosition> ReadingPositionStore::position(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = positions_->find(bookId);
    if (it == positions_->end()) return std::nullopt;
    return it->second;
}

void ReadingPositionStore::save(const StoredReadingPosition& position, const std::string& bookId) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = positions_->find(bookId);
    if (it != positions_->end() && it->second == position) return;
    (*positions_)[bookId] = position;
    try {
        // The folder may hold other personal files of the user; it is private.
        files::createDirectories(fileURL_.parent_path(), fs::perms(0700));
        FileLock fileLock(lockFileFor(fileURL_));
        mergeChangesOnDiskLocked();
        if (unreadableError_ && !setAsideUnreadableLocked()) return;
        files::writeFileAtomically(fileURL_, json::write(json::encode(*positions_)), fs::perms(0600));
        knownIdentity_ = files::fileIdentity(fileURL_);
    } catch (const std::exception&) {
        // Only this write is lost: the next save writes the whole table again.
    }
}

} // namespace tomelet
