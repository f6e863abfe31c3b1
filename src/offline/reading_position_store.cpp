#include "offline/reading_position_store.h"

#include "diagnostics/processing_event_log.h"
#include "model/json_writer.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/file_lock.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"
#include "offline/reading_position_journal.h"
#include "platform/core/journal_file.h"

#include <cerrno>

#include <unistd.h>

#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSubsystem = "reader";
constexpr const char* kFileName = "reading-positions.json";
// Journal lines after which the next write writes the table whole again.
constexpr std::size_t kLinesBeforeWholeWrite = 500;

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

ReadingPositionStore::ReadingPositionStore(fs::path fileURL, Writing writing)
    : fileURL_(std::move(fileURL)), writing_(writing) {
    if (writing_ == Writing::inTheBackground) writer_ = spawnThread([this] { writeInTheBackground(); });
}

ReadingPositionStore::~ReadingPositionStore() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

ReadingPositionStore& ReadingPositionStore::shared() {
    static ReadingPositionStore store(defaultFileURL(), Writing::inTheBackground);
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

// Beside the file: the books deleted by any process, one JSON string a line,
// so no process writes one of them back from what it still holds.
fs::path deletedFileFor(const fs::path& file) {
    auto deleted = file;
    deleted += ".deleted";
    return deleted;
}

std::set<std::string> deletedBooks(const fs::path& file) {
    std::set<std::string> out;
    auto path = deletedFileFor(file);
    if (!files::fileIdentity(path)) return out;
    std::string bytes;
    try {
        bytes = files::readFile(path);
    } catch (const Error&) {
        return out;
    }
    for (std::size_t at = 0; at < bytes.size();) {
        auto end = bytes.find('\n', at);
        if (end == std::string::npos) break;  // cut short: never acknowledged
        try {
            auto value = json::parse(std::string_view(bytes).substr(at, end - at));
            if (value.is_string()) out.insert(value.get<std::string>());
        } catch (const Error&) {
        }
        at = end + 1;
    }
    return out;
}

std::function<void()>& wholeWriteHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void ReadingPositionStore::setWholeWriteHookForTesting(std::function<void()> hook) { wholeWriteHook() = std::move(hook); }

void ReadingPositionStore::takeInDeletionsLocked() {
    if (!toMarkDeleted_.empty()) {
        std::string lines;
        for (const auto& bookId : toMarkDeleted_) lines += json::write(json::Json(bookId)) + "\n";
        auto path = deletedFileFor(fileURL_);
        auto appended = journal_file::append(path, "", lines);
        journal_file::makeDurable(appended, path);
        toMarkDeleted_.clear();
    }
    for (const auto& bookId : deletedBooks(fileURL_)) {
        removed_.insert(bookId);
        unwritten_.erase(bookId);
        if (positions_ && positions_->erase(bookId)) wholeWriteNeeded_ = true;
    }
}

ReadingPositionStore::Disk ReadingPositionStore::readDisk() const {
    Disk disk;
    if (files::fileIdentity(fileURL_)) {
        auto bytes = files::readFile(fileURL_);
        disk.digest = crypto::sha256Hex(bytes);
        disk.table = json::decode<std::map<std::string, StoredReadingPosition>>(std::string_view(bytes));
    }
    auto journal = reading_position_journal::pathFor(fileURL_);
    if (!files::fileIdentity(journal)) return disk;
    try {
        if (auto lines = reading_position_journal::lines(files::readFile(journal), disk.digest)) {
            for (auto& [bookId, position] : *lines) disk.table[bookId] = std::move(position);
            disk.journalLines = lines->size();
        }
    } catch (const Error&) {
        // A journal that can't be read adds nothing; the file is whole.
    }
    return disk;
}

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
        knownJournal_ = files::fileIdentity(reading_position_journal::pathFor(fileURL_));
        if (!knownIdentity_ && !knownJournal_) return;
        ++fileReads_;
        auto disk = readDisk();
        *positions_ = std::move(disk.table);
        knownDigest_ = std::move(disk.digest);
        journalLines_ = disk.journalLines;
        takeInDeletionsLocked();
    } catch (const Error& e) {
        positions_->clear();
        unreadableError_ = e.clone();
    }
}

void ReadingPositionStore::mergeChangesOnDiskLocked() {
    auto identity = files::fileIdentity(fileURL_);
    auto journal = files::fileIdentity(reading_position_journal::pathFor(fileURL_));
    if ((!identity && !journal) || (identity == knownIdentity_ && journal == knownJournal_)) return;
    ++fileReads_;
    Disk onDisk;
    try {
        onDisk = readDisk();
    } catch (const Error& e) {
        unreadableError_ = e.clone();
        return;
    }
    for (auto& [bookId, position] : onDisk.table) {
        if (removed_.contains(bookId)) continue;
        auto it = positions_->find(bookId);
        if (it == positions_->end()) {
            positions_->emplace(bookId, std::move(position));
            continue;
        }
        // The file keeps whole seconds while this store holds the clock's
        // precision, so the two are compared as the file has them. On a tie,
        // what another process wrote since is the later save, unless this
        // store has changed the book itself since its last write.
        auto mine = std::chrono::floor<std::chrono::seconds>(it->second.updatedAt);
        auto theirs = std::chrono::floor<std::chrono::seconds>(position.updatedAt);
        if (mine < theirs || (mine == theirs && !unwritten_.contains(bookId))) it->second = std::move(position);
    }
    knownIdentity_ = identity;
    knownDigest_ = std::move(onDisk.digest);
    knownJournal_ = journal;
    journalLines_ = onDisk.journalLines;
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
    std::unique_lock lock(mutex_);
    loadLocked();
    auto it = positions_->find(bookId);
    if (it != positions_->end() && it->second == position) return;
    (*positions_)[bookId] = position;
    unwritten_.insert(bookId);
    ++changes_;
    if (writing_ == Writing::inTheBackground) {
        changed_.notify_all();
        return;
    }
    writeTable(lock, true);
    written_ = changes_;
}

void ReadingPositionStore::remove(const std::string& bookId) {
    std::unique_lock lock(mutex_);
    loadLocked();
    // Marked under the file's lock at the write, for every process.
    toMarkDeleted_.insert(bookId);
    removed_.insert(bookId);
    positions_->erase(bookId);
    unwritten_.erase(bookId);
    // Only a whole write takes it out of the file and its journal.
    wholeWriteNeeded_ = true;
    auto target = ++changes_;
    if (writing_ == Writing::inTheBackground) {
        changed_.notify_all();
        changed_.wait(lock, [&] { return written_ >= target; });
        return;
    }
    writeTable(lock, true);
    written_ = changes_;
}

void ReadingPositionStore::flush() {
    std::unique_lock lock(mutex_);
    if (writing_ == Writing::inTheCall) return;
    auto target = changes_;
    changed_.wait(lock, [&] { return written_ >= target; });
}

void ReadingPositionStore::writeInTheBackground() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || written_ < changes_; });
        if (written_ >= changes_) {
            // Going away: the table whole in its one file again.
            if (knownJournal_ || wholeWriteNeeded_) writeTable(lock, true);
            return;
        }
        auto upTo = changes_;
        writeTable(lock, false);
        // What came while the table was written goes out with the next write.
        written_ = upTo;
        changed_.notify_all();
    }
}

void ReadingPositionStore::writeTable(std::unique_lock<std::mutex>& lock, bool whole) {
    try {
        // The folder may hold other personal files of the user; it is private.
        files::createDirectories(fileURL_.parent_path(), fs::perms(0700));
        // Held through the write, so no other process writes in between.
        lock.unlock();
        std::optional<FileLock> fileLock;
        try {
            fileLock.emplace(lockFileFor(fileURL_));
        } catch (...) {
            lock.lock();
            throw;
        }
        lock.lock();
        takeInDeletionsLocked();
        mergeChangesOnDiskLocked();
        if (whole || wholeWriteNeeded_ || unreadableError_ || !knownIdentity_ || journalLines_ >= kLinesBeforeWholeWrite)
            writeWholeLocked(lock);
        else
            appendLocked(lock);
    } catch (const std::exception&) {
        // Only this write is lost: the next one writes the whole table again.
        wholeWriteNeeded_ = true;
    }
}

void ReadingPositionStore::writeWholeLocked(std::unique_lock<std::mutex>& lock) {
    if (unreadableError_ && !setAsideUnreadableLocked()) return;
    auto table = *positions_;
    unwritten_.clear();
    lock.unlock();
    std::string text;
    auto knownDigest = knownDigest_;
    const bool fileAsKnown = knownIdentity_ && files::fileIdentity(fileURL_) == knownIdentity_;
    try {
        text = json::write(json::encode(table));
        // The journal names its file by the digest of its bytes: a journal
        // left behind by a stop between the rename and its removal must
        // never name the new file. So one on top of another file goes
        // first (it adds nothing), and a table whose bytes are the file's
        // already is not written again: the journal just goes.
        auto journal = reading_position_journal::pathFor(fileURL_);
        auto removeJournal = [&] {
            if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
                throw FileError::fromErrno(errno, journal.string(), true);
        };
        if (files::fileIdentity(journal) &&
            !reading_position_journal::lines(files::readFile(journal), fileAsKnown ? knownDigest : std::string()))
            removeJournal();
        if (fileAsKnown && crypto::sha256Hex(text) == knownDigest) {
            removeJournal();
            files::syncFolderOf(journal);
        } else {
            files::writeFileAtomically(fileURL_, text, fs::perms(0600));
            if (wholeWriteHook()) wholeWriteHook()();
            // The file holds the journal's positions now.
            removeJournal();
        }
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    knownIdentity_ = files::fileIdentity(fileURL_);
    knownDigest_ = crypto::sha256Hex(text);
    knownJournal_.reset();
    journalLines_ = 0;
    wholeWriteNeeded_ = false;
}

void ReadingPositionStore::appendLocked(std::unique_lock<std::mutex>& lock) {
    std::vector<reading_position_journal::Line> lines;
    for (const auto& bookId : unwritten_) lines.emplace_back(bookId, positions_->at(bookId));
    unwritten_.clear();
    if (lines.empty()) return;
    auto digest = knownDigest_;
    lock.unlock();
    files::FileIdentity journal;
    try {
        journal = reading_position_journal::append(fileURL_, digest, lines);
    } catch (...) {
        lock.lock();
        throw;
    }
    lock.lock();
    knownJournal_ = journal;
    journalLines_ += lines.size();
}

} // namespace tomelet
