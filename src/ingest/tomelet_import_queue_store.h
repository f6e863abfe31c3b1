// TomeletImportQueueStore: the one owner of the shared queue file inside a
// process. It reads the file, replaces it atomically, refuses to write a
// state older than one it has seen, and makes the four edits of the agent
// command line (retry, clear finished, prune failed, remove a book's jobs).
//
// Thread-safe: calls run one at a time (a private mutex), and every
// read-modify-write of the file also holds an exclusive lock on
// "<file>.lock", so the window app's saves and the command line's edits in
// another process never interleave. The window app's save re-reads the file
// under that lock and folds in an edit it hasn't seen yet.
#pragma once

#include "ingest/import_queue_merge.h"
#include "ingest/tomelet_import_queue_snapshot.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class TomeletActivityLog;

struct TomeletImportQueueStoreOptions {
    // The queue file; unset: $TOMELET_AGENT_IMPORT_QUEUE_PATH when set and
    // not empty (the file itself, used as it stands), else
    // <data folder>/ImportQueue/state.json.
    std::optional<std::filesystem::path> fileURL = std::nullopt;
    // Where the warning about a set-aside unreadable file goes (the
    // shared activity log when unset).
    TomeletActivityLog* activityLog = nullptr;
    // The time of an edit's new state (the shared clock when unset).
    std::shared_ptr<Clock> clock = nullptr;
};

class TomeletImportQueueStore {
public:
    using Options = TomeletImportQueueStoreOptions;

    struct RetryResult {
        TomeletImportQueueSnapshot snapshot;
        ImportQueueItem item;
    };
    struct EditResult {
        TomeletImportQueueSnapshot snapshot;
        std::vector<ImportQueueItem> removed;  // in queue order
    };

    explicit TomeletImportQueueStore(Options options = {}, const Environment& env = Environment::process());
    // The process's store, made on first use from the process environment.
    static TomeletImportQueueStore& shared();

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::filesystem::path lockFileURL() const;
    // The highest revision this process has read from the file or written
    // to it as the app's own state.
    std::int64_t latestRevision() const;

    // The file's state; a missing, unreadable or foreign file reads as
    // TomeletImportQueueSnapshot::empty(). Never throws.
    TomeletImportQueueSnapshot load();

    // The window app's save. A snapshot older than latestRevision is dropped
    // without error. Otherwise, under the file lock: a file that doesn't read
    // as a queue state is first set aside as "state.json.unreadable-<UTC
    // time>" (with a warning in the activity log); when the file holds a state
    // the app has neither written nor adopted (a command-line edit), that edit
    // is folded into the snapshot and the result is written with a revision
    // above both; else the snapshot is written as it stands. Throws the error
    // of creating the folder, encoding or writing; the old file then stays.
    void save(const TomeletImportQueueSnapshot& snapshot);

    // The app took `snapshot` (as load gave it) as its queue, at its restore
    // or at a poll that adopts a newer revision: its next save builds on it.
    // A save compares the file with the state the app last saved or adopted
    // to tell a command-line edit from the app's own state; before the first
    // of either it writes the app's snapshot as it stands.
    void noteAdopted(const TomeletImportQueueSnapshot& snapshot);

    // The command line's edits. Each reads the file, and when it changes
    // something writes the read revision plus one with the current time.
    // Refusals are TomeletAgentError::invalidArguments with the exact texts
    // the command line prints; a refused edit or one that changes nothing
    // writes nothing.
    RetryResult retryFailedJob(std::string_view jobId);
    EditResult clearFinishedJobs();
    EditResult pruneFailedJobs();
    EditResult removeJobs(std::string_view bookId);

private:
    enum class FileState { missing, unreadable, valid };
    struct ReadResult {
        FileState state = FileState::missing;
        TomeletImportQueueSnapshot snapshot;
    };

    // Logs the items it had to leave out.
    ReadResult readFile() const;
    TomeletImportQueueSnapshot loadLocked();
    void prepareFolder() const;
    // Renames the file aside; gives the new name. Throws FileError.
    std::string setAsideUnreadableFile();
    void writeFile(const TomeletImportQueueSnapshot& snapshot) const;
    template <class Select>
    EditResult removeItems(Select select);

    std::filesystem::path fileURL_;
    bool markFolderExcluded_ = false;  // the default location only
    TomeletActivityLog* activityLog_;
    std::shared_ptr<Clock> clock_;

    mutable std::mutex mutex_;
    std::int64_t latestRevision_ = 0;
    // The state the app last saved or adopted: what its next save builds on.
    std::optional<QueueState> appBase_;
};

} // namespace tomelet
