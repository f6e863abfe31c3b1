// AnnotationSyncEngine: the one place every annotation change and reading
// position of every book passes through. It keeps each book's cache in
// memory and on disk, applies a local change at once and queues it, and
// syncs one book on request: push the queue in order, put back the server's
// version of refused annotations, pull the change feed from the stored
// cursor, and fetch every device's reading position.
//
// A local change is one line appended to the book's journal before the call
// returns (so a crash of the process never loses it), synced to the disk by
// the engine's own thread moments later; the book's file is written whole,
// off the caller's thread and outside the engine's lock, by the book's sync
// (as it goes and when it ends, failed or not) and when the engine goes away.
//
// Thread-safe. Local changes and cache reads never wait for the network; the
// engine's lock is never held across a request, and every sync step takes the
// book's cache afresh after its request, so changes made meanwhile survive.
// Syncs of one book run one after another; the calls that come while one
// runs wait for one more sync together, so a stalled server leaves at most
// one sync waiting per book. Syncs of different books run side by side.
//
// Several processes may share the folder: every change first takes in what
// the others wrote; one process at a time pushes a book (the others' syncs
// of it wait for its push lock), reading the disk again before each request,
// so an operation any process recorded as sent never goes out again; a
// book's deletion by any of them is seen by the others before they write.
#pragma once

#include "annotations/annotation_cache_store.h"
#include "annotations/book_annotation_cache.h"
#include "diagnostics/activity_log.h"
#include "model/annotation_sync_api.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"

#include <condition_variable>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tomelet {

struct AnnotationSyncOptions {
    // Change pages one sync asks for at most; the next sync goes on from the
    // stored cursor.
    std::int64_t maximumPagesPerSync = 200;
    // Called on the thread that is about to read and decode a book's file,
    // outside the engine's lock (a test records the thread, or holds it).
    std::function<void(const std::string& bookId)> readingProbe{};
};

class AnnotationSyncEngine {
public:
    static constexpr std::int64_t kPageLimit = 500;
    static constexpr std::size_t kRejectionMessageCharacters = 500;
    // Operations a push sends between two writes of the book's file.
    static constexpr std::size_t kOperationsPerSave = 100;
    // The longest note body kept, in code points; what goes past is cut.
    static constexpr std::size_t kMaximumNoteCharacters = 20'000;
    static std::string boundedNoteBody(std::string body);
    using Options = AnnotationSyncOptions;

    AnnotationSyncEngine(AnnotationSyncAPI& api, AnnotationCacheStore store,
                         std::shared_ptr<Clock> clock = Clock::shared(), Options options = {});
    // Writes every book's file whole (a clean close leaves each book's cache
    // in its one file) and syncs what is still to be synced.
    ~AnnotationSyncEngine();
    AnnotationSyncEngine(const AnnotationSyncEngine&) = delete;
    AnnotationSyncEngine& operator=(const AnnotationSyncEngine&) = delete;

    // Over the shared backend client and the default cache folder.
    static AnnotationSyncEngine& shared();

    // The book's cache: in memory, else its file, else a new one. An
    // unreadable file is moved aside (and logged) before a new cache starts.
    BookAnnotationCache cache(const std::string& bookId);
    // The book's queued operations other than reading positions and its
    // refusals, without copying its cache.
    struct Counts {
        std::size_t pending = 0;
        std::size_t failed = 0;
    };
    Counts counts(const std::string& bookId);
    // The error of the book's last save when it failed: the cache in memory
    // then holds changes its file doesn't. Cleared by the next good save.
    std::shared_ptr<const Error> saveFailure(const std::string& bookId);
    // Whether the book's file could not be read when the engine first took
    // it, so what it held (unsent changes among it) is not in the cache; the
    // file was kept aside under the name given (none when even that failed).
    // Also when its journal could not be read whole: what could be read of
    // it is in the cache, and a copy of the journal kept under the name
    // given. Stays until dismissed or until a sync of the book succeeds.
    struct UnreadableCache {
        std::optional<std::filesystem::path> keptAs;
        friend bool operator==(const UnreadableCache&, const UnreadableCache&) = default;
    };
    std::optional<UnreadableCache> unreadableCache(const std::string& bookId);
    void dismissUnreadableCache(const std::string& bookId);

    // Local changes: applied, queued and saved in one step; a failed save is
    // remembered (saveFailure) and retried by every later save of the book,
    // which then writes the file whole.
    void upsertHighlight(const std::string& bookId, const AnnotationHighlight& highlight,
                         const UpsertHighlightBody& body);
    void deleteHighlight(const std::string& bookId, const std::string& id);
    void upsertNote(const std::string& bookId, const AnnotationNote& note, const UpsertNoteBody& body);
    void deleteNote(const std::string& bookId, const std::string& id);
    void upsertBookmark(const std::string& bookId, const AnnotationBookmark& bookmark, const UpsertBookmarkBody& body);
    void deleteBookmark(const std::string& bookId, const std::string& id);
    // Records this device's position in the cache and queues it (one queued
    // position per device).
    void recordReadingPosition(const std::string& bookId, const PutReadingPositionBody& body, AnnotationTimestamp time);

    // Blocks until this book's running sync has ended, then syncs it; gives
    // the cache afterwards or throws AnnotationSyncError (pushFailed or
    // pullFailed). Callers that come while a sync waits share it (with the
    // first device id given). A started sync runs to its end whoever waits
    // for it. The
    // pull ends at the last page, at a cursor this sync has already been
    // given (a server going round in circles), or after the most pages one
    // sync asks for; the sync then goes on to the positions and succeeds.
    BookAnnotationCache sync(const std::string& bookId, const std::optional<std::string>& deviceId,
                             std::int64_t limit = kPageLimit);

    // The status and message of a refusal for good (a 4xx other than 401,
    // 403, 408, 425 and 429), or nothing for an error worth retrying.
    static std::optional<std::pair<std::int64_t, std::string>> permanentRejection(const Error& error);
    // Whether a failed deletion means the annotation is gone already (404 or
    // 410: another device deleted it, or a reply was lost after the server
    // deleted it). Such an operation is done, not refused.
    static bool deletionAlreadyDone(const PendingAnnotationOp& op, const Error& error);
    // Applies one change page: skips ids with a queued operation, then moves
    // the cursor (when the page names one) and `lastSyncedAt`.
    static void applyPage(const AnnotationSyncPage& page, BookAnnotationCache& cache);

    // The book is deleted: its cache leaves memory, and its file, journal
    // and lock files leave the disk; later changes of it stay in memory only.
    // The mark of the deletion stays, so no other process sharing the folder
    // writes the book back. Throws FileError when a file can't be removed.
    void forgetBook(const std::string& bookId);

    // Returns once every local change made so far is synced to the disk
    // (a power loss can't take it any more).
    void waitUntilDurable();
    // Writes the book's file whole from what the engine holds and drops its
    // journal, unless they hold that already. Errors go to saveFailure.
    void writeWhole(const std::string& bookId);

    // How many callers wait for the book's next sync, for tests.
    std::size_t callersWaitingForTesting(const std::string& bookId);

private:
    // The sync a book's callers wait for while another one runs.
    struct WaitingSync {
        std::optional<std::string> deviceId;
        std::int64_t limit = kPageLimit;
        std::size_t callers = 1;
        bool done = false;
        std::optional<BookAnnotationCache> result;
        std::exception_ptr error;
    };
    struct BookQueue {
        bool running = false;
        std::shared_ptr<WaitingSync> waiting;
    };

    // A book's file and journal as this engine last read or wrote them: their
    // content, the base of a merge with another process's changes.
    struct OnDisk {
        BookAnnotationCache cache;
        AnnotationCacheStore::Version version;
        // Another process wrote since: `cache` no longer is what is on disk.
        bool stale = false;
    };
    // A journal line waiting to be synced to the disk.
    struct Unsynced {
        std::string bookId;
        int fd = -1;
        bool created = false;
    };

    BookAnnotationCache performSync(const std::string& bookId, const std::optional<std::string>& deviceId,
                                    std::int64_t limit);
    void send(const PendingAnnotationOp& op, const std::string& bookId);
    // Whether the server no longer has the book: asked after a 404, which
    // for an annotation's request may also mean the annotation is gone.
    bool bookIsGone(const std::string& bookId, const Error& error);
    // Takes the book's cache under the lock, lets `change` edit it and keeps
    // it for the next whole write; gives the changed copy.
    template <class F>
    BookAnnotationCache update(const std::string& bookId, F&& change);
    // A local change: applied and appended to the book's journal.
    void record(const std::string& bookId, const AnnotationJournalEntry& entry);
    void recordSaveFailureLocked(const std::string& bookId, const Error& e);
    void syncJournals();
    // A book's stored cache as read, with its file kept aside when it was
    // unreadable.
    struct Loaded {
        AnnotationCacheStore::ReadResult result;
        // Another process deleted the book.
        bool deleted = false;
        std::optional<std::pair<UnreadableCache, LogMetadata>> keptAside;
    };
    // Under the book's file lock, without the engine's.
    Loaded readFromDisk(const std::string& bookId) const;
    std::pair<UnreadableCache, LogMetadata> setAside(const std::string& bookId) const;
    void installLocked(const std::string& bookId, Loaded loaded);
    // Every public entry that takes a book's cache calls this first, without
    // the lock: the book's file is read and decoded outside it, so a large
    // book holds up only the callers of that book.
    void ensureLoaded(const std::string& bookId);
    BookAnnotationCache& cacheLocked(const std::string& bookId);
    // Writes the book's file whole under the lock, first taking in what
    // another process wrote since this engine last read or wrote it.
    void saveLocked(const std::string& bookId);
    // Under the book's file lock: merges the file into the cache when another
    // process changed it. False when another process deleted the book: it is
    // forgotten here too, and nothing of it may be written.
    bool mergeFromDiskLocked(const std::string& bookId);
    void forgetLocked(const std::string& bookId);
    // Under the book's file lock.
    void forgetDeletedLocked(const std::string& bookId);
    void reportJournalAsideLocked(const std::string& bookId, const AnnotationCacheStore::ReadResult& read);
    // An unreadable file found: kept aside, logged and reported.
    void setAsideLocked(const std::string& bookId, const Error& why);
    void reportSetAsideLocked(const std::string& bookId, const Error& why,
                              std::pair<UnreadableCache, LogMetadata> keptAside);

    AnnotationSyncAPI& api_;
    AnnotationCacheStore store_;
    std::shared_ptr<Clock> clock_;
    Options options_;

    std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::map<std::string, BookAnnotationCache> caches_;
    // Books whose file is being read, outside the lock.
    std::set<std::string> loading_;
    std::condition_variable loadedChanged_;
    std::map<std::string, BookQueue> queues_;
    std::map<std::string, std::shared_ptr<const Error>> saveFailures_;
    std::set<std::string> loggedSaveFailures_;
    std::map<std::string, UnreadableCache> unreadable_;
    std::map<std::string, OnDisk> onDisk_;
    // Counts each book's changes in memory: a whole write prepared outside
    // the lock goes in only when none came meanwhile.
    std::map<std::string, std::uint64_t> generations_;
    // Books whose file doesn't hold everything: a journal, or changes in
    // memory only.
    std::set<std::string> unwritten_;
    // Books deleted: nothing of them is read from or written to the disk.
    std::set<std::string> forgotten_;
    // The change page size that got through for a book whose pages had to
    // be made smaller.
    std::map<std::string, std::int64_t> pageLimits_;
    // One whole write at a time.
    std::mutex writingWhole_;

    std::mutex syncingMutex_;
    std::condition_variable syncingChanged_;
    std::vector<Unsynced> unsynced_;
    std::uint64_t appended_ = 0, synced_ = 0;
    bool stopping_ = false;
    std::jthread syncer_;
};

} // namespace tomelet
