#include "annotations/annotation_sync_engine.h"

#include "backend/api_client.h"
#include "diagnostics/processing_event_log.h"
#include "model/annotation_sync_error.h"
#include "model/tomelet_error.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace tomelet {

namespace {

constexpr const char* kSubsystem = "annotations";

// The description of an error that goes into a sync error's message.
std::string describe(const std::exception& e) {
    if (auto* error = dynamic_cast<const Error*>(&e)) {
        if (auto* t = errorAs<TomeletError>(*error); t && t->errorCase() == TomeletError::Case::http)
            return error->description() + " (HTTP " + std::to_string(t->number()) + ")";
        return error->description();
    }
    return e.what();
}

// A reply longer than the client takes.
bool isTooLarge(const Error& error) {
    auto* e = errorAs<URLError>(error);
    return e && e->urlCode() == URLErrorCode::dataLengthExceedsMaximum;
}

} // namespace

AnnotationSyncEngine::AnnotationSyncEngine(AnnotationSyncAPI& api, AnnotationCacheStore store,
                                           std::shared_ptr<Clock> clock, Options options)
    : api_(api), store_(std::move(store)), clock_(std::move(clock)), options_(options),
      syncer_(spawnThread([this] { syncJournals(); })) {}

AnnotationSyncEngine::~AnnotationSyncEngine() {
    std::vector<std::string> books;
    {
        std::lock_guard lock(mutex_);
        books.assign(unwritten_.begin(), unwritten_.end());
    }
    for (const auto& book : books) writeWhole(book);
    {
        std::lock_guard lock(syncingMutex_);
        stopping_ = true;
    }
    syncingChanged_.notify_all();
    if (syncer_.joinable()) syncer_.join();
}

void AnnotationSyncEngine::syncJournals() {
    std::unique_lock lock(syncingMutex_);
    while (true) {
        syncingChanged_.wait(lock, [&] { return stopping_ || !unsynced_.empty(); });
        if (unsynced_.empty()) return;
        auto batch = std::move(unsynced_);
        unsynced_.clear();
        auto upTo = appended_;
        lock.unlock();
        std::vector<std::pair<std::string, int>> failures;
        bool folderToSync = false;
        for (const auto& u : batch) {
            if (::fdatasync(u.fd) != 0) failures.emplace_back(u.bookId, errno);
            ::close(u.fd);
            folderToSync = folderToSync || u.created;
        }
        // A journal just made is in its folder for good only once the folder
        // is synced.
        if (folderToSync) {
            int dir = ::open(store_.directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0 || ::fsync(dir) != 0)
                for (const auto& u : batch)
                    if (u.created) failures.emplace_back(u.bookId, errno);
            if (dir >= 0) ::close(dir);
        }
        if (!failures.empty()) {
            // The next change of such a book writes its file whole.
            std::lock_guard engineLock(mutex_);
            for (const auto& [book, error] : failures)
                recordSaveFailureLocked(book, FileError::fromErrno(error, store_.journalFor(book).string(), true));
        }
        lock.lock();
        synced_ = upTo;
        syncingChanged_.notify_all();
    }
}

void AnnotationSyncEngine::waitUntilDurable() {
    std::unique_lock lock(syncingMutex_);
    auto target = appended_;
    syncingChanged_.wait(lock, [&] { return synced_ >= target; });
}

AnnotationSyncEngine& AnnotationSyncEngine::shared() {
    static AnnotationSyncEngine engine(APIClient::shared(), AnnotationCacheStore());
    return engine;
}

// ---- caches

AnnotationSyncEngine::Loaded AnnotationSyncEngine::readFromDisk(const std::string& bookId) const {
    if (options_.readingProbe) options_.readingProbe(bookId);
    Loaded loaded;
    std::unique_ptr<FileLock> fileLock;
    try {
        fileLock = store_.lock(bookId);
        if (store_.isDeleted(bookId)) {
            // Deleted by another process: nothing of it is read, and what
            // taking the lock made goes again.
            store_.remove(bookId);
            loaded.deleted = true;
            return loaded;
        }
        // No other process writes the file while the lock is ours: what
        // temporary files are left beside it come from writes killed midway.
        store_.removeStaleTemporaryFiles(bookId);
    } catch (const Error&) {
        // Read without the lock; the save will tell what is wrong.
    }
    loaded.result = store_.read(bookId);
    if (loaded.result.outcome == AnnotationCacheStore::ReadOutcome::unreadable) loaded.keptAside = setAside(bookId);
    return loaded;
}

std::pair<AnnotationSyncEngine::UnreadableCache, LogMetadata> AnnotationSyncEngine::setAside(const std::string& bookId) const {
    // Whatever the file holds (unsent changes among it) must not be
    // overwritten by the next save: it is kept aside for inspection.
    std::pair<UnreadableCache, LogMetadata> out;
    try {
        out.first.keptAs = store_.setAside(bookId);
        out.second["setAsideAs"] = out.first.keptAs->filename().string();
    } catch (const Error& e) {
        out.second["setAsideError"] = e.description();
    }
    return out;
}

void AnnotationSyncEngine::installLocked(const std::string& bookId, Loaded loaded) {
    if (loaded.deleted) forgetLocked(bookId);
    auto& cache = caches_.emplace(bookId, BookAnnotationCache{bookId}).first->second;
    auto& disk = onDisk_[bookId];
    disk.cache = BookAnnotationCache{bookId};
    auto& result = loaded.result;
    disk.version = result.version;
    if (result.version.journal) unwritten_.insert(bookId);
    if (result.journalAside) reportJournalAsideLocked(bookId, result);
    if (result.outcome == AnnotationCacheStore::ReadOutcome::read) {
        cache = std::move(*result.cache);
        disk.cache = cache;
    } else if (result.outcome == AnnotationCacheStore::ReadOutcome::unreadable && loaded.keptAside) {
        reportSetAsideLocked(bookId, *result.error, std::move(*loaded.keptAside));
    }
}

void AnnotationSyncEngine::ensureLoaded(const std::string& bookId) {
    std::unique_lock lock(mutex_);
    while (loading_.contains(bookId)) loadedChanged_.wait(lock);
    if (caches_.contains(bookId)) return;
    if (forgotten_.contains(bookId)) {
        installLocked(bookId, {});
        return;
    }
    // Decoding a book with thousands of annotations takes a while: it is
    // done outside the engine's lock, so other books' changes and syncs go
    // on meanwhile; callers of this book wait for it.
    loading_.insert(bookId);
    lock.unlock();
    std::optional<Loaded> loaded;
    try {
        loaded = readFromDisk(bookId);
    } catch (...) {
        lock.lock();
        loading_.erase(bookId);
        loadedChanged_.notify_all();
        throw;
    }
    lock.lock();
    loading_.erase(bookId);
    if (!caches_.contains(bookId)) installLocked(bookId, std::move(*loaded));
    loadedChanged_.notify_all();
}

BookAnnotationCache& AnnotationSyncEngine::cacheLocked(const std::string& bookId) {
    if (auto it = caches_.find(bookId); it != caches_.end()) return it->second;
    // Only a book every public entry has loaded comes here, unless it was
    // forgotten meanwhile; read in place then.
    installLocked(bookId, forgotten_.contains(bookId) ? Loaded{} : readFromDisk(bookId));
    return caches_.at(bookId);
}

void AnnotationSyncEngine::setAsideLocked(const std::string& bookId, const Error& why) {
    reportSetAsideLocked(bookId, why, setAside(bookId));
}

void AnnotationSyncEngine::reportSetAsideLocked(const std::string& bookId, const Error& why,
                                                std::pair<UnreadableCache, LogMetadata> keptAside) {
    unreadable_[bookId] = keptAside.first;
    onDisk_[bookId].version = {store_.identity(bookId), {}, files::fileIdentity(store_.journalFor(bookId))};
    logProcessingEvent(why, TomeletLogLevel::warning, kSubsystem, "annotationCacheUnreadable",
                       "The annotation cache file of a book could not be read; a new cache was started.", bookId,
                       std::nullopt, keptAside.second);
}

void AnnotationSyncEngine::reportJournalAsideLocked(const std::string& bookId,
                                                    const AnnotationCacheStore::ReadResult& read) {
    const auto& aside = *read.journalAside;
    LogMetadata metadata{{"keptChanges", std::to_string(aside.kept)},
                         {"unreadableLines", std::to_string(aside.unreadableLines)},
                         {"firstLineUnreadable", aside.headerUnreadable ? "true" : "false"}};
    if (aside.keptAs) {
        metadata["setAsideAs"] = aside.keptAs->filename().string();
        unreadable_[bookId] = UnreadableCache{aside.keptAs};
    }
    json::DecodingError damaged(json::DecodingError::Kind::dataCorrupted, "journal",
                                "the annotation journal could not be read whole");
    logProcessingEvent(aside.error ? *aside.error : static_cast<const Error&>(damaged), TomeletLogLevel::warning,
                       kSubsystem, "annotationJournalUnreadable",
                       "The annotation journal of a book could not be read whole; its readable changes were kept "
                       "and the journal was kept aside.",
                       bookId, std::nullopt, metadata);
}

bool AnnotationSyncEngine::mergeFromDiskLocked(const std::string& bookId) {
    if (forgotten_.contains(bookId)) return false;
    if (store_.isDeleted(bookId)) {
        forgetDeletedLocked(bookId);
        return false;
    }
    auto& disk = onDisk_[bookId];
    if (!disk.stale && store_.unchangedSince(bookId, disk.version)) return true;
    auto theirs = store_.read(bookId);
    if (theirs.outcome == AnnotationCacheStore::ReadOutcome::read) {
        auto& cache = caches_.at(bookId);
        cache = BookAnnotationCache::merged(cache, disk.cache, *theirs.cache);
        disk = {*theirs.cache, theirs.version, false};
        if (theirs.version.journal) unwritten_.insert(bookId);
        if (theirs.journalAside) reportJournalAsideLocked(bookId, theirs);
    } else if (theirs.outcome == AnnotationCacheStore::ReadOutcome::unreadable) {
        setAsideLocked(bookId, *theirs.error);
    }
    return true;
}

void AnnotationSyncEngine::forgetDeletedLocked(const std::string& bookId) {
    forgetLocked(bookId);
    // Under the book's lock: what this process made of the book meanwhile
    // (its lock file, at least) goes too.
    try {
        store_.remove(bookId);
    } catch (const Error&) {
    }
}

void AnnotationSyncEngine::forgetLocked(const std::string& bookId) {
    forgotten_.insert(bookId);
    caches_.erase(bookId);
    onDisk_.erase(bookId);
    unwritten_.erase(bookId);
    saveFailures_.erase(bookId);
    unreadable_.erase(bookId);
    pageLimits_.erase(bookId);
}

void AnnotationSyncEngine::recordSaveFailureLocked(const std::string& bookId, const Error& e) {
    saveFailures_[bookId] = e.clone();
    if (loggedSaveFailures_.insert(bookId).second)
        logProcessingEvent(e, TomeletLogLevel::error, kSubsystem, "annotationCacheSaveFailed",
                           "The annotation cache file of a book could not be saved; changes stay in memory.", bookId,
                           std::nullopt, {});
}

void AnnotationSyncEngine::saveLocked(const std::string& bookId) {
    if (forgotten_.contains(bookId)) return;
    try {
        auto fileLock = store_.lock(bookId);
        if (!mergeFromDiskLocked(bookId)) return;
        auto& cache = caches_.at(bookId);
        onDisk_[bookId] = {cache, store_.save(cache), false};
        saveFailures_.erase(bookId);
        unwritten_.erase(bookId);
    } catch (const Error& e) {
        recordSaveFailureLocked(bookId, e);
    }
}

void AnnotationSyncEngine::record(const std::string& bookId, const AnnotationJournalEntry& entry) {
    ensureLoaded(bookId);
    std::lock_guard lock(mutex_);
    entry.applyTo(cacheLocked(bookId));
    if (forgotten_.contains(bookId)) return;
    ++generations_[bookId];
    unwritten_.insert(bookId);
    auto& disk = onDisk_[bookId];
    // A book's first file, or one after a failed save, is written whole: the
    // change and whatever the failed save left in memory only.
    if (saveFailures_.contains(bookId) || !disk.version.file) {
        saveLocked(bookId);
        return;
    }
    try {
        auto fileLock = store_.lock(bookId);
        // What another process wrote since comes in first, so the base of
        // later merges is what the disk holds, this entry among it: a base
        // without it would make a merge take the entry for this process's
        // own unsent change after another process had sent it.
        if (!mergeFromDiskLocked(bookId)) return;
        auto appended = store_.append(bookId, entry, disk.version);
        if (appended.othersWrote) disk.stale = true;
        else entry.applyTo(disk.cache);
        {
            std::lock_guard syncing(syncingMutex_);
            unsynced_.push_back({bookId, appended.durable, appended.created});
            ++appended_;
        }
        syncingChanged_.notify_all();
    } catch (const Error& e) {
        recordSaveFailureLocked(bookId, e);
    }
}

void AnnotationSyncEngine::writeWhole(const std::string& bookId) {
    std::lock_guard writing(writingWhole_);
    // Encoding, writing and syncing a large book's file takes long: it is
    // done from a copy outside the engine's lock, and goes in place of the
    // file only if no change came meanwhile. Changes that keep coming get
    // it done under the lock at the third try.
    for (int attempt = 1;; ++attempt) {
        BookAnnotationCache snapshot;
        std::uint64_t generation = 0;
        AnnotationCacheStore::Version version;
        {
            std::lock_guard lock(mutex_);
            if (!caches_.contains(bookId) || !unwritten_.contains(bookId)) return;
            if (attempt == 3 || saveFailures_.contains(bookId)) {
                saveLocked(bookId);
                return;
            }
            try {
                auto fileLock = store_.lock(bookId);
                if (!mergeFromDiskLocked(bookId)) return;
            } catch (const Error& e) {
                recordSaveFailureLocked(bookId, e);
                return;
            }
            snapshot = caches_.at(bookId);
            generation = generations_[bookId];
            version = onDisk_[bookId].version;
        }
        AnnotationCacheStore::PreparedWrite prepared;
        try {
            prepared = store_.prepare(snapshot);
        } catch (const Error& e) {
            std::lock_guard lock(mutex_);
            recordSaveFailureLocked(bookId, e);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (generations_[bookId] == generation) {
                try {
                    auto fileLock = store_.lock(bookId);
                    if (store_.isDeleted(bookId)) {
                        store_.discard(prepared);
                        forgetDeletedLocked(bookId);
                        return;
                    }
                    auto& disk = onDisk_[bookId];
                    if (!disk.stale && disk.version == version && store_.unchangedSince(bookId, version)) {
                        disk = {std::move(snapshot), store_.commit(prepared), false};
                        saveFailures_.erase(bookId);
                        unwritten_.erase(bookId);
                        return;
                    }
                } catch (const Error& e) {
                    store_.discard(prepared);
                    recordSaveFailureLocked(bookId, e);
                    return;
                }
            }
        }
        store_.discard(prepared);
    }
}

template <class F>
BookAnnotationCache AnnotationSyncEngine::update(const std::string& bookId, F&& change) {
    std::lock_guard lock(mutex_);
    change(cacheLocked(bookId));
    ++generations_[bookId];
    if (!forgotten_.contains(bookId)) unwritten_.insert(bookId);
    return caches_.at(bookId);
}

void AnnotationSyncEngine::forgetBook(const std::string& bookId) {
    std::lock_guard writing(writingWhole_);
    std::lock_guard lock(mutex_);
    forgetLocked(bookId);
    // The mark of the deletion goes first, under the book's lock: every
    // other process sharing the folder sees it before it next writes, and
    // writes nothing of the book again.
    auto fileLock = store_.lock(bookId);
    store_.remove(bookId);
}

BookAnnotationCache AnnotationSyncEngine::cache(const std::string& bookId) {
    ensureLoaded(bookId);
    std::lock_guard lock(mutex_);
    return cacheLocked(bookId);
}

AnnotationSyncEngine::Counts AnnotationSyncEngine::counts(const std::string& bookId) {
    ensureLoaded(bookId);
    std::lock_guard lock(mutex_);
    const auto& c = cacheLocked(bookId);
    return {c.pendingAnnotationCount(), c.failed.size()};
}

std::shared_ptr<const Error> AnnotationSyncEngine::saveFailure(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    auto it = saveFailures_.find(bookId);
    return it == saveFailures_.end() ? nullptr : it->second;
}

std::optional<AnnotationSyncEngine::UnreadableCache> AnnotationSyncEngine::unreadableCache(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    auto it = unreadable_.find(bookId);
    if (it == unreadable_.end()) return std::nullopt;
    return it->second;
}

void AnnotationSyncEngine::dismissUnreadableCache(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    unreadable_.erase(bookId);
}

// ---- local changes

void AnnotationSyncEngine::upsertHighlight(const std::string& bookId, const AnnotationHighlight& highlight,
                                           const UpsertHighlightBody& body) {
    AnnotationJournalEntry entry{PendingAnnotationOp::upsertHighlight(highlight.id, body)};
    entry.highlight = highlight;
    record(bookId, entry);
}

std::string AnnotationSyncEngine::boundedNoteBody(std::string body) {
    // Every byte but a UTF-8 continuation byte starts a code point.
    std::size_t seen = 0;
    for (std::size_t end = 0; end < body.size(); ++end)
        if ((static_cast<unsigned char>(body[end]) & 0xC0) != 0x80 && seen++ == kMaximumNoteCharacters) {
            body.resize(end);
            break;
        }
    return body;
}

void AnnotationSyncEngine::upsertNote(const std::string& bookId, const AnnotationNote& note, const UpsertNoteBody& body) {
    // A note of any length would go to every device, and one past what a
    // reply may hold would stop the book's pull there on each of them.
    auto boundedBody = body;
    boundedBody.body = boundedNoteBody(body.body);
    AnnotationJournalEntry entry{PendingAnnotationOp::upsertNote(note.id, boundedBody)};
    entry.note = note;
    entry.note->body = boundedNoteBody(note.body);
    record(bookId, entry);
}

void AnnotationSyncEngine::upsertBookmark(const std::string& bookId, const AnnotationBookmark& bookmark,
                                          const UpsertBookmarkBody& body) {
    AnnotationJournalEntry entry{PendingAnnotationOp::upsertBookmark(bookmark.id, body)};
    entry.bookmark = bookmark;
    record(bookId, entry);
}

void AnnotationSyncEngine::deleteHighlight(const std::string& bookId, const std::string& id) {
    record(bookId, AnnotationJournalEntry{PendingAnnotationOp::deleteHighlight(id)});
}
void AnnotationSyncEngine::deleteNote(const std::string& bookId, const std::string& id) {
    record(bookId, AnnotationJournalEntry{PendingAnnotationOp::deleteNote(id)});
}
void AnnotationSyncEngine::deleteBookmark(const std::string& bookId, const std::string& id) {
    record(bookId, AnnotationJournalEntry{PendingAnnotationOp::deleteBookmark(id)});
}

void AnnotationSyncEngine::recordReadingPosition(const std::string& bookId, const PutReadingPositionBody& body,
                                                 AnnotationTimestamp time) {
    AnnotationJournalEntry entry{PendingAnnotationOp::putPosition(body)};
    entry.position = DeviceReadingPosition{body.deviceId, body.deviceName.value_or(body.deviceId), body.pageNumber,
                                           body.position, time};
    record(bookId, entry);
}

// ---- sync

BookAnnotationCache AnnotationSyncEngine::sync(const std::string& bookId, const std::optional<std::string>& deviceId,
                                               std::int64_t limit) {
    std::unique_lock lock(mutex_);
    auto& queue = queues_[bookId];
    std::shared_ptr<WaitingSync> mine = queue.waiting;
    const bool joins = mine != nullptr;
    if (joins) {
        ++mine->callers;
        if (!mine->deviceId) mine->deviceId = deviceId;
        turnChanged_.wait(lock, [&] { return mine->done; });
    } else {
        mine = std::make_shared<WaitingSync>();
        mine->deviceId = deviceId;
        mine->limit = limit;
        queue.waiting = mine;
        turnChanged_.wait(lock, [&] { return !queue.running; });
        queue.running = true;
        queue.waiting.reset();
        auto device = mine->deviceId;
        lock.unlock();
        try {
            mine->result = performSync(bookId, device, mine->limit);
            // The server's copy is in the cache again; what only the
            // unreadable file held stays in the file kept aside.
            dismissUnreadableCache(bookId);
        } catch (...) {
            mine->error = std::current_exception();
        }
        lock.lock();
        queue.running = false;
        mine->done = true;
        turnChanged_.notify_all();
    }
    if (mine->error) std::rethrow_exception(mine->error);
    return *mine->result;
}

std::size_t AnnotationSyncEngine::callersWaitingForTesting(const std::string& bookId) {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(bookId);
    return it == queues_.end() || !it->second.waiting ? 0 : it->second.waiting->callers;
}

BookAnnotationCache AnnotationSyncEngine::performSync(const std::string& bookId,
                                                      const std::optional<std::string>& deviceId, std::int64_t limit) {
    // One process at a time pushes the book: two pushing one queue side by
    // side would each send what the other had sent already, a slow one over
    // what another device changed meanwhile. Held to the sync's end.
    std::unique_ptr<FileLock> pushLock;
    try {
        pushLock = store_.pushLock(bookId);
    } catch (const Error&) {
        // The next save reports what is wrong with the folder.
    }
    ensureLoaded(bookId);
    // What another process queued, sent or was refused for the book is
    // taken in before every request, so nothing it sent goes out again.
    auto takeInDisk = [&] {
        try {
            auto fileLock = store_.lock(bookId);
            mergeFromDiskLocked(bookId);
        } catch (const Error&) {
            // The next save reports what is wrong with the file.
        }
    };
    {
        std::lock_guard lock(mutex_);
        cacheLocked(bookId);
        takeInDisk();
    }

    // What the sync achieved is written when it ends, failed or not; a
    // crash before that only has the pages pulled again.
    struct WriteAtEnd {
        AnnotationSyncEngine& engine;
        const std::string& bookId;
        ~WriteAtEnd() { engine.writeWhole(bookId); }
    } writeAtEnd{*this, bookId};

    // Push. The server's answer to each operation is a line of the book's
    // journal before the next request goes out: an operation sent again
    // after a crash would put back what another device has changed since.
    // The file is written whole every so many operations, so the journal
    // of a long queue stays short.
    std::vector<std::string> refused;
    std::size_t unsaved = 0;
    auto answered = [&](const AnnotationJournalEntry& entry) {
        record(bookId, entry);
        if (++unsaved >= kOperationsPerSave) {
            writeWhole(bookId);
            unsaved = 0;
        }
    };
    auto sent = [&](const PendingAnnotationOp& op) { answered(AnnotationJournalEntry::accepted(op)); };
    while (true) {
        std::optional<PendingAnnotationOp> op;
        {
            std::lock_guard lock(mutex_);
            cacheLocked(bookId);
            takeInDisk();
            auto& c = cacheLocked(bookId);
            if (c.pending.empty()) break;
            op = c.pending.front();
        }
        try {
            send(*op, bookId);
        } catch (const Error& e) {
            // The book itself unknown to the server (deleted by another
            // device, or a server other than the one the book came from):
            // the push ends, and none of the queue is a refusal of its own.
            // What is queued and stored stays on this computer: only the
            // book's own deletion here removes it, so a server that does not
            // know the book never costs the reader a note.
            if (bookIsGone(bookId, e)) throw AnnotationSyncError::pushFailed(describe(e));
            if (deletionAlreadyDone(*op, e)) {
                sent(*op);
                continue;
            }
            auto rejection = permanentRejection(e);
            if (!rejection) throw AnnotationSyncError::pushFailed(describe(e));
            auto failedAt = AnnotationTimestamp(clock_->wallNow());
            answered(AnnotationJournalEntry::refused(FailedAnnotationOp{*op, rejection->first, rejection->second, failedAt}));
            if (auto id = op->annotationId()) refused.push_back(*id);
            continue;
        } catch (const std::exception& e) {
            throw AnnotationSyncError::pushFailed(describe(e));
        }
        sent(*op);
    }
    if (unsaved > 0) writeWhole(bookId);

    // Put back the server's version of what it refused.
    if (!refused.empty()) {
        AnnotationSnapshot snapshot;
        bool fetched = false;
        try {
            snapshot = api_.annotations(bookId);
            fetched = true;
        } catch (const std::exception& e) {
            // The snapshot of a large book may pass what a reply may hold,
            // and any failure here would leave the refused versions shown
            // for good: they go, and the change feed, read again from its
            // start in pages small enough, brings back the server's.
            update(bookId, [&](BookAnnotationCache& c) {
                c.applySnapshot(refused, {}, {}, {});
                c.cursor.reset();
            });
            if (auto* error = dynamic_cast<const Error*>(&e); !error || !isTooLarge(*error))
                throw AnnotationSyncError::pullFailed(describe(e));
        }
        if (fetched)
            update(bookId, [&](BookAnnotationCache& c) {
                c.applySnapshot(refused, snapshot.highlights, snapshot.notes, snapshot.bookmarks);
            });
    }

    // Pull. A server that says there is more while handing back a cursor it
    // gave before would be asked the same pages for ever, and this book's
    // turn would never end; such a page is the last one. So is the last page
    // one sync may ask for.
    std::set<std::optional<std::string>> seen;
    std::int64_t pageLimit = limit;
    {
        // A book whose pages had to be made smaller starts there next time,
        // instead of failing down to it again with large replies.
        std::lock_guard lock(mutex_);
        if (auto it = pageLimits_.find(bookId); it != pageLimits_.end()) pageLimit = std::min(pageLimit, it->second);
    }
    bool cursorForgotten = false;
    for (std::int64_t pages = 1;; ++pages) {
        std::optional<std::string> cursor;
        {
            std::lock_guard lock(mutex_);
            cursor = cacheLocked(bookId).cursor;
        }
        seen.insert(cursor);
        AnnotationSyncPage page;
        try {
            page = api_.annotationChanges(bookId, cursor, pageLimit);
        } catch (const Error& e) {
            // A page of large notes can pass what a reply may hold: smaller
            // pages get through, down to a page of one change.
            if (pageLimit > 1 && isTooLarge(e)) {
                pageLimit = std::max<std::int64_t>(1, pageLimit / 2);
                continue;
            }
            // One change alone too large for a reply: it is read once
            // more, allowed the size one record may have, and left out.
            if (isTooLarge(e)) {
                AnnotationSyncPage skipped;
                try {
                    skipped = api_.largeAnnotationChange(bookId, cursor);
                } catch (const std::exception& again) {
                    throw AnnotationSyncError::pullFailed(describe(again));
                }
                for (const auto& change : skipped.changes)
                    logProcessingEvent(e, TomeletLogLevel::warning, kSubsystem, "annotationChangeTooLarge",
                                       "An annotation of a book is too large to keep on this computer; it was left out.",
                                       bookId, std::nullopt, {{"annotationId", change.id}});
                skipped.changes.clear();
                update(bookId, [&](BookAnnotationCache& c) { applyPage(skipped, c); });
                if (!skipped.hasMore || !skipped.nextCursor || seen.contains(skipped.nextCursor)) break;
                if (pages >= options_.maximumPagesPerSync) break;
                continue;
            }
            // A cursor the server refuses (one of a backend restored from a
            // backup, or of another backend) would fail every later pull:
            // it is forgotten, once, and the feed read from its start.
            if (cursor && !cursorForgotten && permanentRejection(e)) {
                cursorForgotten = true;
                logProcessingEvent(e, TomeletLogLevel::warning, kSubsystem, "annotationCursorRefused",
                                   "The server refused the change cursor of a book; its changes are pulled from the start.",
                                   bookId, std::nullopt, {});
                update(bookId, [](BookAnnotationCache& c) { c.cursor.reset(); });
                seen.clear();
                continue;
            }
            throw AnnotationSyncError::pullFailed(describe(e));
        } catch (const std::exception& e) {
            throw AnnotationSyncError::pullFailed(describe(e));
        }
        update(bookId, [&](BookAnnotationCache& c) { applyPage(page, c); });
        {
            // The size that got through is where the next sync starts;
            // the pages after it may be small again.
            std::lock_guard lock(mutex_);
            if (pageLimit < limit) pageLimits_[bookId] = pageLimit;
            else pageLimits_.erase(bookId);
            pageLimit = std::min(limit, pageLimit * 2);
        }
        if (!page.hasMore || !page.nextCursor || seen.contains(page.nextCursor)) break;
        if (pages >= options_.maximumPagesPerSync) break;
    }

    // Positions.
    ReadingPositionState positions;
    try {
        positions = api_.readingPosition(bookId, deviceId);
    } catch (const std::exception& e) {
        throw AnnotationSyncError::pullFailed(describe(e));
    }
    return update(bookId, [&](BookAnnotationCache& c) { c.applyPositionState(positions); });
}

void AnnotationSyncEngine::send(const PendingAnnotationOp& op, const std::string& bookId) {
    using Op = PendingAnnotationOp;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Op::UpsertHighlight>) api_.upsertHighlight(bookId, v.id, v.body);
            else if constexpr (std::is_same_v<T, Op::DeleteHighlight>) api_.deleteHighlight(bookId, v.id);
            else if constexpr (std::is_same_v<T, Op::UpsertNote>) api_.upsertNote(bookId, v.id, v.body);
            else if constexpr (std::is_same_v<T, Op::DeleteNote>) api_.deleteNote(bookId, v.id);
            else if constexpr (std::is_same_v<T, Op::UpsertBookmark>) api_.upsertBookmark(bookId, v.id, v.body);
            else if constexpr (std::is_same_v<T, Op::DeleteBookmark>) api_.deleteBookmark(bookId, v.id);
            else api_.putReadingPosition(bookId, v.body);
        },
        op.value());
}

bool AnnotationSyncEngine::bookIsGone(const std::string& bookId, const Error& error) {
    auto* e = errorAs<TomeletError>(error);
    if (!e || e->errorCase() != TomeletError::Case::http || e->number() != 404) return false;
    try {
        api_.readingPosition(bookId, std::nullopt);
        return false;
    } catch (const Error& probe) {
        auto* p = errorAs<TomeletError>(probe);
        return p && p->errorCase() == TomeletError::Case::http && p->number() == 404;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::pair<std::int64_t, std::string>> AnnotationSyncEngine::permanentRejection(const Error& error) {
    auto* e = errorAs<TomeletError>(error);
    if (!e || e->errorCase() != TomeletError::Case::http) return std::nullopt;
    auto status = e->number();
    if (status < 400 || status > 499) return std::nullopt;
    for (std::int64_t transient : {401, 403, 408, 425, 429})
        if (status == transient) return std::nullopt;
    return std::pair{status, text::graphemePrefix(e->text(), kRejectionMessageCharacters)};
}

bool AnnotationSyncEngine::deletionAlreadyDone(const PendingAnnotationOp& op, const Error& error) {
    using C = PendingAnnotationOp::Case;
    auto kind = op.kind();
    if (kind != C::deleteHighlight && kind != C::deleteNote && kind != C::deleteBookmark) return false;
    auto* e = errorAs<TomeletError>(error);
    if (!e || e->errorCase() != TomeletError::Case::http) return false;
    return e->number() == 404 || e->number() == 410;
}

void AnnotationSyncEngine::applyPage(const AnnotationSyncPage& page, BookAnnotationCache& cache) {
    for (const auto& change : page.changes) {
        if (cache.pendingIds().contains(change.id)) continue;
        if (change.deleted) {
            cache.removeAnnotation(change.id);
            continue;
        }
        switch (change.kind) {
        case AnnotationChange::Kind::highlight:
            if (change.pageNumber && change.color && change.selectors)
                cache.upsert(AnnotationHighlight{change.id, cache.bookId, *change.pageNumber, *change.color,
                                                 *change.selectors, change.quote, change.createdAt, change.updatedAt});
            break;
        case AnnotationChange::Kind::note:
            if (change.body)
                cache.upsert(AnnotationNote{change.id, cache.bookId, change.pageNumber, *change.body, change.selector,
                                            change.tags.value_or(std::vector<std::string>{}), change.highlightId,
                                            change.createdAt, change.updatedAt});
            break;
        case AnnotationChange::Kind::bookmark:
            if (change.pageNumber)
                cache.upsert(AnnotationBookmark{change.id, cache.bookId, *change.pageNumber, change.label.value_or(""),
                                                change.createdAt, change.updatedAt});
            break;
        }
    }
    if (page.nextCursor) cache.cursor = page.nextCursor;
    cache.lastSyncedAt = page.syncedAt;
}

} // namespace tomelet
