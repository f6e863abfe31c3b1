/*
 * Keeps the import queue's state in one file that several processes edit. Public calls take the
 * mutex, and those that write also take the file lock, always in that order, before they read the
 * file, work out a new state and replace it. latestRevision_ holds back saves older than what this
 * process has seen, while appBase_ is the common ancestor that lets save tell another process's
 * edit from the app's own changes. The edits that remove jobs share removeItems and differ only in
 * their predicate. They leave appBase_ alone, so a later save sees them as foreign edits and folds
 * them in.
 */
#include "ingest/tomelet_import_queue_store.h"

#include "diagnostics/activity_log.h"
#include "ingest/queue_file_lock.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSubsystem = "ingest";

fs::path defaultFileURL(const Environment& env) {
    return storage::applicationSupportDirectory(env) / "ImportQueue" / "state.json";
}

// An explicit option wins over the environment variable, and an empty variable counts as unset.
fs::path chooseFileURL(const std::optional<fs::path>& given, const Environment& env) {
    if (given) return *given;
    if (auto value = env.get("TOMELET_AGENT_IMPORT_QUEUE_PATH"); value && !value->empty()) return fs::path(*value);
    return defaultFileURL(env);
}

// Signed overflow is undefined in C++, so the largest revision is refused before one is added. The
// callers reach this before writeFile, so the queue file keeps its content.
std::int64_t nextRevision(std::int64_t revision) {
    if (revision == std::numeric_limits<std::int64_t>::max()) {
        throw TomeletAgentError::invalidArguments("Import queue revision cannot grow any further");
    }
    return revision + 1;
}

// "20261217T195423Z": a file-name-safe UTC time.
std::string compactUTC(std::chrono::system_clock::time_point time) {
    // to_time_t may round or truncate a finer time; flooring first fixes the second that is used.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

} // namespace

// markFolderExcluded_ reads fileURL_, so fileURL_ must stay declared before it in the class. A
// path given in the options leaves the flag off even if it equals the default one.
TomeletImportQueueStore::TomeletImportQueueStore(Options options, const Environment& env)
    : fileURL_(chooseFileURL(options.fileURL, env)),
      markFolderExcluded_(!options.fileURL && fileURL_ == defaultFileURL(env)),
      activityLog_(options.activityLog),
      clock_(options.clock ? std::move(options.clock) : Clock::shared()) {}

TomeletImportQueueStore& TomeletImportQueueStore::shared() {
    static TomeletImportQueueStore store;
    return store;
}

fs::path TomeletImportQueueStore::lockFileURL() const {
    fs::path lock = fileURL_;
    // Appends to the file name itself, giving "state.json.lock"; the "/" operator would name a
    // child of the file instead.
    lock += ".lock";
    return lock;
}

std::int64_t TomeletImportQueueStore::latestRevision() const {
    std::lock_guard lock(mutex_);
    return latestRevision_;
}

// Callers hold mutex_. Missing and unreadable are kept apart because save sets only an unreadable
// file aside.
TomeletImportQueueStore::ReadResult TomeletImportQueueStore::readFile() const {
    std::error_code ec;
    // Doesn't follow links, so a link whose target is gone counts as present rather than missing.
    if (fs::symlink_status(fileURL_, ec).type() == fs::file_type::not_found) return {};
    std::string bytes;
    try {
        bytes = files::readFile(fileURL_);
    } catch (const std::exception&) {
        return {FileState::unreadable, TomeletImportQueueSnapshot::empty()};
    }
    std::vector<std::string> dropped;
    auto snapshot = decodeQueueFile(bytes, &dropped);
    if (!snapshot) return {FileState::unreadable, TomeletImportQueueSnapshot::empty()};
    if (!dropped.empty()) {
        auto& log = activityLog_ ? *activityLog_ : TomeletActivityLog::shared();
        log.log(TomeletLogLevel::warning, kSubsystem, "queue.items-dropped",
                "Import queue items that could not be read were left out", std::nullopt, std::nullopt,
                {{"count", std::to_string(dropped.size())}, {"reason", dropped.front()}});
    }
    return {FileState::valid, std::move(*snapshot)};
}

// Callers hold mutex_. Reading raises latestRevision_ but can't lower it: after revision 9 was
// seen, a file at 4 leaves it at 9. An unreadable file gives the empty state and leaves the
// counter alone.
TomeletImportQueueSnapshot TomeletImportQueueStore::loadLocked() {
    auto read = readFile();
    if (read.state != FileState::valid) return TomeletImportQueueSnapshot::empty();
    latestRevision_ = std::max(latestRevision_, read.snapshot.revision);
    return std::move(read.snapshot);
}

TomeletImportQueueSnapshot TomeletImportQueueStore::load() {
    std::lock_guard lock(mutex_);
    return loadLocked();
}

void TomeletImportQueueStore::prepareFolder() const {
    fs::path folder = fileURL_.parent_path();
    if (folder.empty()) return;  // a bare file name: the working folder
    files::createDirectories(folder, fs::perms(0700));
    // Only our own folder: a path given from outside may point into a folder
    // of the user's whose backups we have no business turning off.
    if (markFolderExcluded_) files::markExcludedFromBackup(folder);
}

// Call this under the file lock. A first file becomes "state.json.unreadable-20261217T195423Z"; if
// that name is taken, "-2" is appended, then "-3". A free name matters because a POSIX rename
// replaces an existing target.
std::string TomeletImportQueueStore::setAsideUnreadableFile() {
    const std::string stem = fileURL_.filename().string() + ".unreadable-" + compactUTC(clock_->wallNow());
    fs::path target = fileURL_.parent_path() / stem;
    std::error_code ec;
    for (int n = 2; fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n) {
        target = fileURL_.parent_path() / (stem + "-" + std::to_string(n));
    }
    fs::rename(fileURL_, target, ec);
    if (ec) throw FileError::fromErrno(ec.value(), fileURL_.string(), true);
    return target.filename().string();
}

void TomeletImportQueueStore::writeFile(const TomeletImportQueueSnapshot& snapshot) const {
    // The file names the user's books: readable by the user alone.
    files::writeFileAtomically(fileURL_, encodeQueueFile(snapshot), fs::perms(0600));
}

void TomeletImportQueueStore::save(const TomeletImportQueueSnapshot& snapshot) {
    // Both outlive the locked block, so the warning is logged and the error rethrown after the
    // mutex is released. The warning is logged even when the write that followed the renaming
    // failed.
    std::optional<std::string> setAside;
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        // An equal revision passes: with 7 as the latest, a save numbered 6 is dropped and one
        // numbered 7 is written.
        if (snapshot.revision < latestRevision_) return;  // an older state than one already seen
        try {
            // The lock file lies in the same folder, so the folder has to exist before the lock is
            // taken.
            prepareFolder();
            QueueFileLock fileLock(lockFileURL());
            auto current = readFile();
            if (current.state == FileState::unreadable) setAside = setAsideUnreadableFile();

            TomeletImportQueueSnapshot out = snapshot;
            // Copied from the app's snapshot before any merge, since this and not the merged state
            // becomes the next base.
            QueueState ours{snapshot.items, snapshot.isPaused};
            if (current.state == FileState::valid && appBase_) {
                QueueState theirs{std::move(current.snapshot.items), current.snapshot.isPaused};
                // Compares the items and the paused flag, not the revision, so a file that differs
                // only in its number or date needs no merge.
                if (theirs != *appBase_) {
                    // Another process edited the file since the app last wrote
                    // or adopted it. Writing the app's state as it stands would
                    // undo that edit; fold it in, and number the result above
                    // both, so the app's next poll adopts it.
                    auto merged = mergeQueueEdit(*appBase_, ours, theirs);
                    out.items = std::move(merged.items);
                    out.isPaused = merged.isPaused;
                    // If the app last wrote 5, the command line then wrote 6 and the app now saves
                    // its own 6, the merged state gets 7.
                    out.revision = nextRevision(std::max(current.snapshot.revision, snapshot.revision));
                }
            }
            writeFile(out);
            // The app's own revision, not the merged one: the app's next
            // saves, numbered from its own counter, must still be accepted
            // until it has adopted the merged state.
            latestRevision_ = std::max(latestRevision_, snapshot.revision);
            // Were the merged state the base, the next save would find the file equal to it, skip
            // the merge and write the app's snapshot without the other process's edit. Base and
            // counter change only after writeFile succeeds, so a failed save leaves both as they
            // were.
            appBase_ = std::move(ours);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (setAside) {
        auto& log = activityLog_ ? *activityLog_ : TomeletActivityLog::shared();
        log.log(TomeletLogLevel::warning, kSubsystem, "queue.file-set-aside",
                "Unreadable import queue file kept aside before it was replaced", std::nullopt, std::nullopt,
                {{"file", *setAside}});
    }
    if (failure) std::rethrow_exception(failure);
}

// Changes memory only. Without the new base, the next save would take the adopted state for a
// foreign edit and merge it again.
void TomeletImportQueueStore::noteAdopted(const TomeletImportQueueSnapshot& snapshot) {
    std::lock_guard lock(mutex_);
    latestRevision_ = std::max(latestRevision_, snapshot.revision);
    appBase_ = QueueState{snapshot.items, snapshot.isPaused};
}

template <class Select>
TomeletImportQueueStore::EditResult TomeletImportQueueStore::removeItems(Select select) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // No folder, no file: nothing to remove, and nothing to create.
    if (!fileURL_.parent_path().empty() && !fs::is_directory(fileURL_.parent_path(), ec)) {
        return {TomeletImportQueueSnapshot::empty(), {}};
    }
    QueueFileLock fileLock(lockFileURL());
    auto snapshot = loadLocked();
    EditResult result;
    std::vector<ImportQueueItem> kept;
    // Copies each item, so snapshot stays whole and can be returned as it was read when nothing
    // matched.
    for (auto& item : snapshot.items) (select(item) ? result.removed : kept).push_back(item);
    if (result.removed.empty()) {
        result.snapshot = std::move(snapshot);
        return result;
    }
    // Starting from a copy carries the paused flag over unchanged.
    TomeletImportQueueSnapshot next = snapshot;
    next.revision = nextRevision(snapshot.revision);
    next.items = std::move(kept);
    next.updatedAt = wholeSecondDate(clock_->wallNow());
    prepareFolder();
    writeFile(next);
    latestRevision_ = std::max(latestRevision_, next.revision);
    result.snapshot = std::move(next);
    return result;
}

// Moves the job to the end of the queue: a failed A in A, B, C gives B, C, A. The refusals come
// before anything is written. An unreadable file loads as empty, so it ends in "not found" and
// stays in place.
TomeletImportQueueStore::RetryResult TomeletImportQueueStore::retryFailedJob(std::string_view jobId) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!fileURL_.parent_path().empty() && !fs::is_directory(fileURL_.parent_path(), ec)) {
        throw TomeletAgentError::invalidArguments("Import job was not found");
    }
    QueueFileLock fileLock(lockFileURL());
    auto snapshot = loadLocked();
    auto found = std::find_if(snapshot.items.begin(), snapshot.items.end(),
                              [&](const ImportQueueItem& item) { return sameJobID(item.id, jobId); });
    if (found == snapshot.items.end()) throw TomeletAgentError::invalidArguments("Import job was not found");
    if (found->state != ImportQueueItemState::failed) {
        throw TomeletAgentError::invalidArguments("Import job is not failed");
    }
    if (found->isFailedImportWithBook()) {
        throw TomeletAgentError::invalidArguments(
            "Import job owns incomplete remote data and must be retried from Tomelet");
    }
    TomeletImportQueueSnapshot next = snapshot;
    next.revision = nextRevision(snapshot.revision);
    next.updatedAt = wholeSecondDate(clock_->wallNow());
    // found points into snapshot.items, so its index is carried over to the copy in next.
    auto position = next.items.begin() + (found - snapshot.items.begin());
    // Copied out first, because erase destroys or overwrites the element at that position.
    ImportQueueItem item = *position;
    next.items.erase(position);
    item.markWaitingForRetry();
    next.items.push_back(item);
    prepareFolder();
    writeFile(next);
    latestRevision_ = std::max(latestRevision_, next.revision);
    return {std::move(next), std::move(item)};
}

TomeletImportQueueStore::EditResult TomeletImportQueueStore::clearFinishedJobs() {
    return removeItems([](const ImportQueueItem& item) {
        using S = ImportQueueItemState;
        bool finished = item.state == S::completed || item.state == S::needsReview || item.state == S::failed;
        // A failed import that has a book stays queued, matching the jobs that retryFailedJob
        // refuses.
        return finished && !item.isFailedImportWithBook();
    });
}

TomeletImportQueueStore::EditResult TomeletImportQueueStore::pruneFailedJobs() {
    return removeItems([](const ImportQueueItem& item) {
        // Narrower than clearFinishedJobs: completed jobs and those needing review stay.
        return item.state == ImportQueueItemState::failed && !item.bookId;
    });
}

TomeletImportQueueStore::EditResult TomeletImportQueueStore::removeJobs(std::string_view bookId) {
    // Takes the book's jobs in whatever state they are. The identifier must match exactly, case
    // included, unlike job identifiers.
    return removeItems([&](const ImportQueueItem& item) { return item.bookId && *item.bookId == bookId; });
}

} // namespace tomelet
