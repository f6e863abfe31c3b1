// Other processes on the annotation folder while this one has a book open:
// child copies of this test program edit, sync and delete books, pushing to
// the development backend, and are killed midway through an edit.
#include "annotation_sync_fixture.h"

#include "child_copy.h"
#include "offline/reading_position_store.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AnnotationSyncTest;
using testing::backendClient;
using testing::bodyOf;
using testing::highlightNow;
using testing::offlineClient;

constexpr const char* kChildVariable = "TOMELET_TEST_SHARED_FOLDER_CHILD";

// "folder|base URL|book|argument"
std::vector<std::string> childFields() { return testing::childArgumentFields(kChildVariable); }

int runChild(const std::string& test, const std::string& arguments) {
    return testing::runChildCopy("AnnotationSharedFolderChild." + test, kChildVariable, arguments);
}

AnnotationTimestamp now() { return AnnotationTimestamp(std::chrono::system_clock::now()); }

AnnotationNote noteOf(const std::string& book, const std::string& id, const std::string& body) {
    return AnnotationNote{id, book, 1, body, std::nullopt, {}, std::nullopt, now(), now()};
}
UpsertNoteBody noteBodyOf(const AnnotationNote& n) { return UpsertNoteBody{n.pageNumber, n.body, std::nullopt, std::nullopt, std::nullopt}; }

// Another launch syncs the book until its queue is empty, and quits.
TEST(AnnotationSharedFolderChild, Syncs) {
    auto f = childFields();
    if (f.size() != 4) GTEST_SKIP() << "runs only as a child";
    auto api = backendClient(f[1]);
    AnnotationSyncEngine engine(api, AnnotationCacheStore(fs::path(f[0])));
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            if (engine.sync(f[2], std::nullopt).pending.empty()) return;
        } catch (const Error&) {
        }
    }
    FAIL() << "the queue never emptied";
}

// Another launch, offline, adds a highlight with the id given and quits.
TEST(AnnotationSharedFolderChild, AddsAHighlight) {
    auto f = childFields();
    if (f.size() != 4) GTEST_SKIP() << "runs only as a child";
    auto offline = offlineClient();
    AnnotationSyncEngine engine(offline, AnnotationCacheStore(fs::path(f[0])));
    auto h = highlightNow(f[2], f[3]);
    engine.upsertHighlight(f[2], h, bodyOf(h));
    ASSERT_FALSE(engine.saveFailure(f[2]));
}

// The command line deletes the book: its annotation files and its reading
// position ("annotation folder|-|book|positions file").
TEST(AnnotationSharedFolderChild, DeletesTheBook) {
    auto f = childFields();
    if (f.size() != 4) GTEST_SKIP() << "runs only as a child";
    auto offline = offlineClient();
    AnnotationSyncEngine engine(offline, AnnotationCacheStore(fs::path(f[0])));
    engine.forgetBook(f[2]);
    ReadingPositionStore(fs::path(f[3])).remove(f[2]);
}

// Three edits, durable in the journal, and the process killed before any
// whole write.
TEST(AnnotationSharedFolderChild, EditsAndIsKilled) {
    auto f = childFields();
    if (f.size() != 4) GTEST_SKIP() << "runs only as a child";
    auto offline = offlineClient();
    AnnotationSyncEngine engine(offline, AnnotationCacheStore(fs::path(f[0])));
    auto k1 = highlightNow(f[2], "k1");
    engine.upsertHighlight(f[2], k1, bodyOf(k1));
    auto k2 = noteOf(f[2], "k2", "消えてはならないメモ");
    engine.upsertNote(f[2], k2, noteBodyOf(k2));
    auto k3 = highlightNow(f[2], "k3");
    engine.upsertHighlight(f[2], k3, bodyOf(k3));
    engine.waitUntilDurable();
    ::kill(::getpid(), SIGKILL);
}

// Syncs the book and is killed once its whole write has put the new file in
// place, before the journal goes.
TEST(AnnotationSharedFolderChild, SyncsAndIsKilledAfterTheRename) {
    auto f = childFields();
    if (f.size() != 4) GTEST_SKIP() << "runs only as a child";
    auto api = backendClient(f[1]);
    AnnotationCacheStore store{fs::path(f[0])};
    store.setStepHookForTesting([](AnnotationCacheStore::WriteStep step) {
        if (step == AnnotationCacheStore::WriteStep::fileReplaced) ::kill(::getpid(), SIGKILL);
    });
    AnnotationSyncEngine engine(api, store);
    engine.sync(f[2], std::nullopt);
}

class AnnotationSharedFolderTest : public AnnotationSyncTest {
protected:
    void SetUp() override {
        if (std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the parent";
        AnnotationSyncTest::SetUp();
    }
    std::string argumentsFor(const std::string& book, const std::string& argument = "-") {
        return folder.path().string() + "|" + backend().baseURL() + "|" + book + "|" + argument;
    }
    // Accepted PUTs per highlight of the book.
    std::map<std::string, int> acceptedPuts(const std::string& book) {
        std::map<std::string, int> out;
        for (const auto& entry : backend().logFor("PUT", bookPath(book) + "/highlights/"))
            if (entry["status"] == 200) ++out[entry["path"].get<std::string>().substr(bookPath(book).size() + 12)];
        return out;
    }
    static std::set<std::string> ids(const BookAnnotationCache& c) {
        std::set<std::string> out;
        for (const auto& h : c.highlights) out.insert(h.id);
        for (const auto& n : c.notes) out.insert(n.id);
        return out;
    }
    static std::set<std::string> queued(const BookAnnotationCache& c) {
        std::set<std::string> out;
        for (const auto& op : c.pending)
            if (auto id = op.annotationId()) out.insert(*id);
        return out;
    }
};

// This process edits the book; another launch edits it too; this one edits
// x2; a third process syncs, and the server takes everything; device B
// recolours x2 blue. When this process quits and the book syncs again,
// nothing is sent twice and x2 stays blue.
TEST_F(AnnotationSharedFolderTest, WhatAnotherProcessSentIsNeverSentAgain) {
    auto book = newBook();
    auto a = engine(folder.path());
    auto x1 = highlightNow(book, "x1");
    a->upsertHighlight(book, x1, bodyOf(x1));
    ASSERT_EQ(runChild("AddsAHighlight", argumentsFor(book, "other")), 0);
    auto x2 = highlightNow(book, "x2", HighlightColor::pink);
    a->upsertHighlight(book, x2, bodyOf(x2));
    ASSERT_EQ(runChild("Syncs", argumentsFor(book)), 0);

    auto b = engine(folder / "device-b");
    b->sync(book, std::nullopt);
    auto blue = highlightNow(book, "x2", HighlightColor::blue);
    b->upsertHighlight(book, blue, bodyOf(blue));
    b->sync(book, std::nullopt);

    a.reset();
    ASSERT_EQ(runChild("Syncs", argumentsFor(book)), 0);
    EXPECT_EQ(acceptedPuts(book), (std::map<std::string, int>{{"other", 1}, {"x1", 1}, {"x2", 2}}));
    auto server = api().annotations(book);
    auto it = std::find_if(server.highlights.begin(), server.highlights.end(), [](auto& h) { return h.id == "x2"; });
    ASSERT_NE(it, server.highlights.end());
    EXPECT_EQ(it->color, HighlightColor::blue);
    EXPECT_TRUE(engine(folder.path())->cache(book).pending.empty());
}

// Two launches sync one book with 300 offline edits at once, against a
// slow server: each edit goes out once.
TEST_F(AnnotationSharedFolderTest, TwoSyncsAtOnceSendEachEditOnce) {
    auto book = newBook();
    {
        auto e = engine(folder.path());
        for (int i = 0; i < 300; ++i) {
            auto h = highlightNow(book, "h" + std::to_string(i));
            e->upsertHighlight(book, h, bodyOf(h));
        }
    }
    backend().clearLog();
    backend().addFault({{"method", "PUT"}, {"pathPrefix", bookPath(book) + "/highlights/"}, {"delayMilliseconds", 2},
                        {"count", 100000}});
    std::vector<std::thread> syncs;
    for (int i = 0; i < 2; ++i) syncs.emplace_back([&] { EXPECT_EQ(runChild("Syncs", argumentsFor(book)), 0); });
    for (auto& t : syncs) t.join();
    backend().clearFaults();
    auto puts = acceptedPuts(book);
    EXPECT_EQ(puts.size(), 300u);
    int twice = 0;
    for (const auto& [id, n] : puts) twice += n - 1;
    EXPECT_EQ(twice, 0);
    EXPECT_TRUE(engine(folder.path())->cache(book).pending.empty());
}

// The command line deletes a book this process has open with unsent edits
// and a reading position. Neither its edits after that, nor its quitting,
// nor another book's position saved later brings anything of it back.
TEST_F(AnnotationSharedFolderTest, ABookDeletedElsewhereStaysDeleted) {
    const std::string book = "deleted-book", other = "other-book";
    auto annotations = folder / "Annotations";
    auto positionsFile = folder / "reading-positions.json";
    auto a = engine(annotations);
    auto h = highlightNow(book, "quoted");
    a->upsertHighlight(book, h, bodyOf(h));
    auto n = noteOf(book, "note", "引用した一節");
    a->upsertNote(book, n, noteBodyOf(n));
    auto kept = highlightNow(other, "kept");
    a->upsertHighlight(other, kept, bodyOf(kept));
    ReadingPositionStore positions(positionsFile);
    auto at = [](std::int64_t page) {
        return StoredReadingPosition{{page, std::nullopt}, std::nullopt,
                                     std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now())};
    };
    positions.save(at(12), book);
    positions.save(at(3), other);

    ASSERT_EQ(runChild("DeletesTheBook", annotations.string() + "|-|" + book + "|" + positionsFile.string()), 0);
    AnnotationCacheStore store(annotations);
    const auto prefix = store.fileFor(book).filename().string();
    auto filesOfTheBook = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(annotations))
            if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path().filename().string());
        return out;
    };
    ASSERT_TRUE(filesOfTheBook().empty());

    auto later = highlightNow(book, "later");
    a->upsertHighlight(book, later, bodyOf(later));
    a->writeWhole(book);
    EXPECT_TRUE(filesOfTheBook().empty());
    a.reset();  // this process quits
    EXPECT_TRUE(filesOfTheBook().empty());
    EXPECT_TRUE(engine(annotations)->cache(book).highlights.empty());
    EXPECT_EQ(ids(engine(annotations)->cache(other)), std::set<std::string>{"kept"});

    positions.save(at(4), other);
    auto table = files::readFile(positionsFile);
    EXPECT_EQ(table.find(book), std::string::npos) << table;
    EXPECT_FALSE(ReadingPositionStore(positionsFile).position(book));
    EXPECT_EQ(ReadingPositionStore(positionsFile).position(other)->current.pageNumber, 4);
}

// A process killed after three durable edits leaves them in the journal;
// one byte of it is damaged. The next opening keeps what can still be read,
// sets the journal aside and says so, and the sync sends it.
TEST_F(AnnotationSharedFolderTest, ADamagedJournalIsSetAsideAndItsReadableChangesKept) {
    struct Case {
        std::string name;
        // Damages the journal's bytes.
        std::function<void(std::string&)> damage;
        std::set<std::string> kept;
    };
    const std::vector<Case> cases{
        // Still a first line, naming another file.
        {"a byte of the tag",
         [](std::string& j) {
             auto at = j.find("\":\"") + 3;
             j[at] = j[at] == 'a' ? 'b' : 'a';
         },
         {"base", "k1", "k2", "k3"}},
        {"the first line's brace", [](std::string& j) { j[0] = 'x'; }, {"base", "k1", "k2", "k3"}},
        // The note's line.
        {"a line among others",
         [](std::string& j) {
             auto second = j.find('\n', j.find('\n') + 1) + 1;
             j[second] = 'x';
         },
         {"base", "k1", "k3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto book = newBook();
        {
            auto e = engine(folder.path());
            auto base = highlightNow(book, "base");
            e->upsertHighlight(book, base, bodyOf(base));
            e->sync(book, std::nullopt);
        }
        EXPECT_NE(runChild("EditsAndIsKilled", argumentsFor(book)), 0);
        AnnotationCacheStore store(folder.path());
        auto journal = files::readFile(store.journalFor(book));
        c.damage(journal);
        std::ofstream(store.journalFor(book), std::ios::binary | std::ios::trunc) << journal;

        auto e = engine(folder.path());
        auto cache = e->cache(book);
        EXPECT_EQ(ids(cache), c.kept);
        auto unsent = c.kept;
        unsent.erase("base");
        EXPECT_EQ(queued(cache), unsent);
        auto aside = e->unreadableCache(book);
        ASSERT_TRUE(aside && aside->keptAs);
        EXPECT_EQ(files::readFile(*aside->keptAs), journal);
        // Written whole at once: the next append can't start the journal anew over them.
        EXPECT_FALSE(files::fileIdentity(store.journalFor(book)));
        EXPECT_EQ(ids(engine(folder.path())->cache(book)), c.kept);
        e->sync(book, std::nullopt);
        auto server = api().annotations(book);
        std::set<std::string> onServer;
        for (const auto& h : server.highlights) onServer.insert(h.id);
        for (const auto& n : server.notes) onServer.insert(n.id);
        EXPECT_EQ(onServer, c.kept);
    }
}

// A journal left by a whole write killed after its rename, on top of the
// file it wrote, adds nothing: what it records is in the file.
TEST_F(AnnotationSharedFolderTest, AJournalLeftByAFinishedWriteAddsNothing) {
    auto book = newBook();
    EXPECT_NE(runChild("EditsAndIsKilled", argumentsFor(book)), 0);
    EXPECT_NE(runChild("SyncsAndIsKilledAfterTheRename", argumentsFor(book)), 0);
    AnnotationCacheStore store(folder.path());
    ASSERT_TRUE(files::fileIdentity(store.journalFor(book)));
    EXPECT_EQ(acceptedPuts(book), (std::map<std::string, int>{{"k1", 1}, {"k3", 1}}));
    auto e = engine(folder.path());
    auto cache = e->cache(book);
    EXPECT_TRUE(cache.pending.empty());
    EXPECT_EQ(ids(cache), (std::set<std::string>{"k1", "k2", "k3"}));
    EXPECT_FALSE(e->unreadableCache(book));
}

// The server holds a note past what a reply may carry (written by another
// client). The book syncs: that note is left out, the notes and highlights
// around it arrive, and the next sync asks pages of the size that worked.
TEST_F(AnnotationSharedFolderTest, ABookHoldingAnOverLargeRecordSyncs) {
    auto book = newBook();
    auto before = highlightNow(book, "before");
    api().upsertHighlight(book, before.id, bodyOf(before));
    const std::string huge((std::size_t{17} << 20) + 5, 'a');
    api().upsertNote(book, "huge", UpsertNoteBody{1, huge, std::nullopt, std::nullopt, std::nullopt});
    auto small = noteOf(book, "after", "短いメモ");
    api().upsertNote(book, small.id, noteBodyOf(small));

    auto e = engine(folder.path());
    auto cache = e->sync(book, std::nullopt);
    EXPECT_EQ(ids(cache), (std::set<std::string>{"before", "after"}));

    // The engine bounds a note as the reader does.
    auto longNote = noteOf(book, "long", std::string(30'000, 'b'));
    e->upsertNote(book, longNote, noteBodyOf(longNote));
    auto synced = e->sync(book, std::nullopt);
    auto it = std::find_if(synced.notes.begin(), synced.notes.end(), [](auto& n) { return n.id == "long"; });
    ASSERT_NE(it, synced.notes.end());
    EXPECT_EQ(it->body.size(), AnnotationSyncEngine::kMaximumNoteCharacters);

    // A refusal on this book, whose snapshot is too large to read: the
    // refused recolour is still taken back.
    auto pink = highlightNow(book, "before", HighlightColor::pink);
    backend().addFault({{"method", "PUT"}, {"pathPrefix", bookPath(book) + "/highlights/"}, {"status", 422}, {"count", 1}});
    e->upsertHighlight(book, pink, bodyOf(pink));
    backend().clearLog();
    auto afterRefusal = e->sync(book, std::nullopt);
    auto h = std::find_if(afterRefusal.highlights.begin(), afterRefusal.highlights.end(),
                          [](auto& x) { return x.id == "before"; });
    ASSERT_NE(h, afterRefusal.highlights.end());
    EXPECT_EQ(h->color, HighlightColor::yellow);
    EXPECT_EQ(afterRefusal.failed.size(), 1u);

    // The size that worked is remembered: no page of 500 is asked again.
    backend().clearLog();
    e->sync(book, std::nullopt);
    for (const auto& entry : backend().logFor("GET", bookPath(book) + "/annotations/sync"))
        EXPECT_EQ(entry["target"].get<std::string>().find("limit=500"), std::string::npos) << entry["target"];
}

} // namespace
} // namespace tomelet
