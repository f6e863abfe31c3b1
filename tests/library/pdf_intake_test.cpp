// PDF intake on the library store: files the user picked or dropped, and the
// command line's hand-offs taken by the monitor.
#include "queue_store_fixture.h"

#include "ingest/whole_second_date.h"

#include <algorithm>

namespace tomelet {
namespace {

using namespace tomelet::testing;
using State = ImportQueueItemState;

class PDFIntakeTest : public QueueStoreTest {
protected:
    std::unique_ptr<LibraryStore> pausedStore() {
        auto store = makeStore();
        restore(*store);
        store->pauseImportQueue();
        return store;
    }
    // A job the command line staged itself.
    std::pair<std::string, fs::path> stagedByCommandLine(const std::string& name) {
        auto id = makeUUID();
        return {id, fileStore.stageSource(makePDF(name), id)};
    }
    void handOff(LibraryStore& store, const std::string& id, const fs::path& file) {
        bool done = false;
        store.acceptImportHandoff(file, id, [&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }
    fs::path inboxFile(std::string id) {
        std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
        return handoffStore.rootURL() / (id + ".json");
    }
};

TEST_F(PDFIntakeTest, PDFsAreKeptByContentTypeOrNameAndEachStagedOneIsQueued) {
    auto store = pausedStore();
    std::vector<std::string> statuses;
    auto watch = store->statusMessage.changed.connect([&] { statuses.push_back(store->statusMessage.get()); });
    auto first = makePDF("first.pdf");
    auto notes = folder / "notes.txt";
    std::ofstream(notes) << "just text\n";
    // No such file: its type can't be read, so its name decides; it then
    // can't be staged.
    auto missing = folder / "GONE.PDF";
    // No extension: the content says PDF.
    auto bare = makePDF("scan");
    store->importPDFs({first, notes, missing, bare});
    EXPECT_EQ(store->statusMessage.get(), "PDFではない1件のファイルは追加しませんでした");
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == 2; }));
    actor.runUntilIdle();

    const auto& q = store->importQueue.get();
    EXPECT_EQ(q[0].filename, "first.pdf");
    // Staged under a name that says what it is.
    EXPECT_EQ(q[1].filename, "scan.pdf");
    for (const auto& job : q) {
        EXPECT_EQ(job.state, State::queued);
        EXPECT_EQ(job.message, "待機中");
        EXPECT_EQ(job.url, fileStore.jobDirectory(job.id).value() / job.filename);
        EXPECT_TRUE(fs::exists(*job.url));
    }
    // The final line keeps the count of what was left out.
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "PDFではない1件のファイルは追加しませんでした", "選択したPDFを取込キューへ準備中",
                            "2冊を取込キューに追加しました（PDFではない1件のファイルは追加しませんでした）"}));
    ASSERT_TRUE(store->errorMessage.get());
    EXPECT_FALSE(store->errorMessage.get()->empty());
    auto names = events();
    EXPECT_EQ(std::count(names.begin(), names.end(), "queue.staging-failed"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "queue.enqueued"), 2);
    EXPECT_EQ(lastEntry("queue.staging-failed")->metadata.at("fileExtension"), "pdf");
    EXPECT_EQ(queueStore.load().items, q);
    // Paused: the jobs wait.
    EXPECT_FALSE(store->importWorker);
    EXPECT_EQ(gate.entered(), 0);

    // Nothing but a text file; nothing at all.
    store->errorMessage = std::nullopt;
    store->importPDFs({notes});
    EXPECT_EQ(store->errorMessage.get(), "追加できるのはPDFだけです。");
    store->errorMessage = std::nullopt;
    store->importPDFs({});
    actor.runUntilIdle();
    EXPECT_FALSE(store->errorMessage.get());
    EXPECT_EQ(store->importQueue->size(), 2u);
}

TEST_F(PDFIntakeTest, FilesGivenInSeveralCallsQueueInTheOrderGiven) {
    auto store = pausedStore();
    // The largest first: staged alone, it would be appended last.
    auto large = makePDF("large.pdf");
    {
        std::ofstream out(large, std::ios::binary | std::ios::app);
        const std::string block(1 << 20, ' ');
        for (int i = 0; i < 48; ++i) out << block;
    }
    std::vector<fs::path> given{large};
    for (const auto* name : {"b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"}) given.push_back(makePDF(name));
    // One call per file, as a hand-over of several files makes them, then
    // one call with two.
    for (std::size_t i = 0; i + 2 < given.size(); ++i) store->importPDFs({given[i]});
    store->importPDFs({given[4], given[5]});
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == given.size(); }));
    actor.runUntilIdle();
    std::vector<std::string> queued;
    for (const auto& job : store->importQueue.get()) queued.push_back(job.filename);
    EXPECT_EQ(queued, (std::vector<std::string>{"large.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"}));
    EXPECT_EQ(store->statusMessage.get(), "2冊を取込キューに追加しました");
}

TEST_F(PDFIntakeTest, AFileThatCannotBeReadIsNamedAndTheLineNeverStaysOnPreparing) {
    auto store = pausedStore();
    store->importPDFs({folder / "missing-book.pdf"});
    ASSERT_TRUE(runUntil(actor, [&] { return store->statusMessage.get() != "選択したPDFを取込キューへ準備中" &&
                                             store->errorMessage.get(); }));
    actor.runUntilIdle();
    EXPECT_EQ(store->statusMessage.get(), "読み込めなかったファイル: missing-book.pdf");
    EXPECT_TRUE(store->importQueue->empty());

    // Two that can't be read, with a PDF that can: the queue line counts the one.
    store->importPDFs({folder / "gone-1.pdf", makePDF("here.pdf"), folder / "gone-2.pdf"});
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == 1; }));
    actor.runUntilIdle();
    EXPECT_EQ(store->statusMessage.get(), "1冊を取込キューに追加しました");

    store->importPDFs({folder / "gone-1.pdf", folder / "gone-2.pdf"});
    ASSERT_TRUE(runUntil(actor, [&] { return store->statusMessage.get() != "1冊を取込キューに追加しました" &&
                                             store->statusMessage.get() != "選択したPDFを取込キューへ準備中"; }));
    actor.runUntilIdle();
    EXPECT_EQ(store->statusMessage.get(), "読み込めなかったファイル: gone-1.pdf、gone-2.pdf");
}

TEST_F(PDFIntakeTest, HandoffsAreCheckedAndAQueuedJobsFolderIsNeverRemoved) {
    auto store = pausedStore();
    auto [queuedId, queuedFile] = stagedByCommandLine("queued.pdf");
    handOff(*store, queuedId, queuedFile);
    ASSERT_EQ(store->importQueue->size(), 1u);
    EXPECT_EQ(store->importQueue->front().url, queuedFile);
    EXPECT_EQ(store->statusMessage.get(), "1冊を取込キューに追加しました");
    EXPECT_EQ(lastEntry("queue.enqueued")->metadata.at("source"), "cli");
    // Paused: queued and waiting.
    EXPECT_FALSE(store->importWorker);

    // The same job again: ignored.
    store->statusMessage = "";
    handOff(*store, queuedId, queuedFile);
    EXPECT_EQ(store->importQueue->size(), 1u);
    EXPECT_EQ(store->statusMessage.get(), "");

    // Another job naming the queued job's file: rejected, its own folder gone.
    const auto foreignId = makeUUID();
    fs::create_directories(*fileStore.jobDirectory(foreignId));
    handOff(*store, foreignId, queuedFile);
    EXPECT_EQ(store->errorMessage.get(), "受け取ったPDFを確認できませんでした。もう一度追加してください。");
    EXPECT_EQ(lastEntry("queue.handoff-rejected")->metadata.at("reason"), "job-directory-mismatch");
    EXPECT_FALSE(jobFolderExists(foreignId));
    EXPECT_TRUE(fs::exists(queuedFile));

    // The queued job's id with a file from elsewhere: rejected, but its
    // folder holds the queued job's source and stays.
    auto [otherId, otherFile] = stagedByCommandLine("other.pdf");
    handOff(*store, queuedId, otherFile);
    EXPECT_EQ(lastEntry("queue.handoff-rejected")->jobId, queuedId);
    EXPECT_TRUE(fs::exists(queuedFile));
    EXPECT_EQ(store->importQueue->size(), 1u);
    (void)otherId;
}

TEST_F(PDFIntakeTest, TheMonitorTakesHandoffsEachPollAndStopsWithTheSession) {
    auto store = pausedStore();
    auto [firstId, firstFile] = stagedByCommandLine("first.pdf");
    const auto now = wholeSecondDate(std::chrono::system_clock::now());
    handoffStore.submit({firstId, firstFile, now});
    store->startImportHandoffMonitorIfNeeded();
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == 1; }));
    EXPECT_FALSE(fs::exists(inboxFile(firstId)));

    // Handed off between polls: taken on the next one, 0.4 s later.
    auto [secondId, secondFile] = stagedByCommandLine("second.pdf");
    handoffStore.submit({secondId, secondFile, now});
    actor.runUntilIdle();
    actor.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == 2; }));
    EXPECT_EQ(store->importQueue->back().id, secondId);

    // The session ends: the monitor stops during its wait.
    store->resetForSession(true);
    EXPECT_FALSE(store->importHandoffMonitor);
    auto [thirdId, thirdFile] = stagedByCommandLine("third.pdf");
    handoffStore.submit({thirdId, thirdFile, now});
    for (int i = 0; i < 3; ++i) {
        actor.advance(std::chrono::milliseconds(400));
        actor.runUntilIdle();
    }
    EXPECT_TRUE(fs::exists(inboxFile(thirdId)));
}

} // namespace
} // namespace tomelet
