// The processing queue's control on the library store: restore at launch,
// adopting the command line's newer file, pause and resume, cancel, retry,
// clear, and the book jobs the library queues.
#include "queue_store_fixture.h"

#include "diagnostics/pipeline_stage.h"
#include "model/tomelet_error.h"

namespace tomelet {
namespace {

using namespace tomelet::testing;
using State = ImportQueueItemState;
using Kind = ProcessingQueueItemKind;

// Jobs caught processing or cancelling when the app ended go back to queued, so even a
// cancellation under way is forgotten and the job waits again.
TEST_F(QueueStoreTest, RestoreQueuesInterruptedJobsAgainSavesOnceAndStartsTheWorker) {
    auto running = stagedImport("a.pdf");
    running.state = State::processing;
    running.progress = 0.4;
    auto cancelling = item(State::cancelling, Kind::reprocessBook, "book-1");
    auto waiting = item(State::queued, Kind::generateBookExports, "book-2");
    // The file starts at revision 7; the single save after resetting two jobs must make it 8, not
    // 9.
    saveFile({running, cancelling, waiting}, 7);

    auto store = makeStore();
    bool restored = false;
    store->restoreImportQueueIfNeeded([&] {
        // Set before the checks, because a failing ASSERT returns from this callback only and the
        // wait below would otherwise run on for it.
        restored = true;
        // Assigned before the worker takes anything.
        const auto& q = store->importQueue.get();
        ASSERT_EQ(q.size(), 3u);
        for (const auto& i : q) EXPECT_EQ(i.state, State::queued);
        EXPECT_EQ(q[0].message, "アプリ再起動後の再開待ち");
        EXPECT_EQ(q[1].message, "アプリ再起動後の再開待ち");
        // The job that was already queued doesn't get the text about the restart.
        EXPECT_EQ(q[2].message, "待機中");
        // Progress survives the reset; a retry, in contrast, sets it back to zero.
        EXPECT_DOUBLE_EQ(q[0].progress, 0.4);
        EXPECT_EQ(q[1].bookId, "book-1");
        // One save, with the next revision.
        EXPECT_EQ(queueStore.load().revision, 8);
        EXPECT_EQ(queueStore.load().items, q);
        EXPECT_EQ(store->importQueueRevision, 8);
    });
    ASSERT_TRUE(runUntil(actor, [&] { return restored; }));
    // The worker took the first item.
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 1; }));
    EXPECT_EQ(gate.sources(), std::vector<fs::path>{*running.url});

    // A second restore of the session reads nothing, even a changed file.
    saveFile({}, 20);
    // The file now holds an empty list at a much higher revision, so three jobs remaining shows
    // that the restore ran once for this store.
    restore(*store);
    EXPECT_EQ(store->importQueue->size(), 3u);
    // Lets the import held at the gate end before the test does.
    gate.release(failure(TomeletError::invalidPDF()));
    actor.runUntilIdle();
}

TEST_F(QueueStoreTest, RestoreWithoutResetsOrFromAnUnreadableFileDoesNotSave) {
    // A completed job needs no reset, so there is nothing to save and revision 5 stays, along with
    // the stored pause.
    auto done = item(State::completed);
    saveFile({done}, 5, true);
    auto store = makeStore();
    restore(*store);
    EXPECT_EQ(store->importQueue.get(), std::vector<ImportQueueItem>{done});
    EXPECT_TRUE(store->isImportQueuePaused.get());
    EXPECT_EQ(queueStore.load().revision, 5);
    EXPECT_EQ(store->importQueueRevision, 5);

    // A file that can't be parsed gives an empty, unpaused queue, and its content must stay as it
    // is: saving the empty list would destroy what could still be recovered by hand.
    files::writeFileAtomically(queueStore.fileURL(), "{not json");
    auto other = makeStore();
    restore(*other);
    EXPECT_TRUE(other->importQueue->empty());
    EXPECT_FALSE(other->isImportQueuePaused.get());
    EXPECT_EQ(files::readFile(queueStore.fileURL()), "{not json");
}

TEST_F(QueueStoreTest, OverlappingRestoresKeepAJobAppendedMeanwhile) {
    auto saved = item(State::completed);
    saveFile({saved}, 3);
    auto store = makeStore();
    auto appended = item(State::completed, Kind::importPDF, std::nullopt, "late.pdf");
    bool first = false, second = false;
    // Neither restore has finished when the next call is made; both callbacks come later, from the
    // actor.
    store->restoreImportQueueIfNeeded([&] { first = true; });
    // A second caller while the first still reads waits for its list.
    store->restoreImportQueueIfNeeded([&] {
        second = true;
        auto items = store->importQueue.get();
        items.push_back(appended);
        store->importQueue = items;
    });
    EXPECT_FALSE(second);
    ASSERT_TRUE(runUntil(actor, [&] { return first && second; }));
    // If the second call assigned the list it read from the file, the job appended in its callback
    // or before it could be lost. The file has to hold both jobs too.
    EXPECT_EQ(store->importQueue.get(), (std::vector<ImportQueueItem>{saved, appended}));
    EXPECT_EQ(queueStore.load().items, (std::vector<ImportQueueItem>{saved, appended}));
}

TEST_F(QueueStoreTest, ReloadAdoptsOnlyAStrictlyNewerFileWithoutSaving) {
    saveFile({item(State::completed)}, 4);
    auto store = makeStore();
    restore(*store);
    const auto adopted = std::vector<ImportQueueItem>{item(State::failed), item(State::completed)};
    // The store stands at revision 4. Equal and older files come first, since adopting 5 moves the
    // store on and the other two cases would no longer test the boundary.
    struct Case {
        std::int64_t revision;
        bool adopts;
    } cases[] = {{4, false}, {3, false}, {5, true}};
    for (const auto& c : cases) {
        // The files are saved as paused while the store is not, so the pause flag also shows
        // whether a file was adopted.
        saveFile(adopted, c.revision, true);
        bool done = false;
        store->reloadSharedImportQueue([&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
        EXPECT_EQ(store->importQueue.get() == adopted, c.adopts) << c.revision;
        EXPECT_EQ(store->isImportQueuePaused.get(), c.adopts) << c.revision;
        // Nothing was written back.
        EXPECT_EQ(queueStore.load().revision, c.revision) << c.revision;
    }
    EXPECT_EQ(store->importQueueRevision, 5);
    // The next change builds on the adopted revision.
    store->clearFinishedQueueItems();
    EXPECT_EQ(queueStore.load().revision, 6);
    EXPECT_TRUE(queueStore.load().items.empty());
}

// A pause is looked at between jobs: the running one ends normally and the worker stops instead of
// taking the next.
TEST_F(QueueStoreTest, PauseLetsTheRunningJobFinishAndResumeStartsTheNext) {
    auto store = makeStore();
    restore(*store);
    store->pauseImportQueue();
    EXPECT_EQ(store->statusMessage.get(), "取込キューを一時停止しました");
    // Paused: a queued job waits.
    auto first = stagedImport("first.pdf");
    auto second = stagedImport("second.pdf");
    store->importQueue = {first, second};
    store->startImportWorkerIfNeeded();
    // Asking for the worker directly must not get round the pause.
    EXPECT_FALSE(store->importWorker);
    store->resumeImportQueue();
    EXPECT_EQ(store->statusMessage.get(), "取込キューを再開しました");
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 1; }));

    store->pauseImportQueue();
    // With a job running, the text says the pause takes effect after the current book; with none,
    // as above, it takes effect at once.
    EXPECT_EQ(store->statusMessage.get(), "現在の書籍が完了したら取込キューを一時停止します");
    EXPECT_TRUE(queueStore.load().isPaused);
    gate.release(outcome("missing-book"));
    // The worker ends by itself once the first job is done, leaving the second queued and the gate
    // entered once.
    ASSERT_TRUE(runUntil(actor, [&] { return !store->importWorker; }));
    EXPECT_EQ(find(*store, first.id)->state, State::completed);
    EXPECT_EQ(find(*store, second.id)->state, State::queued);
    EXPECT_EQ(gate.entered(), 1);

    store->resumeImportQueue();
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 2; }));
    gate.release(outcome("missing-book"));
    ASSERT_TRUE(runUntil(actor, [&] { return !store->importWorker; }));
    auto names = events();
    // Each of the two pauses and two resumes is logged once, including the pause requested during
    // a job.
    EXPECT_EQ(std::count(names.begin(), names.end(), "queue.paused"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "queue.resumed"), 2);
}

TEST_F(QueueStoreTest, CancelRemovesWaitingAndFinishedJobsAndStopsRunningOnes) {
    auto store = makeStore();
    restore(*store);
    // Paused so that the worker can't take the queued job before it is cancelled.
    store->pauseImportQueue();
    std::vector<ImportQueueItem> waiting;
    for (auto state : {State::queued, State::completed, State::needsReview, State::failed}) {
        auto i = stagedImport("w.pdf");
        i.state = state;
        waiting.push_back(i);
    }
    store->importQueue = waiting;
    for (const auto& i : waiting) {
        store->cancelQueueItem(i.id);
        // The entry is gone as soon as the call returns, but its folder is deleted later, hence
        // the wait.
        EXPECT_FALSE(find(*store, i.id));
        ASSERT_TRUE(runUntil(actor, [&] { return !jobFolderExists(i.id); }));
    }
    EXPECT_TRUE(queueStore.load().items.empty());
    EXPECT_EQ(lastEntry("queue.removed")->jobId, waiting.back().id);
    // An unknown id is simply ignored.
    store->cancelQueueItem("no-such-job");

    // A running metadata job is asked to stop and shows its kind's text.
    std::optional<LibraryStore::Done> finishRunner;
    std::stop_token runnerStop;
    LibraryStore::QueueJobRunners runners;
    runners.regenerateBibliographicMetadata = [&](LibraryStore&, const ImportQueueItem&, std::stop_token stop,
                                                  LibraryStore::Done done) {
        runnerStop = stop;
        finishRunner = done;
    };
    auto running = makeStore(runners);
    restore(*running);
    // The first store saved its pause in the shared queue file, and this store has just restored
    // it; without lifting it the worker would not start.
    running->isImportQueuePaused = false;
    auto metadata = item(State::queued, Kind::regenerateBibliographicMetadata, "book-1", "本");
    running->importQueue = {metadata};
    running->startImportWorkerIfNeeded();
    ASSERT_TRUE(runUntil(actor, [&] { return finishRunner.has_value(); }));
    EXPECT_EQ(find(*running, metadata.id)->message, "書誌情報の生成を準備中");
    EXPECT_EQ(running->statusMessage.get(), "書誌情報を生成中: 本");
    running->cancelQueueItem(metadata.id);
    // Unlike a waiting job, a running one stays in the list as cancelling while its runner is
    // asked to stop through the token.
    EXPECT_EQ(find(*running, metadata.id)->state, State::cancelling);
    EXPECT_EQ(find(*running, metadata.id)->message, "書誌情報の生成を中止しています");
    EXPECT_TRUE(running->cancelRequestedImportIDs.contains(metadata.id));
    EXPECT_TRUE(runnerStop.stop_requested());
    EXPECT_EQ(lastEntry("queue.cancellation-requested")->level, TomeletLogLevel::warning);
    // Progress the job still reports moves the bar but keeps the stop's text.
    running->applyImportProgress({PipelineProgressStage::pages, 3, 8, "ページを処理中"}, metadata.id);
    EXPECT_DOUBLE_EQ(find(*running, metadata.id)->progress,
                     pipelineProgress(PipelineProgressStage::pages, 3, 8).fraction);
    EXPECT_EQ(find(*running, metadata.id)->message, "書誌情報の生成を中止しています");
    (*finishRunner)();
    ASSERT_TRUE(runUntil(actor, [&] { return !running->importWorker; }));
}

TEST_F(QueueStoreTest, RetryRequeuesAtTheEndOrDeletesTheBookAFailedImportOwns) {
    auto store = makeStore();
    restore(*store);
    // The pause keeps requeued jobs in place for the checks, yet doesn't hold up the deletion of a
    // book further down.
    store->pauseImportQueue();
    struct Case {
        Kind kind;
        const char* message;
    } cases[] = {{Kind::importPDF, "再試行待ち"},
                 {Kind::reprocessBook, "再解析の再試行待ち"},
                 {Kind::regenerateBibliographicMetadata, "書誌情報生成の再試行待ち"},
                 {Kind::generateBookExports, "書き出しデータ生成の再試行待ち"}};
    for (const auto& c : cases) {
        // Only the import has no book here. The other kinds carry a book id and are still
        // requeued, because a failed job of theirs doesn't own the book.
        auto failed = item(State::failed, c.kind, c.kind == Kind::importPDF ? std::nullopt : std::optional<std::string>("b"));
        failed.progress = 0.5;
        auto other = item(State::completed);
        // The failed job starts first, so finding it second shows that it moved to the end.
        store->importQueue = {failed, other};
        store->retryQueueItem(other.id);  // not failed: nothing
        store->retryQueueItem(failed.id);
        const auto& q = store->importQueue.get();
        ASSERT_EQ(q.size(), 2u);
        EXPECT_EQ(q[0].id, other.id);
        EXPECT_EQ(q[1].state, State::queued);
        EXPECT_EQ(q[1].message, c.message);
        EXPECT_EQ(q[1].progress, 0);
        EXPECT_EQ(q[1].bookId, failed.bookId);
    }

    // A failed import that owns a book: the book is deleted, not imported again.
    const auto bookId = api.createBook("途中の本", "途中の本.pdf");
    auto owning = stagedImport("owning.pdf");
    owning.state = State::failed;
    owning.bookId = bookId;
    store->importQueue = {owning};
    // The fault answers one DELETE with 500, so the first retry fails and the second gets through.
    backend().addFault({{"method", "DELETE"}, {"path", "/books/" + bookId}, {"status", 500}, {"count", 1}});
    store->retryQueueItem(owning.id);
    EXPECT_EQ(find(*store, owning.id)->state, State::cancelling);
    EXPECT_EQ(find(*store, owning.id)->message, "途中データの削除を再試行しています");
    ASSERT_TRUE(runUntil(actor, [&] { return find(*store, owning.id)->state == State::failed; }));
    EXPECT_EQ(find(*store, owning.id)->message, "途中データを削除できませんでした。もう一度お試しください。");
    // The book id and the job folder must outlast the failed deletion, or the next retry would
    // have no book to delete.
    EXPECT_EQ(find(*store, owning.id)->bookId, bookId);
    EXPECT_TRUE(jobFolderExists(owning.id));

    store->retryQueueItem(owning.id);
    ASSERT_TRUE(runUntil(actor, [&] { return !find(*store, owning.id); }));
    EXPECT_EQ(store->statusMessage.get(), "中止した書籍データを削除しました");
    EXPECT_FALSE(jobFolderExists(owning.id));
    // One request for the failed try and one for the successful one; the empty gate shows that no
    // import was started.
    EXPECT_EQ(backend().logFor("DELETE", "/books/" + bookId).size(), 2u);
    EXPECT_TRUE(gate.sources().empty());
}

// A failed import with a book id is kept because retrying it is what deletes the half-made book;
// clearing the entry would drop that id.
TEST_F(QueueStoreTest, ClearKeepsActiveJobsAndFailedImportsThatOwnABook) {
    auto store = makeStore();
    restore(*store);
    store->pauseImportQueue();
    auto queued = item(State::queued), processing = item(State::processing), cancelling = item(State::cancelling);
    auto owning = item(State::failed, Kind::importPDF, "book-1");
    // It has a book id as well, but it isn't an import, so it is cleared.
    auto failedExport = item(State::failed, Kind::generateBookExports, "book-1");
    auto done = stagedImport("done.pdf");
    done.state = State::completed;
    store->importQueue = {done, queued, item(State::needsReview), processing, failedExport, cancelling, owning,
                          item(State::failed)};
    store->clearFinishedQueueItems();
    // Four of the eight jobs remain, in their earlier order.
    EXPECT_EQ(store->importQueue.get(), (std::vector<ImportQueueItem>{queued, processing, cancelling, owning}));
    // Clearing also deletes the folder of a dropped import, after the call has returned.
    ASSERT_TRUE(runUntil(actor, [&] { return !jobFolderExists(done.id); }));
}

TEST_F(QueueStoreTest, MetadataAndExportJobsOfABookAreQueuedOnce) {
    auto store = makeStore();
    restore(*store);
    store->pauseImportQueue();
    Book book;
    book.id = "book-1";
    book.title = "本";
    // An active reprocessing of the same book blocks a metadata job, though the kinds differ. The
    // failed metadata job beside it would not.
    auto reprocessing = item(State::processing, Kind::reprocessBook, "book-1");
    auto oldMetadata = item(State::failed, Kind::regenerateBibliographicMetadata, "book-1");
    store->importQueue = {oldMetadata, reprocessing};
    store->queueBibliographicMetadata(book);
    actor.runUntilIdle();
    EXPECT_EQ(store->statusMessage.get(), "この本の書誌情報はすでに処理キューに入っています: 本");
    EXPECT_EQ(store->importQueue->size(), 2u);

    // With only the failed job left, a new one is added behind it; the old entry is neither reused
    // nor removed.
    store->importQueue = {oldMetadata};
    store->queueBibliographicMetadata(book);
    actor.runUntilIdle();
    ASSERT_EQ(store->importQueue->size(), 2u);
    const auto& added = store->importQueue->back();
    EXPECT_EQ(added.kind, Kind::regenerateBibliographicMetadata);
    EXPECT_EQ(added.message, "書誌情報生成の待機中");
    EXPECT_EQ(added.filename, "本");
    EXPECT_EQ(store->statusMessage.get(), "書誌情報の生成を処理キューに追加しました: 本");
    EXPECT_EQ(lastEntry("bibliographic-metadata.queued")->jobId, added.id);

    // The waiting metadata job of this book doesn't block an export job.
    store->queueBookExports(book, {BookExportFormat::markdown});
    actor.runUntilIdle();
    EXPECT_EQ(store->statusMessage.get(), "Markdownの生成を処理キューに追加しました");
    // No second export job is added, but the requested format isn't lost: it joins the waiting
    // job. The merged list has HTML first although Markdown was asked for first, so its order is
    // not that of the requests.
    store->queueBookExports(book, {BookExportFormat::html});
    actor.runUntilIdle();
    EXPECT_EQ(store->statusMessage.get(), "この本の書き出しデータはすでに処理キューに入っています: 本");
    ASSERT_EQ(store->importQueue->size(), 3u);
    EXPECT_EQ(store->importQueue->back().exportFormats,
              (std::vector<BookExportFormat>{BookExportFormat::html, BookExportFormat::markdown}));
}

} // namespace
} // namespace tomelet
