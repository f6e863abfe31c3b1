// An import job across a process that ended without a word (kill -9): the
// book its run created is saved with the job, and the next start deletes it
// (or records it for deletion) before the job runs again; and the texts a
// job shows on its way, in the reader's language.
#include "japanese_text.h"
#include "queue_store_fixture.h"

#include "library/pending_book_deletions.h"
#include "platform/core/files.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {
namespace {

using namespace tomelet::testing;
using State = ImportQueueItemState;
using Kind = ProcessingQueueItemKind;

class ImportQueueRestoreTest : public QueueStoreTest {
protected:
    std::optional<ImportQueueItem> savedItem(const std::string& id) {
        for (const auto& i : TomeletImportQueueStore(TomeletImportQueueStoreOptions{queueStore.fileURL()}).load().items)
            if (i.id == id) return i;
        return std::nullopt;
    }
    // The job of an import whose process was killed after it created `bookId`.
    ImportQueueItem killedImport(const std::string& name, const std::string& bookId) {
        auto job = stagedImport(name);
        job.state = State::processing;
        job.progress = 0.5;
        job.message = "ページを準備しています（4/8）";
        job.createdBookId = bookId;
        return job;
    }
};

TEST_F(ImportQueueRestoreTest, TheBookARunningImportCreatedIsSavedWithTheJobAtOnce) {
    auto store = readyStore();
    gate.createBook("book-made");
    auto job = stagedImport("made.pdf");
    store->importQueue = {job};
    store->startImportWorkerIfNeeded();
    ASSERT_TRUE(runUntil(actor, [&] { return gate.entered() == 1; }));
    ASSERT_TRUE(runUntil(actor, [&] { return find(*store, job.id)->createdBookId.has_value(); }));
    EXPECT_EQ(find(*store, job.id)->createdBookId, "book-made");
    // Not the finished book: nothing reads it as one.
    EXPECT_EQ(find(*store, job.id)->bookId, std::nullopt);
    ASSERT_TRUE(savedItem(job.id));
    EXPECT_EQ(savedItem(job.id)->createdBookId, "book-made");

    gate.release(outcome("book-made"));
    waitForWorkerEnd(*store);
    EXPECT_EQ(find(*store, job.id)->state, State::completed);
    EXPECT_EQ(find(*store, job.id)->bookId, "book-made");
    EXPECT_EQ(find(*store, job.id)->createdBookId, std::nullopt);
    EXPECT_EQ(savedItem(job.id)->createdBookId, std::nullopt);
}

TEST_F(ImportQueueRestoreTest, AKilledImportsBookIsDeletedBeforeItsJobRunsAgain) {
    for (bool deletionFails : {false, true}) {
        SCOPED_TRACE(deletionFails ? "deletion fails" : "deleted");
        backend().clearLog();
        const auto bookId = api.createBook("途中の本", "killed.pdf");
        // Its local copy, as the killed run had stored it.
        sources.store(makePDF("copy.pdf"), bookId);
        ASSERT_TRUE(sources.cachedSourcePDF(bookId));
        if (deletionFails)
            backend().addFault({{"method", "DELETE"}, {"path", "/books/" + bookId}, {"status", 500}, {"count", 1}});
        const auto job = killedImport("killed.pdf", bookId);
        saveFile({job}, 1);

        bool deletedFirst = false;
        gate.release([&, bookId](std::stop_token) {
            deletedFirst = !backend().logFor("DELETE", "/books/" + bookId).empty();
            return ProcessingOutcome{"book-again", {}, false, std::nullopt};
        });
        const int entered = gate.entered();
        auto store = readyStore();
        waitForWorkerEnd(*store);
        // The job ran once more, after the deletion was tried.
        EXPECT_EQ(gate.entered(), entered + 1);
        EXPECT_TRUE(deletedFirst);
        EXPECT_EQ(backend().logFor("DELETE", "/books/" + bookId).size(), 1u);
        EXPECT_EQ(find(*store, job.id)->state, State::completed);
        EXPECT_EQ(find(*store, job.id)->bookId, "book-again");
        EXPECT_EQ(savedItem(job.id)->createdBookId, std::nullopt);
        // Its local copy is gone either way: it was of no use.
        EXPECT_FALSE(sources.cachedSourcePDF(bookId));

        PendingBookDeletions pending(queueStore.fileURL().parent_path(), *repository->libraryKey());
        if (!deletionFails) {
            EXPECT_TRUE(pending.bookIds().empty());
            EXPECT_ANY_THROW(api.fetchBook(bookId));
            continue;
        }
        // Kept for the next start, which deletes it.
        EXPECT_EQ(pending.bookIds(), std::vector<std::string>{bookId});
        EXPECT_NO_THROW(api.fetchBook(bookId));
        store.reset();
        auto next = makeStore();
        next->signedInUserChanged(std::nullopt, "alice");
        ASSERT_TRUE(runUntil(actor, [&] { return pending.bookIds().empty(); }));
        EXPECT_EQ(backend().logFor("DELETE", "/books/" + bookId).size(), 2u);
        EXPECT_ANY_THROW(api.fetchBook(bookId));
    }
}

// The window reads the queue file's good jobs when one of them is damaged,
// and its saves keep them instead of setting the file aside.
TEST_F(ImportQueueRestoreTest, AJobThatIsNotAJobIsLeftOutAndTheOthersAreShown) {
    std::vector<ImportQueueItem> jobs;
    for (int n = 0; n < 3; ++n) {
        auto job = item(State::completed);
        job.progress = 1;
        job.filename = "done-" + std::to_string(n) + ".pdf";
        jobs.push_back(job);
    }
    saveFile(jobs, 3);
    auto text = files::readFile(queueStore.fileURL());
    const auto at = text.find(jobs[1].id);
    ASSERT_NE(at, std::string::npos);
    files::writeFileAtomically(queueStore.fileURL(), text.replace(at, jobs[1].id.size(), "not-a-uuid"));

    auto store = readyStore();
    std::vector<std::string> shown;
    for (const auto& job : store->importQueue.get()) shown.push_back(job.id);
    EXPECT_EQ(shown, (std::vector<std::string>{jobs[0].id, jobs[2].id}));
    store->persistImportQueue();
    actor.runUntilIdle();
    for (const auto& entry : std::filesystem::directory_iterator(queueStore.fileURL().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos) << entry.path();
    EXPECT_TRUE(savedItem(jobs[0].id));
    EXPECT_TRUE(savedItem(jobs[2].id));
}

TEST_F(ImportQueueRestoreTest, UnderEnglishAJobAndItsExportsSayEverythingInEnglish) {
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    struct Japanese {
        ~Japanese() { setInterfaceLanguage(InterfaceLanguage::japanese); }
    } restoreLanguage;

    const auto bookId = api.createBook("English book", "english.pdf");
    LibraryStore::QueueJobRunners runners;
    runners.generateBookExports = [](LibraryStore& s, const ImportQueueItem& i, std::stop_token,
                                     LibraryStore::Done done) {
        auto items = s.importQueue.get();
        for (auto& x : items)
            if (x.id == i.id) x.state = State::completed;
        s.importQueue = items;
        done();
    };
    // A job restored after a kill, then run: its exports follow it.
    auto job = killedImport("english.pdf", "gone-book");
    saveFile({job}, 1);
    auto store = makeStore(runners);
    std::vector<std::string> shown;
    auto queueWatch = store->importQueue.changed.connect([&] {
        for (const auto& i : store->importQueue.get()) shown.push_back(i.message);
    });
    auto statusWatch = store->statusMessage.changed.connect([&] { shown.push_back(store->statusMessage.get()); });
    gate.release(outcome(bookId, true));
    restore(*store);
    waitForWorkerEnd(*store);
    ASSERT_EQ(store->importQueue->size(), 2u);
    EXPECT_EQ(store->importQueue->back().kind, Kind::generateBookExports);
    // A paused queue and a stopped job say so too.
    store->pauseImportQueue();
    store->resumeImportQueue();

    const auto japanese = [](const std::string& text) { return testing::holdsJapanese(text); };
    ASSERT_FALSE(shown.empty());
    for (const auto& text : shown) EXPECT_FALSE(japanese(text)) << text;
    for (const char* expected : {"Waiting to resume after the app restarted", "Importing: english.pdf",
                                 "Import completed: English book", "Generating the exports: English book"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end()) << expected;
}

} // namespace
} // namespace tomelet
