// The processing queue's control: saving and restoring it, adopting the
// command line's edits, starting the worker, pausing, cancelling, retrying,
// clearing, and queueing the book jobs the library offers.
#include "library/library_store.h"

#include "diagnostics/processing_event_log.h"
#include "ingest/whole_second_date.h"
#include "library/pending_book_deletions.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <set>

namespace tomelet {

namespace {

// Cancelling counts as running because the work has not ended yet. The restore relies on this to
// pick up jobs that were cut off in the middle of a cancellation.
bool isRunning(const ImportQueueItem& item) {
    return item.state == ImportQueueItemState::processing || item.state == ImportQueueItemState::cancelling;
}

// An item that needs review counts as finished, so clearing the finished items removes it as well.
bool isFinished(const ImportQueueItem& item) {
    return item.state == ImportQueueItemState::completed || item.state == ImportQueueItemState::needsReview ||
           item.state == ImportQueueItemState::failed;
}

std::string cancellingText(ProcessingQueueItemKind kind) {
    switch (kind) {
    case ProcessingQueueItemKind::importPDF:
        return localized("安全に中止してデータを削除しています");
    case ProcessingQueueItemKind::reprocessBook:
        return localized("再解析を中止しています");
    case ProcessingQueueItemKind::regenerateBibliographicMetadata:
        return localized("書誌情報の生成を中止しています");
    case ProcessingQueueItemKind::generateBookExports:
        return localized("書き出しデータの生成を中止しています");
    }
    // Reached only by a value outside the listed kinds. With no default case, a compiler can warn
    // when a new kind has no text.
    return {};
}

// Deletes a book a stopped import left, with its local copies; true when it
// is gone, a book the backend no longer knows included.
bool deleteLeftBook(TomeletContentRepository& content, const std::string& bookId) {
    try {
        content.deleteBook(bookId);
        return true;
    } catch (const TomeletError& error) {
        // A 404 means the book is already gone, which is the wanted result, but deleteBook has
        // thrown, so the local copy is removed here. Any other HTTP status counts as not deleted.
        if (error.errorCase() != TomeletError::Case::http || error.number() != 404) return false;
        content.removeLocalCopy(bookId);
        return true;
    } catch (const Error&) {
        return false;  // the next session tries again
    }
}

// The books that imports of a killed process had created: each is recorded
// for deletion first, so it can't be lost, then deleted with its local
// copies. Gives the ids it dealt with; the failed deletions stay recorded for
// the next start.
std::set<std::string> deleteBooksOfInterruptedImports(const std::vector<ImportQueueItem>& items,
                                                      TomeletContentRepository& content,
                                                      const std::filesystem::path& folder,
                                                      const std::optional<std::string>& libraryKey) {
    // Holds the books whose ids the queue items may forget: those deleted, and those whose
    // deletion failed but is on record. A book that is neither deleted nor recorded stays out, so
    // its item keeps the id for a later attempt.
    std::set<std::string> handled;
    std::optional<PendingBookDeletions> pending;
    // Records are kept per library, so without a key nothing is recorded and only a deletion that
    // succeeds now counts.
    if (libraryKey) pending.emplace(folder, *libraryKey);
    for (const auto& item : items) {
        // Only a job that was running and had already created a book left something behind; queued
        // and finished items are passed over.
        if (!isRunning(item) || !item.createdBookId) continue;
        const auto& bookId = *item.createdBookId;
        bool recorded = false;
        if (pending) {
            try {
                // A failed write is tolerated: the deletion is still tried, and recorded stays
                // false so that the id is not dropped if that fails too.
                pending->add(bookId);
                recorded = true;
            } catch (const Error&) {
            }
        }
        // Of no use whatever the backend answers.
        content.removeLocalCopy(bookId);
        if (!deleteLeftBook(content, bookId)) {
            if (recorded) handled.insert(bookId);
            continue;
        }
        // The record goes only after the book is gone. If the process ends between the two, the
        // next attempt gets a 404 and clears the record then.
        if (pending) pending->remove(bookId);
        handled.insert(bookId);
    }
    return handled;
}

// Carries the results of the background read to the main actor, where the queue itself is changed.
struct RestoredQueue {
    TomeletImportQueueSnapshot snapshot;
    std::set<std::string> settledBookIds;
};

} // namespace

// ---- saving

void LibraryStore::persistImportQueue() {
    // While a loaded snapshot is being assigned, saving would write the same content back under a
    // higher revision, and the other process would take it for a new edit.
    if (isRestoringImportQueue) return;
    TomeletImportQueueSnapshot snapshot;
    // Goes from 7 to 8, for example. Readers adopt a snapshot only if its revision is above their
    // own, so an unchanged number would go unnoticed.
    snapshot.revision = importQueueRevision + 1;
    importQueueRevision = snapshot.revision;
    snapshot.isPaused = isImportQueuePaused.get();
    snapshot.items = importQueue.get();
    snapshot.updatedAt = wholeSecondDate(mainActor_.clock().wallNow());
    writeImportQueueSnapshot(snapshot);
}

// Written at once, on the main actor: the store orders writers of both
// processes under its file lock, and the revision it wrote (above a
// command-line edit it folded in) becomes ours before the next change.
void LibraryStore::writeImportQueueSnapshot(const TomeletImportQueueSnapshot& snapshot) {
    try {
        importQueueStore.save(snapshot);
        // If we saved 8 and the store wrote 10, this takes 10, and the next snapshot is 11.
        // Staying at 8 would make the next one 9, below what is already on disk.
        importQueueRevision = std::max(importQueueRevision, importQueueStore.latestRevision());
    } catch (const Error& error) {
        // The queue lives on in memory; the next change writes it whole.
        showError(error);
    }
}

// ---- restore and reload

void LibraryStore::restoreImportQueueIfNeeded(Done done) {
    if (!done) done = [] {};
    if (didRestoreImportQueue) {
        // A restore still reading: wait for its list, so what the caller
        // appends next is not replaced by it.
        if (restoreRead_)
            restoreRead_->push_back(std::move(done));
        else
            done();
        return;
    }
    // Set before the read starts, so that a second call joins this read and does not begin
    // another. A failed read leaves it set, and later calls then go ahead with the list in memory.
    didRestoreImportQueue = true;
    auto waiters = std::make_shared<std::vector<Done>>();
    waiters->push_back(std::move(done));
    restoreRead_ = waiters;
    const auto generation = accountGeneration_;
    auto finish = [this, waiters] {
        // Compared first, because a newer restore may have put its own list of waiters here, and
        // that one must stay.
        if (restoreRead_ == waiters) restoreRead_.reset();
        // The waiters are moved out before they run: one of them may call
        // restoreImportQueueIfNeeded again, which by now finds no read in progress and answers at
        // once.
        auto pending = std::move(*waiters);
        waiters->clear();
        for (auto& waiter : pending) waiter();
    };
    await<RestoredQueue>(
        [store = &importQueueStore, &content = content, key = content.libraryKey()](std::stop_token) {
            RestoredQueue restored;
            restored.snapshot = store->load();
            // Before any of these jobs runs again.
            restored.settledBookIds = deleteBooksOfInterruptedImports(
                restored.snapshot.items, content, store->fileURL().parent_path(), key);
            return restored;
        },
        [this, generation, finish](RestoredQueue restored) {
            if (!isCurrent(generation)) {
                finish();
                return;
            }
            // Interrupted jobs go back to queued in a copy of the list, and the untouched snapshot
            // is kept for the comparison that decides whether to save.
            const auto& snapshot = restored.snapshot;
            importQueueRevision = std::max(importQueueRevision, snapshot.revision);
            importQueueStore.noteAdopted(snapshot);
            auto items = snapshot.items;
            for (auto& item : items) {
                if (!isRunning(item)) continue;
                item.state = ImportQueueItemState::queued;
                item.message = localized("アプリ再起動後の再開待ち");
                // The id is dropped only when the book is deleted or its deletion is on record.
                // Otherwise it stays on the item, so the book is not lost track of.
                if (item.createdBookId && restored.settledBookIds.count(*item.createdBookId))
                    item.createdBookId = std::nullopt;
            }
            // Keeps persistImportQueue quiet during the two assignments, which would otherwise
            // save a half-restored state, the new list with the old pause flag.
            isRestoringImportQueue = true;
            importQueue = items;
            isImportQueuePaused = snapshot.isPaused;
            isRestoringImportQueue = false;
            // A queue restored unchanged at revision 12 stays at 12. If a job had been cut off,
            // the corrected list is saved as 13.
            if (items != snapshot.items) persistImportQueue();
            startImportWorkerIfNeeded();
            finish();
        },
        [finish](std::shared_ptr<const Error>) { finish(); });
}

// Adopts what the command line has written since our last save or load. done runs whether or not
// there was anything new, and also when the load fails, since the hand-off loop continues from it.
void LibraryStore::reloadSharedImportQueue(Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    await<TomeletImportQueueSnapshot>(
        [store = &importQueueStore](std::stop_token) { return store->load(); },
        [this, generation, done](TomeletImportQueueSnapshot snapshot) {
            // Compared after the load, not before: a save made in the meantime has raised our
            // revision, and the snapshot read earlier must not replace it. With ours at 12, a
            // loaded 12 is ignored and a 13 is adopted.
            if (isCurrent(generation) && snapshot.revision > importQueueRevision) {
                importQueueRevision = snapshot.revision;
                importQueueStore.noteAdopted(snapshot);
                isRestoringImportQueue = true;
                importQueue = snapshot.items;
                isImportQueuePaused = snapshot.isPaused;
                isRestoringImportQueue = false;
                startImportWorkerIfNeeded();
            }
            done();
        },
        [done](std::shared_ptr<const Error>) { done(); });
}

// ---- worker start, pause, resume

void LibraryStore::startImportWorkerIfNeeded() {
    if (importWorker || isImporting.get() || isImportQueuePaused.get()) return;
    if (!firstQueuedID(importQueue.get())) return;
    // Filled before the worker is posted, so a second call that comes before it has begun returns
    // at the first check.
    importWorker.emplace();
    mainActor_.post([this, alive = std::weak_ptr<bool>(alive_), token = importWorker->get_token()] {
        auto strong = alive.lock();
        if (strong && *strong) runImportQueueWorker(token);
    });
}

// Only sets the flag and sends no stop, so the job in progress runs to its end; that is why the
// message depends on whether one is active.
void LibraryStore::pauseImportQueue() {
    isImportQueuePaused = true;
    logQueueEvent(TomeletLogLevel::info, "queue.paused", "Local import queue paused", std::nullopt, std::nullopt, {});
    statusMessage = hasActiveQueueItem() ? localized("現在の書籍が完了したら取込キューを一時停止します")
                                         : localized("取込キューを一時停止しました");
}

void LibraryStore::resumeImportQueue() {
    // Cleared before the worker start below, which returns early while the flag is set.
    isImportQueuePaused = false;
    logQueueEvent(TomeletLogLevel::info, "queue.resumed", "Local import queue resumed", std::nullopt, std::nullopt,
                  {});
    statusMessage = localized("取込キューを再開しました");
    startImportWorkerIfNeeded();
}

// ---- cancel, retry, clear

void LibraryStore::cancelQueueItem(const std::string& id) {
    const auto& queue = importQueue.get();
    auto found = std::find_if(queue.begin(), queue.end(), [&](const ImportQueueItem& i) { return i.id == id; });
    if (found == queue.end()) return;
    // A copy, because assigning importQueue below replaces the list that found points into, and
    // the log entry still needs the item.
    const ImportQueueItem item = *found;
    if (!isRunning(item)) {
        runInBackground([store = &importFileStore, id] { store->removeJobDirectory(id); });
        auto items = importQueue.get();
        std::erase_if(items, [&](const ImportQueueItem& i) { return i.id == id; });
        importQueue = std::move(items);
        logQueueEvent(TomeletLogLevel::info, "queue.removed", "Queued import removed", item.bookId, item.id,
                      fileNameLogMetadata(item.filename));
        return;
    }
    logQueueEvent(TomeletLogLevel::warning, "queue.cancellation-requested", "Active import cancellation requested",
                  item.bookId, item.id, fileNameLogMetadata(item.filename));
    // The stop request goes to the worker as a whole and names no item, so the id is recorded
    // first, and is in place by the time the worker sees the stop.
    cancelRequestedImportIDs.insert(id);
    cancellingMessage(id);
    if (importWorker) importWorker->request_stop();
}

void LibraryStore::cancellingMessage(const std::string& id) {
    updateQueueItem(id, [](ImportQueueItem& item) {
        item.state = ImportQueueItemState::cancelling;
        item.message = cancellingText(item.kind);
    });
}

// Does one of two things: a failed job without a leftover book is queued again, while a failed
// import that still has its book is not run again but cleaned up and removed. Items in any other
// state are left alone.
void LibraryStore::retryQueueItem(const std::string& id) {
    const auto& queue = importQueue.get();
    auto found = std::find_if(queue.begin(), queue.end(), [&](const ImportQueueItem& i) { return i.id == id; });
    if (found == queue.end() || found->state != ImportQueueItemState::failed) return;
    ImportQueueItem item = *found;
    if (!item.isFailedImportWithBook()) {
        auto items = importQueue.get();
        std::erase_if(items, [&](const ImportQueueItem& i) { return i.id == id; });
        // The item is taken out and then added at the end, so a retry loses its place: A, B, C
        // with A failed becomes B, C, A.
        importQueue = items;
        item.markWaitingForRetry();
        items.push_back(item);
        importQueue = std::move(items);
        startImportWorkerIfNeeded();
        return;
    }
    // The failed import still owns its half-made book: delete it instead of
    // importing a second copy.
    updateQueueItem(id, [](ImportQueueItem& i) {
        // Leaving the failed state blocks a second retry and keeps clearFinishedQueueItems away
        // while the deletion runs.
        i.state = ImportQueueItemState::cancelling;
        i.message = localized("途中データの削除を再試行しています");
    });
    const auto generation = accountGeneration_;
    // Relies on isFailedImportWithBook being true only for items that have a bookId; reading an
    // empty optional here would be undefined.
    const std::string bookId = *item.bookId;
    await<bool>(
        [&content = content, &files = importFileStore, bookId, id](std::stop_token) {
            // The book goes first. If its deletion throws, the folder is kept and the item returns
            // to failed, from where the user can retry.
            content.deleteBook(bookId);
            files.removeJobDirectory(id);
            return true;
        },
        [this, generation, id](bool) {
            if (!isCurrent(generation)) return;
            // Read afresh, since the queue may have changed while the deletion ran.
            auto items = importQueue.get();
            std::erase_if(items, [&](const ImportQueueItem& i) { return i.id == id; });
            importQueue = std::move(items);
            statusMessage = localized("中止した書籍データを削除しました");
        },
        [this, generation, id](std::shared_ptr<const Error>) {
            if (!isCurrent(generation)) return;
            updateQueueItem(id, [](ImportQueueItem& i) {
                i.state = ImportQueueItemState::failed;
                i.message = localized("途中データを削除できませんでした。もう一度お試しください。");
            });
        });
}

void LibraryStore::clearFinishedQueueItems() {
    auto items = importQueue.get();
    // A failed import that still has its book is kept, because its item holds the book id that a
    // retry needs for the deletion.
    auto selected = [](const ImportQueueItem& i) { return isFinished(i) && !i.isFailedImportWithBook(); };
    // The folders are scheduled for removal before the items are erased, since the ids come from
    // the items. Each task takes its own copy of the id.
    for (const auto& item : items)
        if (selected(item))
            runInBackground([store = &importFileStore, id = item.id] { store->removeJobDirectory(id); });
    std::erase_if(items, selected);
    importQueue = std::move(items);
}

// ---- books a stopped import left behind

void LibraryStore::retryPendingBookDeletions() {
    // Deletions are recorded under the library key, so without one there is no list to look up.
    const auto key = content.libraryKey();
    if (!key) return;
    // The folder must be the one the restore records into, the parent of the queue file, or the
    // entries would not be found. Books that can't be deleted now stay on record for another try.
    runInBackground([&content = content, folder = importQueueStore.fileURL().parent_path(), key = *key] {
        PendingBookDeletions pending(folder, key);
        for (const auto& bookId : pending.bookIds())
            if (deleteLeftBook(content, bookId)) pending.remove(bookId);
    });
}

// ---- book jobs

void LibraryStore::queueBibliographicMetadata(const Book& book) {
    // The book is captured by value because the restore may finish long after the caller's
    // reference has gone.
    restoreImportQueueIfNeeded([this, alive = std::weak_ptr<bool>(alive_), generation = accountGeneration_, book] {
        auto strong = alive.lock();
        if (!strong || !*strong || !isCurrent(generation)) return;
        const auto& queue = importQueue.get();
        // A reprocess job for the same book blocks the request too, as long as it is queued or
        // running. Finished and failed jobs don't count, so the data can be generated again later.
        const bool duplicate = std::any_of(queue.begin(), queue.end(), [&](const ImportQueueItem& i) {
            return i.bookId == book.id &&
                   (i.kind == ProcessingQueueItemKind::regenerateBibliographicMetadata ||
                    i.kind == ProcessingQueueItemKind::reprocessBook) &&
                   (i.state == ImportQueueItemState::queued || isRunning(i));
        });
        if (duplicate) {
            statusMessage = localized("この本の書誌情報はすでに処理キューに入っています: ") + book.title;
            return;
        }
        errorMessage = std::nullopt;
        ImportQueueItem item;
        item.id = makeUUID();
        item.kind = ProcessingQueueItemKind::regenerateBibliographicMetadata;
        // There is no file behind this job, so the title stands in as the name.
        item.filename = book.title;
        item.state = ImportQueueItemState::queued;
        item.message = localized("書誌情報生成の待機中");
        item.bookId = book.id;
        auto items = importQueue.get();
        items.push_back(item);
        importQueue = std::move(items);
        statusMessage = localized("書誌情報の生成を処理キューに追加しました: ") + book.title;
        logQueueEvent(TomeletLogLevel::info, "bibliographic-metadata.queued",
                      "Bibliographic metadata generation queued", book.id, item.id, {});
        startImportWorkerIfNeeded();
    });
}

void LibraryStore::queueBookExports(const Book& book, std::vector<BookExportFormat> formats) {
    restoreImportQueueIfNeeded(
        [this, alive = std::weak_ptr<bool>(alive_), generation = accountGeneration_, book, formats] {
            auto strong = alive.lock();
            // After an account change the request is dropped without a message, since the book
            // belongs to the earlier session.
            if (!strong || !*strong || !isCurrent(generation)) return;
            // The set removes repeated formats: a list with the same format twice asks for it
            // once.
            enqueueBookExports(book, std::set<BookExportFormat>(formats.begin(), formats.end()), false);
        });
}

} // namespace tomelet
