// The reader's annotations model on a manual main actor: debounced syncs on
// the virtual clock, what each editing operation queues, and the status line.
#include "annotation_sync_fixture.h"

#include "annotations/reader_annotations_model.h"
#include "platform/core/localization.h"
#include "platform/crypto/digest.h"
#include "run_until.h"

#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

namespace tomelet {
namespace {

using namespace std::chrono_literals;
using testing::AnnotationSyncTest;
using Case = PendingAnnotationOp::Case;

// Tests run on one manual actor, with engines built by the base fixture. They edit through the
// model, then compare three views: what the model shows, what the engine has queued and what the
// test server logged.
class ReaderAnnotationsModelTest : public AnnotationSyncTest {
protected:
    void SetUp() override {
        AnnotationSyncTest::SetUp();
        // The tests compare status texts literally, so the language is fixed after the base class
        // has set itself up.
        setInterfaceLanguage(InterfaceLanguage::japanese);
    }
    // The 1500 ms debounce is the figure behind the times the tests advance by. The engine goes in
    // by reference, so tests declare it before the model, which is then destroyed first.
    std::shared_ptr<ReaderAnnotationsModel> model(AnnotationSyncEngine& e, const std::string& book) {
        return ReaderAnnotationsModel::create(book, e, 1500ms, actor);
    }
    // Idle and syncing keep it waiting; success and failure both end the wait, so callers check
    // which one it was. A state left by an earlier sync satisfies it too.
    bool settled(ReaderAnnotationsModel& m) {
        return testing::runUntil(actor, [&] {
            auto s = m.syncState().state;
            return s == ReaderAnnotationsModel::SyncState::Case::synced ||
                   s == ReaderAnnotationsModel::SyncState::Case::failed;
        });
    }
    // The stored annotations, read on a worker, have arrived.
    bool loaded(ReaderAnnotationsModel& m) {
        return testing::runUntil(actor, [&] { return m.hasLoaded(); });
    }
    // Counts the sync GETs logged since the last clearLog, which the tests read as the number of
    // syncs started.
    std::size_t syncRequests(const std::string& book) {
        return backend().logFor("GET", bookPath(book) + "/annotations/sync").size();
    }
    // Keeps queue order, so a test can compare the tail that one operation added.
    static std::vector<Case> kinds(const BookAnnotationCache& c) {
        std::vector<Case> out;
        for (const auto& op : c.pending) out.push_back(op.kind());
        return out;
    }
    // The colour is left unset, so the model has to supply a default for what it shows.
    static UpsertHighlightBody selectionBody(std::int64_t page) {
        return UpsertHighlightBody{page, std::nullopt, {AnnotationSelector{"TextQuoteSelector", {}, {}, "本文"}}, "本文"};
    }

    // As a fixture member it outlives the models and engines that are local to a test body.
    ManualMainActor actor;
};

TEST_F(ReaderAnnotationsModelTest, ABurstOfChangesLeadsToOneSyncAfterTheLast) {
    auto book = newBook();
    auto e = engine(folder.path());
    auto m = model(*e, book);
    int snapshots = 0;
    auto connection = m->snapshotChanged.connect([&] { ++snapshots; });
    // Requests made while setting up must not enter the counts below.
    backend().clearLog();

    m->addHighlight(selectionBody(1));
    actor.advance(500ms);
    m->toggleBookmark(2);
    actor.advance(500ms);
    auto h = m->addHighlight(selectionBody(3));
    // Each edit publishes by itself and at once; only the sync waits for the burst to end.
    EXPECT_EQ(snapshots, 3);
    EXPECT_EQ(m->pendingCount(), 3);
    // The last edit came at 1000 ms, so the sync is due at 1000 + 1500 = 2500 ms. This stops at
    // 2499 ms and the next step reaches it. A timer counted from the first edit would have fired
    // at 1500 ms already.
    actor.advance(1499ms);
    actor.runUntilIdle();
    EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::idle);
    actor.advance(1ms);
    EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::syncing);
    ASSERT_TRUE(settled(*m));
    EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::synced);
    EXPECT_EQ(syncRequests(book), 1u);
    EXPECT_EQ(m->pendingCount(), 0);
    EXPECT_EQ(m->syncStatusText().rfind("同期済み（", 0), 0u);
    EXPECT_TRUE(m->syncStatusText().ends_with("）"));
    // New ids are lower-case UUIDs; a body without colour gives yellow but is sent without one.
    EXPECT_TRUE(std::regex_match(h.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(h.color, HighlightColor::yellow);
    auto sent = backend().logFor("PUT", bookPath(book) + "/highlights/" + h.id);
    ASSERT_EQ(sent.size(), 1u);
    // The log holds the body as text, so a missing key is checked by searching that text.
    EXPECT_EQ(sent[0]["body"].get<std::string>().find("color"), std::string::npos);

    // The notebook's button cancels a pending debounced sync; none follows it.
    m->toggleBookmark(9);
    m->syncNow();
    EXPECT_FALSE(m->hasScheduledSync());
    ASSERT_TRUE(settled(*m));
    // Far beyond the debounce: had the bookmark's timer survived syncNow, a third request would
    // show up below. The two expected are the debounced sync and the button's.
    actor.advance(5s);
    ASSERT_TRUE(settled(*m));
    EXPECT_EQ(syncRequests(book), 2u);
}

// The clock is not advanced in this test, so no debounced sync comes due and the queue keeps just
// what the edits put in.
TEST_F(ReaderAnnotationsModelTest, EditingOperationsQueueWhatTheyChange) {
    auto book = "local-book";
    auto e = engine(folder.path());
    auto m = model(*e, book);

    auto h = m->addHighlight(selectionBody(1));
    auto before = e->cache(book).pending.size();
    int published = 0;
    // Both signals feed one counter, so a needless publish through either of them breaks the zero
    // expected below.
    auto c1 = m->snapshotChanged.connect([&] { ++published; });
    auto c2 = m->pendingCountChanged.connect([&] { ++published; });
    m->recolorHighlight(m->snapshot().highlights[0], HighlightColor::yellow);
    EXPECT_EQ(e->cache(book).pending.size(), before);  // same colour: nothing queued or published
    EXPECT_EQ(published, 0);
    m->recolorHighlight(m->snapshot().highlights[0], HighlightColor::orange);
    EXPECT_EQ(e->cache(book).pending.size(), before + 1);
    EXPECT_EQ(m->snapshot().highlights[0].color, HighlightColor::orange);

    // Two notes on h, one free note and one on another highlight.
    auto other = m->addHighlight(selectionBody(2));
    // After the page and the quoted text come the id of an existing highlight, the body of a
    // highlight still to be made, the id of a note to rewrite, and the text.
    ReaderNoteDraft draft{"d1", 1, "本文", h.id, std::nullopt, std::nullopt, "一つ目"};
    m->saveNote(draft);
    draft.body = "二つ目";
    // The draft id "d1" is used twice and still gives two notes: without a note id, each save
    // makes a new one. That is why four notes are expected below.
    m->saveNote(draft);
    m->saveNote(ReaderNoteDraft{"d2", 1, {}, std::nullopt, std::nullopt, std::nullopt, "自由"});
    m->saveNote(ReaderNoteDraft{"d3", 2, {}, other.id, std::nullopt, std::nullopt, "別"});
    ASSERT_EQ(m->snapshot().notes.size(), 4u);
    auto latest = m->latestNote(h.id);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->body, "一つ目");  // same time on the virtual clock: the first in the list
    auto queued = e->cache(book).pending.size();
    m->deleteHighlight(h.id);
    auto c = e->cache(book);
    auto k = kinds(c);
    std::vector<Case> tail(k.begin() + static_cast<std::ptrdiff_t>(queued), k.end());
    // The two notes on h are queued for deletion before the highlight they hang on. The free note
    // and the one on the other highlight stay, so 4 - 2 = 2 notes remain.
    EXPECT_EQ(tail, (std::vector<Case>{Case::deleteNote, Case::deleteNote, Case::deleteHighlight}));
    EXPECT_EQ(m->snapshot().notes.size(), 2u);
    EXPECT_EQ(m->highlights(1).size(), 0u);
    EXPECT_EQ(m->highlights(2).size(), 1u);

    // Rewriting a note keeps its place and queues another upsert of the id.
    auto free = m->snapshot().notes[0];
    // Blanks and line breaks around the text are trimmed before it is stored and queued, so both
    // the snapshot and the operation hold the bare words.
    m->saveNote(ReaderNoteDraft{"d4", 1, {}, std::nullopt, std::nullopt, free.id, "  書き直し \n"});
    EXPECT_EQ(m->snapshot().notes[0].id, free.id);
    EXPECT_EQ(m->snapshot().notes[0].body, "書き直し");
    EXPECT_EQ(e->cache(book).pending.back(), PendingAnnotationOp::upsertNote(free.id, UpsertNoteBody{1, "書き直し", {}, {}, {}}));
}

// What a blank text does depends on the rest of the draft: with a note id it deletes that note,
// with a new highlight it saves the highlight alone, and with neither it queues nothing. The
// ideographic space counts as blank.
TEST_F(ReaderAnnotationsModelTest, BlankDraftsAndBookmarkToggles) {
    auto book = "local-book";
    auto e = engine(folder.path());
    auto m = model(*e, book);
    m->saveNote(ReaderNoteDraft{"d", 1, {}, std::nullopt, std::nullopt, std::nullopt, "メモ"});
    auto noteId = m->snapshot().notes[0].id;
    actor.advance(1s);

    struct Row {
        const char* name;
        ReaderNoteDraft draft;
        std::vector<Case> queued;
    };
    std::vector<Row> rows{
        {"note id: deleted", ReaderNoteDraft{"a", 1, {}, std::nullopt, std::nullopt, noteId, " \n\u3000"}, {Case::deleteNote}},
        {"pending highlight only", ReaderNoteDraft{"b", 1, {}, std::nullopt, selectionBody(1), std::nullopt, "\n"},
         {Case::upsertHighlight}},
        {"neither", ReaderNoteDraft{"c", 1, {}, std::nullopt, std::nullopt, std::nullopt, "  "}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto before = e->cache(book).pending.size();
        m->saveNote(row.draft);
        auto all = kinds(e->cache(book));
        // Without this the iterator arithmetic below could start beyond the end, should the queue
        // have become shorter.
        ASSERT_GE(all.size(), before);
        EXPECT_EQ(std::vector<Case>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), row.queued);
        // The previous save was 1 s ago: without re-arming, its sync would
        // start 0.5 s from now.
        actor.advance(1s);
        // This holds for the last row too: a save that queues nothing still re-arms the timer,
        // leaving 1.5 - 1 = 0.5 s to go.
        EXPECT_TRUE(m->hasScheduledSync());
    }
    // The first row deleted the only note, and the second row's highlight came without one.
    EXPECT_TRUE(m->snapshot().notes.empty());

    // The result tells whether the page has a bookmark after the call.
    EXPECT_TRUE(m->toggleBookmark(4));
    EXPECT_FALSE(m->toggleBookmark(4));
    EXPECT_FALSE(m->bookmark(4));
    auto all = kinds(e->cache(book));
    // Removing a bookmark that was not yet sent does not cancel its queued upsert; the delete is
    // queued behind it.
    EXPECT_EQ(std::vector<Case>(all.end() - 2, all.end()), (std::vector<Case>{Case::upsertBookmark, Case::deleteBookmark}));

    // A queued position alone counts as nothing pending.
    auto positions = engine(folder / "positions");
    // This engine has a folder of its own, which keeps the operations queued above out of the
    // count.
    auto p = model(*positions, book);
    // The position goes to the engine directly, not through an edit of the model, so
    // commitLocalChange is called by hand before the count and text are read.
    positions->recordReadingPosition(book, PutReadingPositionBody{"dev", {}, 3, {}}, at(1));
    p->commitLocalChange();
    EXPECT_EQ(p->pendingCount(), 0);
    EXPECT_EQ(p->syncStatusText(), "この端末に保存済み");
}

TEST_F(ReaderAnnotationsModelTest, OfflineChangesAreReportedAndSentOnceTheServerAnswers) {
    auto book = newBook();
    // A loopback port where no server is expected, so requests fail and changes stay queued.
    auto offline = clientFor("http://127.0.0.1:9");
    {
        // The block ends this engine and model, so the later pair can get the changes only from
        // the files in the folder.
        auto e = engine(folder.path(), &offline);
        auto m = model(*e, book);
        for (int i = 0; i < 3; ++i) m->addHighlight(selectionBody(i + 1));
        // Before a first attempt the text says the changes are being sent; after the failure below
        // it says they are still unsent, with the same count.
        EXPECT_EQ(m->syncStatusText(), "この端末に保存済み。3件を送っています");
        m->syncNow();
        ASSERT_TRUE(settled(*m));
        EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::failed);
        EXPECT_EQ(m->syncState().message.rfind("端末の変更を送れませんでした: ", 0), 0u);
        EXPECT_EQ(m->syncStatusText(), "この端末に保存済み。3件をまだ送れていません");
        // Adds 17 highlights to the 3 that failed, which makes 20: a failed sync drops nothing
        // from the queue.
        for (int i = 3; i < 20; ++i) m->addHighlight(selectionBody(i + 1));
        m->syncNow();
        ASSERT_TRUE(settled(*m));
        EXPECT_EQ(m->syncStatusText(), "この端末に保存済み。20件をまだ送れていません");
    }
    backend().clearLog();
    auto e = engine(folder.path());
    auto m = model(*e, book);
    // There is no syncNow here: loading the book leads to the sync that is awaited below.
    m->loadIfNeeded();
    ASSERT_TRUE(loaded(*m));
    EXPECT_EQ(m->pendingCount(), 20);
    ASSERT_TRUE(settled(*m));
    EXPECT_EQ(m->pendingCount(), 0);
    EXPECT_EQ(m->snapshot().highlights.size(), 20u);
    EXPECT_EQ(m->syncStatusText().rfind("同期済み（", 0), 0u);
    auto puts = backend().logFor("PUT", bookPath(book) + "/highlights/");
    ASSERT_EQ(puts.size(), 20u);
    // The uploads went out in the order in which the highlights were made, across both batches and
    // the restart.
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_EQ(puts[i]["path"], bookPath(book) + "/highlights/" + m->snapshot().highlights[i].id);
    // A second load does nothing.
    m->loadIfNeeded();
    EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::synced);
}

// Opening a book with 5,000 highlights: its file is read and decoded on a
// worker, not on the main actor, which goes on meanwhile; the annotations
// show when they arrive. A change made before they arrive is shown too.
TEST_F(ReaderAnnotationsModelTest, StoredAnnotationsAreReadOffTheMainActorAndShownWhenTheyArrive) {
    const std::string book = "large-book";
    {
        BookAnnotationCache cache{book};
        // Spreads the highlights over pages 1 to 300; h4999, for example, lands on page 4999 % 300
        // + 1 = 200.
        for (int i = 0; i < 5000; ++i) cache.upsert(highlight(book, "h" + std::to_string(i), i % 300 + 1));
        std::filesystem::create_directories(folder.path());
        // Written through the store alone, so no engine holds this book in memory and the first
        // load has to read the file.
        AnnotationCacheStore(folder.path()).save(cache);
    }
    for (bool changeFirst : {false, true}) {
        SCOPED_TRACE(changeFirst ? "a bookmark added before they arrive" : "nothing done meanwhile");
        // Two gates: "reading" tells the test that the read has begun, and "go" holds it there
        // until the test has looked at the model.
        std::promise<void> go, reading;
        auto released = go.get_future().share();
        auto reached = reading.get_future();
        std::optional<std::thread::id> readOn;
        AnnotationSyncOptions options;
        // Runs on the thread that reads the file. The thread id is stored before set_value, so the
        // test sees it after waiting on the future. A promise takes one value, so a second read in
        // the same pass would throw.
        options.readingProbe = [&, released](const std::string&) {
            readOn = std::this_thread::get_id();
            reading.set_value();
            released.wait();
        };
        auto offline = clientFor("http://127.0.0.1:9");
        AnnotationSyncEngine e(offline, AnnotationCacheStore(folder.path()), Clock::shared(), options);
        auto m = model(e, book);
        int shown = 0;
        auto connection = m->snapshotChanged.connect([&] { ++shown; });
        m->loadIfNeeded();
        // This wait is in real time and has a limit, so a read that does not start fails the test
        // instead of hanging it.
        ASSERT_EQ(reached.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The actor can run while the read is held, which shows that opening the book does not
        // block it.
        actor.runUntilIdle();
        EXPECT_FALSE(m->hasLoaded());
        EXPECT_TRUE(m->snapshot().highlights.empty());
        if (changeFirst) {
            // The release comes from another thread, 20 ms later, because the toggle on this
            // thread may have to wait for the held read. If go were set only after the toggle, the
            // two could wait for each other forever.
            std::thread release([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                go.set_value();
            });
            m->toggleBookmark(4);
            // A std::thread that is destroyed unjoined ends the program, and this one uses the
            // promise by reference.
            release.join();
        } else {
            go.set_value();
        }
        ASSERT_TRUE(loaded(*m));
        ASSERT_TRUE(readOn);
        EXPECT_NE(*readOn, std::this_thread::get_id());
        // The early bookmark is shown together with the stored highlights; neither replaces the
        // other.
        EXPECT_EQ(m->snapshot().highlights.size(), 5000u);
        EXPECT_EQ(m->snapshot().bookmarks.size(), changeFirst ? 1u : 0u);
        // At least one, not an exact number, as the early bookmark may publish on its own too.
        EXPECT_GE(shown, 1);
        ASSERT_TRUE(settled(*m));
        if (changeFirst) e.deleteBookmark(book, m->snapshot().bookmarks[0].id);
    }
}

// A note longer than a note may be, from a caller other than the editor
// (which lets none through): it is stored cut at the limit, on a character.
TEST_F(ReaderAnnotationsModelTest, ANoteIsStoredAtMostAsLongAsANoteMayBe) {
    auto offline = clientFor("http://127.0.0.1:9");
    auto e = engine(folder.path(), &offline);
    auto m = model(*e, "book-long-note");
    std::string body;
    // Both signs are one character each but four and three bytes in UTF-8, so a limit counted in
    // bytes would cut at the wrong place. The text is five characters too long.
    for (std::size_t i = 0; i < ReaderAnnotationsModel::kMaximumNoteCharacters + 5; ++i) body += i % 2 ? "字" : "😀";
    m->saveNote(ReaderNoteDraft{"d", 1, {}, std::nullopt, std::nullopt, std::nullopt, body});
    auto cache = e->cache("book-long-note");
    ASSERT_EQ(cache.notes.size(), 1u);
    EXPECT_EQ(ReaderAnnotationsModel::noteCharacters(cache.notes[0].body), ReaderAnnotationsModel::kMaximumNoteCharacters);
    // Only the end is cut off; what remains is unchanged.
    EXPECT_TRUE(body.starts_with(cache.notes[0].body));
    auto sent = cache.pending.back().as<PendingAnnotationOp::UpsertNote>();
    ASSERT_TRUE(sent);
    // The queued operation carries the cut text as well, so the server gets what the device shows.
    EXPECT_EQ(sent->body.body, cache.notes[0].body);
}

// A cache file cut in half: the book opens with a new cache, and the status
// line says the saved annotations could not be read and were kept aside,
// until dismissed or until a sync succeeds. The kept file is never removed.
TEST_F(ReaderAnnotationsModelTest, AnUnreadableCacheFileIsReportedAndKept) {
    auto book = newBook();
    auto offline = clientFor("http://127.0.0.1:9");
    auto file = folder / ("book-" + crypto::sha256Hex(book) + ".json");
    // The inner block ends the engine and model before the file is touched. Half of a JSON object
    // lacks its closing brace, so it cannot be parsed.
    auto cutInHalf = [&] {
        {
            auto e = engine(folder.path(), &offline);
            auto m = model(*e, book);
            m->addHighlight(selectionBody(1));
            m->saveNote(ReaderNoteDraft{"d", 1, std::nullopt, std::nullopt, selectionBody(2), std::nullopt, "未送信のメモ"});
        }
        auto size = std::filesystem::file_size(file);
        std::filesystem::resize_file(file, size / 2);
    };
    // A file set aside stays in the same folder under its old name plus ".unreadable-" and a
    // further ending. The current cache file does not match this prefix.
    auto keptAside = [&] {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
                out.push_back(entry.path());
        return out;
    };
    const std::string notice = "この本の保存済みの注釈を読み込めませんでした。元のファイルは別の名前で残してあります";

    // Offline: the notice stays through a failed sync and goes when dismissed.
    cutInHalf();
    {
        auto e = engine(folder.path(), &offline);
        auto m = model(*e, book);
        m->loadIfNeeded();
        ASSERT_TRUE(loaded(*m));
        EXPECT_TRUE(m->hasUnreadableCache());
        EXPECT_EQ(m->syncStatusText(), notice);
        ASSERT_TRUE(settled(*m));
        EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::failed);
        EXPECT_EQ(m->syncStatusText(), notice);
        m->toggleBookmark(3);
        // The notice takes precedence over both the failure text and the count of unsent changes.
        EXPECT_EQ(m->syncStatusText(), notice);
        auto kept = e->unreadableCache(book);
        ASSERT_TRUE(kept && kept->keptAs);
        EXPECT_TRUE(std::filesystem::exists(*kept->keptAs));
        m->dismissUnreadableCache();
        EXPECT_FALSE(m->hasUnreadableCache());
        // The count is one, for the bookmark on page 3: the operations in the damaged file are not
        // part of the new cache.
        EXPECT_EQ(m->syncStatusText(), "この端末に保存済み。1件をまだ送れていません");
    }
    // Dismissing ends the notice only; the kept file is still there.
    EXPECT_EQ(keptAside().size(), 1u);

    // Online: a sync that succeeds ends the notice.
    std::filesystem::remove(file);
    cutInHalf();
    auto e = engine(folder.path());
    auto m = model(*e, book);
    m->loadIfNeeded();
    ASSERT_TRUE(loaded(*m));
    EXPECT_EQ(m->syncStatusText(), notice);
    ASSERT_TRUE(settled(*m));
    EXPECT_EQ(m->syncState().state, ReaderAnnotationsModel::SyncState::Case::synced);
    EXPECT_FALSE(m->hasUnreadableCache());
    EXPECT_EQ(m->syncStatusText().rfind("同期済み（", 0), 0u);
    auto kept = keptAside();
    // One file from each round: the second was set aside under another name and did not overwrite
    // the first.
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& path : kept) EXPECT_GT(std::filesystem::file_size(path), 0u);
}

// The model shows its own changes without copying the engine's cache: after
// each kind of change, what it shows is what the engine holds.
TEST_F(ReaderAnnotationsModelTest, WhatTheModelShowsAfterItsOwnChangesIsWhatTheEngineHolds) {
    auto book = newBook();
    auto offline = clientFor("http://127.0.0.1:9");
    auto e = engine(folder.path(), &offline);
    // Stored before the model exists, so a later step can remove a bookmark that the model did not
    // make itself.
    e->upsertBookmark(book, AnnotationBookmark{"k-stored", book, 7, "", at(0), at(0)}, UpsertBookmarkBody{7, {}});
    auto m = model(*e, book);
    m->loadIfNeeded();
    // The sync that follows loading must be over first, or its result could change the cache
    // between two steps.
    ASSERT_TRUE(settled(*m));
    AnnotationHighlight first;
    std::optional<std::string> noteId;
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    // The steps build on each other through "first" and "noteId", so their order matters.
    const Step steps[] = {
        {"a highlight added", [&] { first = m->addHighlight(selectionBody(1)); }},
        {"its colour changed", [&] { m->recolorHighlight(first, HighlightColor::orange); }},
        {"a note on it", [&] { m->saveNote(ReaderNoteDraft{"d1", 1, std::nullopt, first.id, std::nullopt, std::nullopt, "メモ"}); }},
        {"a note with a new highlight", [&] {
             m->saveNote(ReaderNoteDraft{"d2", 2, std::nullopt, std::nullopt, selectionBody(2), std::nullopt, "別のメモ"});
             noteId = m->snapshot().notes.back().id;
         }},
        {"that note emptied", [&] { m->saveNote(ReaderNoteDraft{"d3", 2, std::nullopt, std::nullopt, std::nullopt, noteId, "  "}); }},
        {"a bookmark added", [&] { m->toggleBookmark(3); }},
        {"the stored bookmark removed", [&] { m->toggleBookmark(7); }},
        {"the first highlight deleted with its note", [&] { m->deleteHighlight(first.id); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        auto cache = e->cache(book);
        // Compares whole lists, order included, so an item put in another place than the engine's
        // would fail as well.
        EXPECT_EQ(m->snapshot(), (AnnotationSnapshot{cache.highlights, cache.notes, cache.bookmarks}));
        EXPECT_EQ(m->pendingCount(), static_cast<std::int64_t>(cache.pendingAnnotationCount()));
    }
}

TEST_F(ReaderAnnotationsModelTest, AGoneModelSyncsNothing) {
    auto book = newBook();
    auto e = engine(folder.path());
    auto m = model(*e, book);
    m->toggleBookmark(1);
    // Drops the test's only reference while the debounced sync is still due. Advancing 2 s passes
    // the 1.5 s deadline, and nothing may run for the gone model.
    m.reset();
    backend().clearLog();
    actor.advance(2s);
    actor.runUntilIdle();
    EXPECT_EQ(syncRequests(book), 0u);
    EXPECT_EQ(e->cache(book).pending.size(), 1u);  // still queued for the next sync
}

TEST_F(ReaderAnnotationsModelTest, CacheFilesAreNamedByDigestAndFailuresAreNeverHidden) {
    auto cacheFolder = folder / "Annotations";
    auto e = engine(cacheFolder);
    // Ids that would leave the folder as raw file names.
    for (std::string id : {"a/b", "..", "../../etc"}) {
        e->upsertBookmark(id, AnnotationBookmark{"k", id, 1, "", at(0), at(0)}, UpsertBookmarkBody{1, {}});
        auto file = cacheFolder / ("book-" + crypto::sha256Hex(id) + ".json");
        EXPECT_TRUE(std::filesystem::exists(file)) << id;
        // Only the owner may read and write the file, and only the owner may enter the folder
        // checked below.
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0600));
    }
    EXPECT_EQ(std::filesystem::status(cacheFolder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0700));

    // An unreadable file is set aside, not overwritten, and a new cache starts.
    auto file = cacheFolder / ("book-" + crypto::sha256Hex("broken") + ".json");
    // Well-formed JSON, but the "pending" list is absent, so it does not count as a readable
    // cache.
    std::ofstream(file) << R"({"bookId":"broken","highlights":[],"notes":[],"bookmarks":[],"failed":[]})";
    auto other = cacheFolder / ("book-" + crypto::sha256Hex("elsewhere") + ".json");
    // Complete, but it names the book "broken" while its file name is the digest of "elsewhere"; a
    // cache of another book is refused too.
    std::ofstream(other) << R"({"bookId":"broken","highlights":[],"notes":[],"bookmarks":[],"pending":[],"failed":[]})";
    for (std::string book : {"broken", "elsewhere"}) {
        // A new engine for each book has nothing in memory and must go to the file.
        auto fresh = engine(cacheFolder);
        EXPECT_EQ(fresh->cache(book), BookAnnotationCache{book});
        int aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(cacheFolder))
            if (entry.path().filename().string().starts_with("book-" + crypto::sha256Hex(book) + ".json.unreadable-")) ++aside;
        EXPECT_EQ(aside, 1) << book;
    }

    // A save that fails shows in the status line until a save succeeds.
    auto book = std::string("unsaved");
    auto m = model(*e, book);
    auto target = cacheFolder / ("book-" + crypto::sha256Hex(book) + ".json");
    // Loads the book while its file's place is still free, so that what fails below is the saving
    // and not the reading.
    e->cache(book);
    // A directory with something in it can neither be opened for writing as a file nor be replaced
    // by renaming a file over it.
    std::filesystem::create_directories(target / "blocker");  // the file's place is taken
    m->toggleBookmark(1);
    ASSERT_TRUE(m->saveFailure());
    EXPECT_EQ(m->syncStatusText(), "ファイルを読み書きできませんでした。空き容量とアクセス権を確認してください。");
    EXPECT_EQ(m->snapshot().bookmarks.size(), 1u);  // the change is kept in memory
    std::filesystem::remove_all(target);
    m->toggleBookmark(2);
    EXPECT_FALSE(m->saveFailure());
    EXPECT_EQ(m->syncStatusText(), "この端末に保存済み。2件を送っています");
    // Everything reached the file, the change made while saving failed too.
    EXPECT_EQ(engine(cacheFolder)->cache(book).pending.size(), 2u);
}

} // namespace
} // namespace tomelet
