// The processing-queue worker and the import job on the library store: list
// order, pausing, items changed under a running job, merged export requests,
// and every way an import job ends.
#include "queue_store_fixture.h"

#include "diagnostics/pipeline_stage.h"
#include "library/pending_book_deletions.h"
#include "model/tomelet_error.h"

namespace tomelet {
namespace {

using namespace tomelet::testing;
using State = ImportQueueItemState;
using Kind = ProcessingQueueItemKind;

// Runs the store's processing queue against a pipeline gate that the tests open and close by hand.
// A test puts jobs in importQueue, starts the worker and turns the actor until the gate is entered
// or the worker ends; an outcome, a failure or a stop given to the gate decides how that import
// ends. What is checked is what the store leaves behind: job states and messages, the status line,
// log entries, job folders, the saved queue file and the backend's request log. Export jobs go to
// a runner the test supplies, where one is needed.
class QueueWorkerTest : public QueueStoreTest {};

// An export job stands between two imports. The gate records the sources of the imports in the
// order they ran, and the runner records the export by its filename, so a job passed over or run
// twice shows in one of the two lists.
TEST_F(QueueWorkerTest, ListOrderDecidesNotKind) {
    std::vector<std::string> ran;
    LibraryStore::QueueJobRunners runners;
    runners.generateBookExports = [&](LibraryStore& s, const ImportQueueItem& i, std::stop_token,
                                      LibraryStore::Done done) {
        EXPECT_EQ(i.state, State::queued);  // the copy as it was chosen
        ran.push_back(i.filename);
        // The runner ends its own job: the item it gets is const, so it changes a copy of the list
        // and assigns the whole list back. done() comes last, so the queue already shows the job
        // as completed when control returns to the store.
        auto items = s.importQueue.get();
        for (auto& x : items)
            if (x.id == i.id) x.state = State::completed;
        s.importQueue = items;
        done();
    };
    auto store = readyStore(runners);
    auto first = stagedImport("first.pdf");
    auto exports = item(State::queued, Kind::generateBookExports, "book-1", "exports");
    auto last = stagedImport("last.pdf");
    // Both ends are given before the worker starts, one for each import, so neither run has to
    // wait at the gate.
    gate.release(outcome("missing-1"));
    gate.release(outcome("missing-2"));
    store->importQueue = {first, exports, last};
    store->startImportWorkerIfNeeded();
    waitForWorkerEnd(*store);
    EXPECT_EQ(gate.sources(), (std::vector<fs::path>{*first.url, *last.url}));
    EXPECT_EQ(ran, std::vector<std::string>{"exports"});
    for (const auto& i : store->importQueue.get()) EXPECT_EQ(i.state, State::completed) << i.filename;
}

TEST_F(QueueWorkerTest, AnItemRemovedWhileItRunsIsSkipped) {
    auto store = readyStore();
    auto removed = stagedImport("removed.pdf");
    auto next = stagedImport("next.pdf");
    store->importQueue = {removed, next};
    store->startImportWorkerIfNeeded();
    // The removal has to hit a job that is already in the pipeline, so the test waits for the gate
    // before it touches the queue file.
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 1; }));
    EXPECT_EQ(store->statusMessage.get(), "取込中: removed.pdf");
    EXPECT_EQ(find(*store, removed.id)->message, "取込準備中");
    // The command line's newer file no longer holds it.
    saveFile({next}, store->importQueueRevision + 1);
    bool reloaded = false;
    // The file was saved with a revision one above the store's own, which makes it the newer of
    // the two. The reload reports its end through a callback, so the actor has to be turned until
    // that has run.
    store->reloadSharedImportQueue([&] { reloaded = true; });
    ASSERT_TRUE(runUntil(actor, [&] { return reloaded; }));
    // A late progress report for an id no longer in the list must change nothing; the size check
    // below would show the item if the report had brought it back.
    store->applyImportProgress({PipelineProgressStage::pages, 1, 2, "page-processing"}, removed.id);
    gate.release(outcome("missing-1"));
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 2; }));
    EXPECT_EQ(store->importQueue->size(), 1u);
    // The second job ends differently from the removed one, so its failed state can't have come
    // from the first job's outcome.
    gate.release(failure(TomeletError::invalidPDF()));
    waitForWorkerEnd(*store);
    EXPECT_EQ(find(*store, next.id)->state, State::failed);
}

TEST_F(QueueWorkerTest, ExportRequestsMergeIntoTheBooksUnfinishedJob) {
    auto store = readyStore();
    // With the queue paused the export job stays unfinished, which the merging below depends on: a
    // request joins a job that has not ended yet.
    store->pauseImportQueue();
    Book book;
    book.id = "book-1";
    book.title = "本";
    // A request for no formats adds no job.
    store->enqueueBookExports(book, {}, false);
    EXPECT_TRUE(store->importQueue->empty());

    store->enqueueBookExports(book, {BookExportFormat::markdown, BookExportFormat::html}, true);
    EXPECT_EQ(store->statusMessage.get(), "書き出しデータを処理キューに追加しました: 本");
    ASSERT_EQ(store->importQueue->size(), 1u);
    auto job = store->importQueue->front();
    EXPECT_EQ(job.message, "書き出しデータ生成の待機中");
    // The formats are kept in a fixed order, not in the order asked for: markdown, html goes in
    // and html, markdown comes out. The log entry below follows the same order.
    EXPECT_EQ(job.exportFormats, (std::vector<BookExportFormat>{BookExportFormat::html, BookExportFormat::markdown}));
    EXPECT_EQ(lastEntry("exports.queued")->metadata.at("formats"), "html,markdown");

    // A second automatic request leaves the status alone; a manual one says so.
    store->statusMessage = "";
    store->enqueueBookExports(book, {BookExportFormat::html}, true);
    EXPECT_EQ(store->statusMessage.get(), "");
    store->enqueueBookExports(book, {BookExportFormat::html}, false);
    EXPECT_EQ(store->statusMessage.get(), "この本の書き出しデータはすでに処理キューに入っています: 本");
    EXPECT_EQ(store->importQueue->size(), 1u);
    auto names = events();
    // Three requests with formats have been made by now, but the two that merged into the waiting
    // job logged nothing of their own.
    EXPECT_EQ(std::count(names.begin(), names.end(), "exports.queued"), 1);

    // A finished job takes no more: a new one is queued.
    auto items = store->importQueue.get();
    items[0].state = State::completed;
    store->importQueue = items;
    store->enqueueBookExports(book, {BookExportFormat::html, BookExportFormat::markdown}, false);
    // The finished job stays in the list beside the new one, hence two.
    EXPECT_EQ(store->importQueue->size(), 2u);
    EXPECT_EQ(store->statusMessage.get(), "HTML・Markdownの生成を処理キューに追加しました");
}

// The pages' share of the bar is the first part of the whole import's; a
// report of no pages after it (an earlier stage's) leaves it as it was.
TEST_F(QueueWorkerTest, ProgressIsTheShareOfTheImportDoneAndNeverGoesBack) {
    auto store = readyStore();
    // The job is put into the processing state by hand, with no pipeline behind it; the pause
    // keeps the worker away from the queue.
    store->pauseImportQueue();
    auto job = item(State::processing);
    store->importQueue = {job};
    store->applyImportProgress({PipelineProgressStage::pages, 3, 4, "page-processing"}, job.id);
    // The expected value comes from the same function the store's share is measured by, so a
    // change in how the stages divide the bar doesn't break this test.
    const double pages = pipelineProgress(PipelineProgressStage::pages, 3, 4).fraction;
    EXPECT_GT(pages, 0);
    EXPECT_DOUBLE_EQ(find(*store, job.id)->progress, pages);
    // Progress also reaches the queue file, and reads back as exactly the same number.
    EXPECT_EQ(queueStore.load().items.front().progress, pages);
    EXPECT_EQ(find(*store, job.id)->message, "ページを準備しています（3/4）");
    store->applyImportProgress({PipelineProgressStage::pages, 0, 0, "book-create"}, job.id);
    EXPECT_DOUBLE_EQ(find(*store, job.id)->progress, pages);
    EXPECT_EQ(find(*store, job.id)->message, "ページを準備しています（3/4）");
    // The report with no pages moved neither the bar nor the message, yet it is still logged, at
    // debug level and with its total of 0.
    auto entry = lastEntry("import.progress");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->level, TomeletLogLevel::debug);
    EXPECT_EQ(entry->metadata.at("totalPages"), "0");
    store->applyImportProgress({PipelineProgressStage::assembling, 1, 4, "本文の組み立て 1 / 4 ページ"}, job.id);
    // One of four is less than the three of four reported for the pages, but assembling comes
    // after the pages' share of the bar, so the value still rises.
    EXPECT_GT(find(*store, job.id)->progress, pages);
    // The message is made from the stage and its counts; the text passed in with the report is
    // worded differently and is not shown.
    EXPECT_EQ(find(*store, job.id)->message, "本文を組み立てています（1/4）");
}

TEST_F(QueueWorkerTest, ACompletedImportIsRecordedEvenWhenItsDocumentCantBeCached) {
    const auto bookId = api.createBook("取り込んだ本", "book.pdf");
    // The export job itself is not what this is about: it only notes it ran.
    std::vector<std::string> exported;
    LibraryStore::QueueJobRunners runners;
    runners.generateBookExports = [&](LibraryStore& s, const ImportQueueItem& i, std::stop_token,
                                      LibraryStore::Done done) {
        exported.push_back(i.bookId.value_or(""));
        auto items = s.importQueue.get();
        for (auto& x : items)
            if (x.id == i.id) x.state = State::completed;
        s.importQueue = items;
        done();
    };
    auto store = readyStore(runners);
    auto job = stagedImport("book.pdf");
    // The backend has no document for the book: the cache can't be filled.
    gate.release(outcome(bookId, true));
    store->importQueue = {job};
    store->startImportWorkerIfNeeded();
    // A job still waiting in the queue is not processing either, so the state alone could end the
    // wait too soon; the worker must be gone as well.
    ASSERT_TRUE(runUntil(actor, [&] { return find(*store, job.id)->state != State::processing && !store->importWorker; }));
    actor.runUntilIdle();
    const auto* done = find(*store, job.id);
    EXPECT_EQ(done->state, State::completed);
    EXPECT_EQ(done->message, "完了");
    EXPECT_DOUBLE_EQ(done->progress, 1.0);
    EXPECT_EQ(done->bookId, bookId);
    EXPECT_FALSE(jobFolderExists(job.id));
    // Its exports are queued behind it and run next.
    EXPECT_EQ(exported, std::vector<std::string>{bookId});
    // The finished import keeps its place in the list, and the export job that followed it makes
    // two.
    ASSERT_EQ(store->importQueue->size(), 2u);
    EXPECT_EQ(store->importQueue->back().kind, Kind::generateBookExports);
    EXPECT_EQ(store->importQueue->back().exportFormats,
              (std::vector<BookExportFormat>{BookExportFormat::html, BookExportFormat::markdown}));
    // The runner here sets no status, so the last text is the one shown when the export job began,
    // with the title the book has on the backend rather than the filename.
    EXPECT_EQ(store->statusMessage.get(), "書き出しデータを生成中: 取り込んだ本");
    auto names = events(TomeletLogLevel::info);
    // The order matters: the failed caching is logged before the completion, so the import is
    // recorded as completed with that failure already known. It does not count as an issue, as the
    // 0 below shows.
    EXPECT_EQ(names, (std::vector<std::string>{"import.started", "import.document-cache-failed", "import.completed",
                                               "exports.queued"}));
    EXPECT_EQ(lastEntry("import.completed")->metadata.at("issues"), "0");
}

TEST_F(QueueWorkerTest, EachEndOfAnImportJob) {
    ProcessingIssue issue;
    issue.stage = "structure-analysis";
    // An empty end goes with a job that has no source and never reaches the pipeline. The message
    // is compared for jobs that don't fail, and sourceKept for jobs that had a source: a failed
    // import keeps its staged file, while a completed one or one to be reviewed gives it up.
    struct Case {
        const char* name;
        PipelineGate::End end;
        bool withURL;
        State state;
        std::string message;
        // A failure can still carry a book: when the failure report itself could not be delivered,
        // the job keeps the id from that error ("book-9").
        std::optional<std::string> bookId;
        bool sourceKept;
        std::string status;
        std::string event;
    } cases[] = {
        {"needs review", outcome("missing-book", false, {issue}), true, State::needsReview,
         pipelineStageLabel(issue.stage) + ": " + pipelineStageReviewMessage(issue), "missing-book", false, "要確認: job.pdf", "import.needs-review"},
        {"failure", failure(TomeletError::invalidPDF()), true, State::failed, "", std::nullopt, true,
         "取込失敗: job.pdf", "import.failed"},
        {"no source", nullptr, false, State::failed, "", std::nullopt, false, "取込失敗: job.pdf", "import.failed"},
        {"report failed", failure(ImportFailureReportError("book-9", std::make_shared<TomeletError>(TomeletError::invalidResponse()))),
         true, State::failed, "", "book-9", true, "取込失敗: job.pdf", "import.failed"},
        // A full disk kept the copy of the source from this computer: the result says so.
        {"no local copy",
         [](std::stop_token) {
             ProcessingOutcome o{"copyless-book", {}, false, std::nullopt};
             o.sourceCopyStored = false;
             return o;
         },
         true, State::completed, "完了（このコンピュータにPDFの控えを保存できませんでした。空き容量を確認してください）",
         "copyless-book", false, "取込完了: job.pdf", "import.completed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = readyStore();
        auto job = c.withURL ? stagedImport("job.pdf") : item(State::queued, Kind::importPDF, std::nullopt, "job.pdf");
        // The gate is shared by all the cases, so an end is released just for a run that will take
        // it.
        if (c.end) gate.release(c.end);
        const int before = gate.entered();
        store->importQueue = {job};
        store->startImportWorkerIfNeeded();
        waitForWorkerEnd(*store);
        // The gate's count goes on from case to case, so it is compared with its value before this
        // job: one more with a source, unchanged without.
        EXPECT_EQ(gate.entered(), before + (c.withURL ? 1 : 0));
        const auto* ended = find(*store, job.id);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->state, c.state);
        if (c.state == State::failed) {
            EXPECT_FALSE(ended->message.empty());
        } else {
            EXPECT_EQ(ended->message, c.message);
        }
        EXPECT_EQ(ended->bookId, c.bookId);
        if (c.withURL) {
            EXPECT_EQ(jobFolderExists(job.id), c.sourceKept);
        }
        EXPECT_EQ(store->statusMessage.get(), c.status);
        EXPECT_EQ(lastEntry(c.event)->jobId, job.id);
        // No document stored: no exports.
        EXPECT_EQ(store->importQueue->size(), 1u);
    }
}

// The stop comes while the pipeline holds a finished book, so the store itself has to delete that
// book on the backend. The second round makes that one DELETE answer 500.
TEST_F(QueueWorkerTest, AStopAfterThePipelineReturnedDeletesTheBook) {
    for (bool deletionFails : {false, true}) {
        SCOPED_TRACE(deletionFails);
        const auto bookId = api.createBook("止めた本", "stop.pdf");
        if (deletionFails)
            backend().addFault({{"method", "DELETE"}, {"path", "/books/" + bookId}, {"status", 500}, {"count", 1}});
        auto store = readyStore();
        std::vector<std::string> statuses;
        // The next job's status replaces the cancelled job's almost at once, so every change is
        // kept; the cancelled job's last text is then the second from the end.
        auto watch = store->statusMessage.changed.connect([&] { statuses.push_back(store->statusMessage.get()); });
        auto job = stagedImport("stop.pdf");
        auto next = stagedImport("next.pdf");
        const int entered = gate.entered() + 1;
        store->importQueue = {job, next};
        store->startImportWorkerIfNeeded();
        ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == entered; }));
        // The stop lands, but the pipeline had already finished its run.
        gate.onStop([bookId](std::stop_token) { return ProcessingOutcome{bookId, {}, false, std::nullopt}; });
        // Cancelling a running job only asks for the stop. The item stays in the list with a
        // message until the run has ended and the book has been dealt with.
        store->cancelQueueItem(job.id);
        ASSERT_TRUE(find(*store, job.id));
        EXPECT_EQ(find(*store, job.id)->message, "安全に中止してデータを削除しています");
        // The next job starts in a fresh worker.
        ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == entered + 1; }));
        EXPECT_EQ(statuses.back(), "取込中: next.pdf");
        // The request must not outlive the job, whether or not the deletion worked.
        EXPECT_FALSE(store->cancelRequestedImportIDs.contains(job.id));
        EXPECT_FALSE(jobFolderExists(job.id));
        if (deletionFails) {
            // After a failed deletion the job stays, as failed and with its book id; without the
            // id nothing in the queue would point to the book left on the backend.
            const auto* failed = find(*store, job.id);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->state, State::failed);
            EXPECT_EQ(failed->bookId, bookId);
            EXPECT_EQ(failed->message, "中止した書籍データを削除できませんでした。もう一度お試しください。");
            EXPECT_EQ(statuses.at(statuses.size() - 2), "中止データの削除に失敗: stop.pdf");
            EXPECT_EQ(lastEntry("import.cleanup-failed")->bookId, bookId);
        } else {
            EXPECT_FALSE(find(*store, job.id));
            EXPECT_EQ(statuses.at(statuses.size() - 2), "キューから削除しました: stop.pdf");
            EXPECT_EQ(lastEntry("import.cancelled")->bookId, bookId);
        }
        // One request in both rounds: the failed deletion is not repeated on its own.
        EXPECT_EQ(backend().logFor("DELETE", "/books/" + bookId).size(), 1u);
        // The stop handler goes first, so that the waiting next job ends by the failure released
        // here and the worker can finish before this round's store is destroyed.
        gate.onStop(nullptr);
        gate.release(failure(TomeletError::invalidPDF()));
        waitForWorkerEnd(*store);
    }
}

TEST_F(QueueWorkerTest, ABookLeftBySignOutDuringAnImportIsDeletedByTheUsersNextSession) {
    const auto bookId = api.createBook("途中の本", "half.pdf");
    auto store = readyStore();
    auto job = stagedImport("half.pdf");
    store->importQueue = {job};
    store->startImportWorkerIfNeeded();
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 1; }));
    // Signed out, the pipeline's own clean-up can't delete the book.
    gate.onStop([bookId](std::stop_token) -> ProcessingOutcome {
        throw ImportCancellationCleanupError(bookId, "not signed in");
    });
    // The key is read while alice is signed in, because the pending deletions checked below are
    // kept under her library's key.
    const auto key = *repository->libraryKey();
    store->signedInUserChanged("alice", std::nullopt);
    // The queue is emptied at once, before the stopped run has ended, so the book's id can't be
    // kept in its job and has to go into the pending deletions.
    EXPECT_TRUE(store->importQueue->empty());
    PendingBookDeletions pending(queueStore.fileURL().parent_path(), key);
    ASSERT_TRUE(runUntil(actor, [&] { return !pending.bookIds().empty(); }));
    EXPECT_EQ(pending.bookIds(), std::vector<std::string>{bookId});
    EXPECT_EQ(lastEntry("import.cleanup-failed")->bookId, bookId);
    // No deletion is even tried without a signed-in user.
    EXPECT_TRUE(backend().logFor("DELETE", "/books/" + bookId).empty());

    // Another user's session leaves it alone; the same user's deletes it.
    user = "bob";
    store->signedInUserChanged(std::nullopt, "bob");
    // Bob's session has to be fully loaded, and the actor idle, before the missing DELETE says
    // anything; checked earlier, it might just not have been sent yet.
    ASSERT_TRUE(runUntil(actor, [&] { return !store->isLoading.get() && !store->books->empty(); }));
    actor.runUntilIdle();
    EXPECT_TRUE(backend().logFor("DELETE", "/books/" + bookId).empty());
    user = "alice";
    store->signedInUserChanged("bob", "alice");
    ASSERT_TRUE(runUntil(actor, [&] { return pending.bookIds().empty(); }));
    EXPECT_EQ(backend().logFor("DELETE", "/books/" + bookId).size(), 1u);
    // The file goes away with its last id instead of staying behind empty.
    EXPECT_FALSE(fs::exists(pending.fileURL()));
}

} // namespace
} // namespace tomelet
