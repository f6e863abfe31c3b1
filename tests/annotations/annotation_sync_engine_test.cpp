// The sync engine against the development backend: push order and refusals,
// paged pulls, the per-book chain of syncs, offline work and several devices.
#include "annotation_sync_fixture.h"

#include "model/annotation_sync_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "reader/reading_position_source.h"

#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace tomelet {
namespace {

using testing::AnnotationSyncTest;
using testing::bodyOf;

class AnnotationSyncEngineTest : public AnnotationSyncTest {};

TEST_F(AnnotationSyncEngineTest, FirstSyncAsksOnePageThenPositions) {
    auto book = newBook();
    auto e = engine(folder.path());
    backend().clearLog();
    auto cache = e->sync(book, std::nullopt);
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET " + bookPath(book) + "/annotations/sync?limit=500",
                                                    "GET " + bookPath(book) + "/reading-position"}));
    EXPECT_FALSE(cache.cursor);
    EXPECT_TRUE(cache.lastSyncedAt);
    ASSERT_TRUE(cache.positionState);
    EXPECT_TRUE(cache.positionState->devices.empty());
}

// Queue [A, B, C] with B answered by the given status.
TEST_F(AnnotationSyncEngineTest, RefusalsForGoodAreSetAsideAndTheServersVersionPutBack) {
    for (int status : {404, 409, 400, 422}) {
        SCOPED_TRACE(status);
        auto book = newBook();
        // The server already holds B in another colour.
        api().upsertHighlight(book, "B", bodyOf(highlight(book, "B", 9, HighlightColor::blue)));
        auto e = engine(folder / std::to_string(status));
        e->upsertHighlight(book, highlight(book, "A"), bodyOf(highlight(book, "A")));
        e->upsertHighlight(book, highlight(book, "B", 2, HighlightColor::pink), bodyOf(highlight(book, "B", 2, HighlightColor::pink)));
        e->upsertHighlight(book, highlight(book, "C"), bodyOf(highlight(book, "C")));
        std::string longBody(700, 'x');
        backend().addFault({{"method", "PUT"}, {"path", bookPath(book) + "/highlights/B"}, {"status", status},
                            {"body", "拒否" + longBody}});
        backend().clearLog();

        auto cache = e->sync(book, std::nullopt);
        auto b = bookPath(book);
        std::vector<std::string> expected{"PUT " + b + "/highlights/A", "PUT " + b + "/highlights/B",
                                          "PUT " + b + "/highlights/C", "GET " + b + "/annotations",
                                          "GET " + b + "/annotations/sync?limit=500", "GET " + b + "/reading-position"};
        // A 404 could mean the whole book is gone: the engine asks.
        if (status == 404) expected.insert(expected.begin() + 2, "GET " + b + "/reading-position");
        EXPECT_EQ(requests(), expected);
        EXPECT_TRUE(cache.pending.empty());
        ASSERT_EQ(cache.failed.size(), 1u);
        EXPECT_EQ(cache.failed[0].op.annotationId(), "B");
        EXPECT_EQ(cache.failed[0].status, status);
        EXPECT_EQ(cache.failed[0].message, "拒否" + longBody.substr(0, 498));
        // B is the server's again: blue on page 9.
        auto it = std::find_if(cache.highlights.begin(), cache.highlights.end(), [](auto& h) { return h.id == "B"; });
        ASSERT_NE(it, cache.highlights.end());
        EXPECT_EQ(it->color, HighlightColor::blue);
        EXPECT_EQ(it->pageNumber, 9);
    }
}

// A deletion the server has already carried out (another device deleted the
// annotation first, or the reply to this device's DELETE was lost after the
// server committed it) answers 404 on the next try: the deletion is done.
TEST_F(AnnotationSyncEngineTest, DeletingWhatTheServerNoLongerHasIsDone) {
    struct Kind {
        std::string collection;
        std::function<void(AnnotationSyncEngine&, const std::string&)> add;
        std::function<void(AnnotationSyncEngine&, const std::string&)> remove;
    };
    std::vector<Kind> kinds{
        {"highlights",
         [this](AnnotationSyncEngine& e, const std::string& book) { e.upsertHighlight(book, highlight(book, "x1"), bodyOf(highlight(book, "x1"))); },
         [](AnnotationSyncEngine& e, const std::string& book) { e.deleteHighlight(book, "x1"); }},
        {"notes",
         [](AnnotationSyncEngine& e, const std::string& book) {
             e.upsertNote(book, AnnotationNote{"x1", book, 1, "メモ", {}, {}, {}, at(1), at(1)}, UpsertNoteBody{1, "メモ", {}, {}, {}});
         },
         [](AnnotationSyncEngine& e, const std::string& book) { e.deleteNote(book, "x1"); }},
        {"bookmarks",
         [](AnnotationSyncEngine& e, const std::string& book) {
             e.upsertBookmark(book, AnnotationBookmark{"x1", book, 5, "", at(1), at(1)}, UpsertBookmarkBody{5, {}});
         },
         [](AnnotationSyncEngine& e, const std::string& book) { e.deleteBookmark(book, "x1"); }},
    };
    for (const auto& kind : kinds) {
        for (std::string how : {"other device", "lost reply", "gone"}) {
            SCOPED_TRACE(kind.collection + ", " + how);
            auto book = newBook();
            auto b = bookPath(book);
            auto here = engine(folder / (kind.collection + how) / "here");
            kind.add(*here, book);
            here->sync(book, std::nullopt);
            // A failure recorded earlier stays as it is.
            here->upsertHighlight(book, highlight(book, "refused"), bodyOf(highlight(book, "refused")));
            backend().addFault({{"method", "PUT"}, {"path", b + "/highlights/refused"}, {"status", 422}, {"body", "no"}});
            here->sync(book, std::nullopt);
            auto failedBefore = here->cache(book).failed;
            ASSERT_EQ(failedBefore.size(), 1u);

            kind.remove(*here, book);
            auto item = b + "/" + kind.collection + "/x1";
            if (how == "other device") {
                auto there = engine(folder / (kind.collection + how) / "there");
                there->sync(book, std::nullopt);
                kind.remove(*there, book);
                there->sync(book, std::nullopt);
            } else if (how == "lost reply") {
                // The server deletes it, and its reply never arrives.
                backend().addFault({{"method", "DELETE"}, {"path", item}, {"status", 502}, {"body", "gateway"},
                                    {"afterHandler", true}});
                EXPECT_THROW(here->sync(book, std::nullopt), AnnotationSyncError);
                ASSERT_EQ(here->cache(book).pending.size(), 1u);
            } else {
                backend().addFault({{"method", "DELETE"}, {"path", item}, {"status", 410}, {"body", "gone"}});
            }
            backend().clearLog();
            auto cache = here->sync(book, std::nullopt);
            EXPECT_EQ(backend().logFor("DELETE", item).size(), 1u);
            EXPECT_TRUE(cache.pending.empty());
            EXPECT_EQ(cache.failed, failedBefore);
            EXPECT_EQ(backend().logFor("GET", b + "/annotations").size(),
                      backend().logFor("GET", b + "/annotations/sync").size())
                << "no snapshot is fetched for a deletion that is done";
            auto stored = engine(folder / (kind.collection + how) / "here")->cache(book);
            EXPECT_TRUE(stored.pending.empty());
            EXPECT_EQ(stored.failed.size(), 1u);
            if (how != "gone") {
                auto server = api().annotations(book);
                EXPECT_EQ(server.highlights.size() + server.notes.size() + server.bookmarks.size(), 0u);
            }
        }
    }
}

// Only a deletion's 404 or 410 means done: an upsert's 404 and a deletion's
// 422 are refusals.
TEST_F(AnnotationSyncEngineTest, OtherFourHundredsOfDeletionsAndUpsertsAreStillRefused) {
    struct Case {
        std::string method;
        std::string collection;
        int status;
    };
    for (const auto& c : std::vector<Case>{{"PUT", "highlights", 404}, {"PUT", "bookmarks", 410},
                                           {"DELETE", "highlights", 422}, {"DELETE", "bookmarks", 409}}) {
        SCOPED_TRACE(c.method + " " + c.collection + " " + std::to_string(c.status));
        auto book = newBook();
        auto e = engine(folder / (c.method + c.collection));
        if (c.collection == "highlights") {
            e->upsertHighlight(book, highlight(book, "x1"), bodyOf(highlight(book, "x1")));
            if (c.method == "DELETE") {
                e->sync(book, std::nullopt);
                e->deleteHighlight(book, "x1");
            }
        } else {
            e->upsertBookmark(book, AnnotationBookmark{"x1", book, 5, "", at(1), at(1)}, UpsertBookmarkBody{5, {}});
            if (c.method == "DELETE") {
                e->sync(book, std::nullopt);
                e->deleteBookmark(book, "x1");
            }
        }
        backend().addFault({{"method", c.method}, {"path", bookPath(book) + "/" + c.collection + "/x1"},
                            {"status", c.status}, {"body", "refused"}});
        auto cache = e->sync(book, std::nullopt);
        EXPECT_TRUE(cache.pending.empty());
        ASSERT_EQ(cache.failed.size(), 1u);
        EXPECT_EQ(cache.failed[0].status, c.status);
    }
}

TEST_F(AnnotationSyncEngineTest, TransientPushFailuresStopTheSyncWithTheQueueKept) {
    for (int status : {500, 401, 403, 408, 425, 429}) {
        SCOPED_TRACE(status);
        auto book = newBook();
        auto e = engine(folder / std::to_string(status));
        for (auto id : {"A", "B", "C"}) e->upsertHighlight(book, highlight(book, id), bodyOf(highlight(book, id)));
        backend().addFault({{"method", "PUT"}, {"path", bookPath(book) + "/highlights/B"}, {"status", status}, {"body", "{}"}});
        backend().clearLog();
        try {
            e->sync(book, std::nullopt);
            ADD_FAILURE() << "the sync must fail";
        } catch (const AnnotationSyncError& error) {
            EXPECT_EQ(error.errorCase(), AnnotationSyncError::Case::pushFailed);
            EXPECT_EQ(error.description().rfind("端末の変更を送れませんでした: ", 0), 0u);
        }
        auto cache = e->cache(book);
        ASSERT_EQ(cache.pending.size(), 2u);
        EXPECT_EQ(cache.pending[0].annotationId(), "B");
        EXPECT_EQ(cache.pending[1].annotationId(), "C");
        EXPECT_EQ(requests().size(), 2u);  // A and B, no snapshot, no page
        // What the failed sync achieved is on disk too.
        EXPECT_EQ(engine(folder / std::to_string(status))->cache(book), cache);
    }
}

TEST_F(AnnotationSyncEngineTest, RefusedPositionIsRecordedWithoutSnapshot) {
    auto book = newBook();
    auto e = engine(folder.path());
    e->recordReadingPosition(book, PutReadingPositionBody{"dev", std::nullopt, 4, std::nullopt}, at(1));
    backend().addFault({{"method", "PUT"}, {"path", bookPath(book) + "/reading-position"}, {"status", 422}, {"body", "bad"}});
    backend().clearLog();
    auto cache = e->sync(book, std::string("dev"));
    ASSERT_EQ(cache.failed.size(), 1u);
    EXPECT_EQ(cache.failed[0].status, 422);
    for (const auto& r : requests()) EXPECT_EQ(r.find(bookPath(book) + "/annotations "), std::string::npos) << r;
    EXPECT_EQ(backend().logFor("GET", bookPath(book) + "/annotations?").size() +
                  backend().logFor("GET", bookPath(book) + "/annotations").size() -
                  backend().logFor("GET", bookPath(book) + "/annotations/sync").size(),
              0u);
}

TEST_F(AnnotationSyncEngineTest, PullsPagesWithTheServersCursorsAndKeepsProgressOnFailure) {
    auto book = newBook();
    {
        // Seeded side by side: each write is a round trip of its own.
        WorkerPool seeders(8);
        std::vector<std::future<void>> writes;
        for (int i = 0; i < 1201; ++i)
            writes.push_back(seeders.submit(
                [&, i] { api().upsertBookmark(book, "k" + std::to_string(i), UpsertBookmarkBody{i + 1, std::nullopt}); }));
        for (auto& w : writes) w.get();
    }
    auto sync = bookPath(book) + "/annotations/sync";

    // A device whose second page fails keeps page one and its cursor on disk.
    auto failing = engine(folder / "failing");
    backend().addFault({{"method", "GET"}, {"path", sync}, {"skip", 1}, {"status", 500}, {"body", "down"}});
    try {
        failing->sync(book, std::nullopt);
        ADD_FAILURE() << "the second page must fail the sync";
    } catch (const AnnotationSyncError& error) {
        EXPECT_EQ(error.errorCase(), AnnotationSyncError::Case::pullFailed);
    }
    auto stored = engine(folder / "failing")->cache(book);
    EXPECT_EQ(stored.bookmarks.size(), 500u);
    ASSERT_TRUE(stored.cursor);
    EXPECT_FALSE(stored.positionState);  // positions are fetched only after the pull

    backend().clearLog();
    auto cache = engine(folder / "fresh")->sync(book, std::nullopt);
    auto log = backend().logFor("GET", sync);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["target"], sync + "?limit=500");
    EXPECT_EQ(log[1]["target"], sync + "?limit=500&since=" + encodeQueryValue(*stored.cursor));
    ASSERT_EQ(cache.bookmarks.size(), 1201u);
    EXPECT_EQ(cache.bookmarks[0].label, "");  // the feed carries no label; the cache shows ""
    std::set<std::string> ids;
    for (const auto& k : cache.bookmarks) ids.insert(k.id);
    EXPECT_EQ(ids.size(), 1201u);
    EXPECT_TRUE(cache.cursor);
}

TEST_F(AnnotationSyncEngineTest, PagesAreAppliedByTheirRules) {
    std::string page1 = R"({"syncedAt":"2025-01-01T00:00:00.000Z","hasMore":true,"nextCursor":"c1","changes":[
        {"kind":"highlight","id":"queued","pageNumber":1,"color":"blue","selectors":[],"deleted":false,
         "createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-01-01T00:00:00.000Z"},
        {"kind":"highlight","id":"nocolor","pageNumber":1,"selectors":[],"deleted":false,
         "createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-01-01T00:00:00.000Z"},
        {"kind":"bookmark","id":"nolabel","pageNumber":4,"deleted":false,
         "createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-01-01T00:00:00.000Z"},
        {"kind":"note","id":"gone","deleted":true,
         "createdAt":"2025-01-01T00:00:00.000Z","updatedAt":"2025-01-01T00:00:00.000Z"}]})";
    BookAnnotationCache cache{"b"};
    cache.upsert(highlight("b", "queued"));
    cache.pending.push_back(PendingAnnotationOp::upsertHighlight("queued", bodyOf(highlight("b", "queued"))));
    cache.upsert(AnnotationBookmark{"gone", "b", 1, "x", at(0), at(0)});
    cache.cursor = "c0";
    AnnotationSyncEngine::applyPage(json::decode<AnnotationSyncPage>(std::string_view(page1)), cache);
    ASSERT_EQ(cache.highlights.size(), 1u);
    EXPECT_EQ(cache.highlights[0].color, HighlightColor::yellow);  // the queued local change prevails
    ASSERT_EQ(cache.bookmarks.size(), 1u);
    EXPECT_EQ(cache.bookmarks[0].id, "nolabel");
    EXPECT_EQ(cache.bookmarks[0].label, "");
    EXPECT_EQ(cache.cursor, "c1");

    // A page without a cursor keeps the old one but still dates the sync.
    AnnotationSyncEngine::applyPage(json::decode<AnnotationSyncPage>(std::string_view(
                                        R"({"syncedAt":"2025-01-03T00:00:00.000Z","hasMore":false,"changes":[]})")),
                                    cache);
    EXPECT_EQ(cache.cursor, "c1");
    EXPECT_EQ(cache.lastSyncedAt, AnnotationTimestamp::parse("2025-01-03T00:00:00.000Z"));

    // A server that says there is more without a new cursor is asked no further.
    auto book = newBook();
    auto sync = bookPath(book) + "/annotations/sync";
    std::string stuck = R"({"syncedAt":"2025-01-02T00:00:00.000Z","hasMore":true,"nextCursor":"c1","changes":[]})";
    backend().addFault({{"method", "GET"}, {"path", sync}, {"status", 200}, {"body", page1}});
    backend().addFault({{"method", "GET"}, {"path", sync}, {"status", 200}, {"body", stuck}, {"count", 5}});
    auto synced = engine(folder.path())->sync(book, std::nullopt);
    EXPECT_EQ(backend().logFor("GET", sync).size(), 2u);
    EXPECT_EQ(synced.cursor, "c1");
    EXPECT_EQ(synced.lastSyncedAt, AnnotationTimestamp::parse("2025-01-02T00:00:00.000Z"));
    backend().clearFaults();
}

// A change feed that keeps saying there is more: going round in circles, or
// with ever new cursors. The sync ends, keeps what it applied and lets the
// book's next sync run.
TEST_F(AnnotationSyncEngineTest, AnEndlessChangeFeedEndsTheSync) {
    auto page = [](const std::string& cursor, int n) {
        return nlohmann::json{{"syncedAt", "2025-01-01T00:00:00.000Z"}, {"hasMore", true}, {"nextCursor", cursor},
                              {"changes",
                               {{{"kind", "bookmark"}, {"id", "k" + std::to_string(n)}, {"pageNumber", n}, {"deleted", false},
                                 {"createdAt", "2025-01-01T00:00:00.000Z"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}}}}}
            .dump();
    };
    struct Case {
        std::string name;
        std::vector<std::string> cursors;  // one page per cursor, in turn, for ever
        std::size_t pagesAsked;
    };
    const std::int64_t maximumPages = 6;
    for (const auto& c : std::vector<Case>{{"c1 c2", {"c1", "c2"}, 3},
                                          {"c1 c2 c3", {"c1", "c2", "c3"}, 4},
                                          {"ever new", {}, maximumPages}}) {
        SCOPED_TRACE(c.name);
        auto book = newBook();
        auto sync = bookPath(book) + "/annotations/sync";
        const int served = 40;
        for (int i = 0; i < served; ++i) {
            auto cursor = c.cursors.empty() ? "n" + std::to_string(i + 1) : c.cursors[i % c.cursors.size()];
            backend().addFault({{"method", "GET"}, {"path", sync}, {"status", 200}, {"body", page(cursor, i + 1)}});
        }
        backend().clearLog();
        AnnotationSyncEngine e(api(), AnnotationCacheStore(folder / c.name), Clock::shared(),
                               AnnotationSyncEngine::Options{maximumPages});
        auto cache = e.sync(book, std::nullopt);
        EXPECT_EQ(backend().logFor("GET", sync).size(), c.pagesAsked);
        EXPECT_EQ(cache.bookmarks.size(), c.pagesAsked);
        EXPECT_EQ(backend().logFor("GET", bookPath(book) + "/reading-position").size(), 1u);

        // The next sync of the book runs, from the stored cursor.
        backend().clearLog();
        auto next = e.sync(book, std::nullopt);
        auto pages = backend().logFor("GET", sync);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages[0]["target"], sync + "?limit=500&since=" + encodeQueryValue(*cache.cursor));
        EXPECT_GT(next.bookmarks.size(), cache.bookmarks.size());
        EXPECT_EQ(AnnotationSyncEngine(api(), AnnotationCacheStore(folder / c.name)).cache(book).bookmarks.size(),
                  next.bookmarks.size());
        backend().clearFaults();
    }
}

TEST_F(AnnotationSyncEngineTest, SyncsOfOneBookRunOneAfterAnotherAndLocalWorkNeverWaits) {
    for (bool firstFails : {false, true}) {
        SCOPED_TRACE(firstFails);
        auto book = newBook();
        auto e = engine(folder / (firstFails ? "fails" : "succeeds"));
        e->upsertHighlight(book, highlight(book, "A"), bodyOf(highlight(book, "A")));
        auto path = bookPath(book) + "/highlights/A";
        if (firstFails) backend().addFault({{"method", "PUT"}, {"path", path}, {"status", 503}, {"body", "busy"}});
        auto hold = backend().hold({{"method", "PUT"}, {"path", path}});
        backend().clearLog();

        WorkerPool pool(2);
        auto first = pool.submit([&] { return e->sync(book, std::nullopt); });
        ASSERT_TRUE(backend().waitUntilHeld(hold));
        // While A's request is held: a local change and a cache read answer at once.
        e->upsertNote(book, AnnotationNote{"N", book, 1, "メモ", {}, {}, "A", at(1), at(1)},
                      UpsertNoteBody{1, "メモ", {}, {}, "A"});
        EXPECT_EQ(e->cache(book).notes.size(), 1u);
        auto second = pool.submit([&] { return e->sync(book, std::nullopt); });
        backend().release(hold);
        if (firstFails) {
            EXPECT_THROW(first.get(), AnnotationSyncError);
        } else {
            auto cache = first.get();
            // The note queued during the push went out in the same sync.
            EXPECT_TRUE(cache.pending.empty());
            ASSERT_EQ(cache.notes.size(), 1u);
        }
        auto after = second.get();
        EXPECT_TRUE(after.pending.empty());
        EXPECT_EQ(after.notes.size(), 1u);
        // The second sync's first request came after the first sync's last one.
        auto log = requests();
        auto b = bookPath(book);
        std::vector<std::string> expected;
        if (firstFails) {
            expected = {"PUT " + b + "/highlights/A", "PUT " + b + "/highlights/A", "PUT " + b + "/notes/N",
                        "GET " + b + "/annotations/sync?limit=500", "GET " + b + "/reading-position"};
        } else {
            expected = {"PUT " + b + "/highlights/A", "PUT " + b + "/notes/N",
                        "GET " + b + "/annotations/sync?limit=500", "GET " + b + "/reading-position"};
            auto cursorPage = log.size() > 4 ? log[4] : "";
            expected.push_back(cursorPage);
            expected.push_back("GET " + b + "/reading-position");
            ASSERT_EQ(log.size(), 6u);
            EXPECT_EQ(cursorPage.rfind("GET " + b + "/annotations/sync?limit=500&since=", 0), 0u);
        }
        EXPECT_EQ(log, expected);
    }
}

// A server that never answers, or trickles its answer a byte at a time, fails
// the sync by the request deadline (a short one here).
TEST_F(AnnotationSyncEngineTest, AStalledServerFailsTheSyncByItsDeadline) {
    for (std::string how : {"silent", "trickle"}) {
        SCOPED_TRACE(how);
        auto book = newBook();
        auto sync = bookPath(book) + "/annotations/sync";
        auto client = clientFor(backend().baseURL());
        client.setAnnotationDeadlineSeconds(1);
        auto e = engine(folder / how, &client);
        std::optional<long long> hold;
        if (how == "silent") {
            hold = backend().hold({{"method", "GET"}, {"path", sync}});
        } else {
            std::string page(400, ' ');
            page += R"({"syncedAt":"2025-01-01T00:00:00.000Z","hasMore":false,"changes":[]})";
            backend().addFault({{"method", "GET"}, {"path", sync}, {"status", 200}, {"body", page}, {"trickleMilliseconds", 50}});
        }
        try {
            e->sync(book, std::nullopt);
            ADD_FAILURE() << "the sync must fail";
        } catch (const AnnotationSyncError& error) {
            EXPECT_EQ(error.errorCase(), AnnotationSyncError::Case::pullFailed);
        }
        if (hold) backend().release(*hold);
    }
}

// While a book's sync is held by the server, page turns and edits leave one
// sync waiting for all of them and one publication; once the server answers,
// it has the newest position and every edit.
TEST_F(AnnotationSyncEngineTest, WhileASyncIsHeldOneMoreWaitsForEveryCaller) {
    auto book = newBook();
    auto e = engine(folder.path());
    SyncedReadingPositionSource positions(*e, "dev");
    auto hold = backend().hold({{"method", "GET"}, {"path", bookPath(book) + "/annotations/sync"}});
    WorkerPool pool(1);
    auto held = pool.submit([&] { return e->sync(book, std::nullopt); });
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    backend().clearLog();

    auto waitForCallers = [&](std::size_t n) {
        for (int i = 0; i < 10000 && e->callersWaitingForTesting(book) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return e->callersWaitingForTesting(book);
    };
    std::vector<std::thread> threads;
    // The first page turn's publication waits for the next sync...
    threads.emplace_back([&] { positions.publish(book, {1, std::nullopt}); });
    ASSERT_EQ(waitForCallers(1), 1u);
    // ...and later ones return at once, their position queued in its place.
    for (int page = 2; page <= 50; ++page) positions.publish(book, {page, std::nullopt});
    for (int i = 0; i < 20; ++i) {
        auto h = highlight(book, "h" + std::to_string(i));
        e->upsertHighlight(book, h, bodyOf(h));
        threads.emplace_back([&] { e->sync(book, std::nullopt); });
    }
    EXPECT_EQ(waitForCallers(21), 21u);
    EXPECT_EQ(e->cache(book).pending.size(), 21u);  // one position and the edits
    backend().release(hold);
    held.get();
    for (auto& t : threads) t.join();

    auto puts = backend().logFor("PUT", bookPath(book) + "/reading-position");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(puts[0]["body"].get<std::string>())["pageNumber"], 50);
    EXPECT_EQ(backend().logFor("PUT", bookPath(book) + "/highlights/").size(), 20u);
    // The held sync, the one every caller shared, and the publication's
    // follow-up for the positions that came while it waited.
    EXPECT_LE(backend().logFor("GET", bookPath(book) + "/annotations/sync").size(), 3u);
    auto state = api().readingPosition(book, std::string("dev"));
    ASSERT_TRUE(state.thisDevice);
    EXPECT_EQ(state.thisDevice->pageNumber, 50);
    EXPECT_TRUE(e->cache(book).pending.empty());
}

TEST_F(AnnotationSyncEngineTest, OfflineEditsWaitOnDiskAndGoOutInOrderLater) {
    auto book = newBook();
    // A port nothing listens on.
    auto closedPort = std::string("http://127.0.0.1:9");
    auto offlineAPI = clientFor(closedPort);
    {
        auto e = engine(folder.path(), &offlineAPI);
        for (int i = 0; i < 20; ++i) {
            auto h = highlight(book, "h" + std::to_string(i), i + 1);
            e->upsertHighlight(book, h, bodyOf(h));
        }
        EXPECT_THROW(e->sync(book, std::nullopt), AnnotationSyncError);
        EXPECT_EQ(e->cache(book).pendingAnnotationCount(), 20u);
    }
    backend().clearLog();
    auto cache = engine(folder.path())->sync(book, std::nullopt);
    EXPECT_TRUE(cache.pending.empty());
    auto puts = backend().logFor("PUT", bookPath(book) + "/highlights/");
    ASSERT_EQ(puts.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(puts[i]["path"], bookPath(book) + "/highlights/h" + std::to_string(i));
    EXPECT_EQ(api().annotations(book).highlights.size(), 20u);
}

TEST_F(AnnotationSyncEngineTest, TwoDevicesOfOneAccountExchangeEverything) {
    auto book = newBook();
    auto a = engine(folder / "a");
    auto b = engine(folder / "b");
    b->sync(book, std::string("device-b"));

    auto h = highlight(book, "h1", 3);
    a->upsertHighlight(book, h, bodyOf(h));
    a->upsertNote(book, AnnotationNote{"n1", book, 3, "メモ", {}, {}, "h1", at(1), at(1)}, UpsertNoteBody{3, "メモ", {}, {}, "h1"});
    a->upsertBookmark(book, AnnotationBookmark{"k1", book, 5, "", at(1), at(1)}, UpsertBookmarkBody{5, {}});
    a->recordReadingPosition(book, PutReadingPositionBody{"device-a", "A", 10, {}}, at(2));
    a->sync(book, std::string("device-a"));
    b->recordReadingPosition(book, PutReadingPositionBody{"device-b", "B", 20, {}}, at(3));
    auto onB = b->sync(book, std::string("device-b"));
    ASSERT_EQ(onB.highlights.size(), 1u);
    EXPECT_EQ(onB.notes.size(), 1u);
    EXPECT_EQ(onB.bookmarks.size(), 1u);
    ASSERT_TRUE(onB.positionState);
    EXPECT_EQ(onB.positionState->devices.size(), 2u);
    ASSERT_TRUE(onB.positionState->thisDevice);
    EXPECT_EQ(onB.positionState->thisDevice->deviceId, "device-b");

    // Both recolour h1; the later push wins everywhere after the next syncs.
    a->upsertHighlight(book, highlight(book, "h1", 3, HighlightColor::pink), bodyOf(highlight(book, "h1", 3, HighlightColor::pink)));
    b->upsertHighlight(book, highlight(book, "h1", 3, HighlightColor::blue), bodyOf(highlight(book, "h1", 3, HighlightColor::blue)));
    b->deleteBookmark(book, "k1");
    a->sync(book, std::string("device-a"));
    b->sync(book, std::string("device-b"));
    // A position recorded on A while A's sync fetches positions survives that pull.
    auto hold = backend().hold({{"method", "GET"}, {"path", bookPath(book) + "/reading-position"}});
    WorkerPool pool(1);
    auto running = pool.submit([&] { return a->sync(book, std::string("device-a")); });
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    a->recordReadingPosition(book, PutReadingPositionBody{"device-a", "A", 30, {}}, at(4));
    backend().release(hold);
    auto pulled = running.get();
    ASSERT_EQ(pulled.pending.size(), 1u);
    EXPECT_EQ(pulled.positionState->thisDevice->pageNumber, 30);
    EXPECT_EQ(pulled.positionState->devices.size(), 2u);
    auto onA = a->sync(book, std::string("device-a"));
    EXPECT_TRUE(onA.pending.empty());
    ASSERT_EQ(onA.highlights.size(), 1u);
    EXPECT_EQ(onA.highlights[0].color, HighlightColor::blue);
    EXPECT_TRUE(onA.bookmarks.empty());
    ASSERT_TRUE(onA.positionState && onA.positionState->thisDevice);
    EXPECT_EQ(onA.positionState->thisDevice->deviceId, "device-a");
    EXPECT_EQ(onA.positionState->thisDevice->pageNumber, 30);
    onB = b->sync(book, std::string("device-b"));
    EXPECT_EQ(onB.highlights[0].color, HighlightColor::blue);
}

// Notes written elsewhere (by another device, or before notes had a limit)
// that make one page of 500 changes larger than a reply may be: the pull
// asks for smaller pages until they get through, on every device.
TEST_F(AnnotationSyncEngineTest, AFeedPageTooLargeForAReplyIsPulledInSmallerPages) {
    auto book = newBook();
    // 40 notes of 450 kB: about 18 MB, past the 16 MiB a reply may hold.
    std::string large;
    for (int i = 0; i < 150'000; ++i) large += "あ";
    for (int i = 0; i < 40; ++i)
        api().upsertNote(book, "n" + std::to_string(i), UpsertNoteBody{1, large + std::to_string(i), {}, {}, {}});
    for (const char* device : {"first", "second"}) {
        SCOPED_TRACE(device);
        backend().clearLog();
        auto e = engine(folder / device);
        auto cache = e->sync(book, std::nullopt);
        EXPECT_EQ(cache.notes.size(), 40u);
        EXPECT_TRUE(cache.cursor);
        std::vector<std::string> limits;
        for (const auto& entry : backend().logFor("GET", bookPath(book) + "/annotations/sync")) {
            auto target = entry["target"].get<std::string>();
            auto at = target.find("limit=");
            limits.push_back(target.substr(at + 6, target.find('&', at) - at - 6));
        }
        // Once a page gets through, the next may be twice as large again.
        EXPECT_EQ(limits, (std::vector<std::string>{"500", "250", "125", "62", "31", "62"}));
        // A later change still arrives.
        api().upsertHighlight(book, "later", bodyOf(highlight(book, "later")));
        EXPECT_EQ(e->sync(book, std::nullopt).highlights.size(), 1u);
        api().deleteHighlight(book, "later");
    }
}

// A cursor the server refuses (a backend restored from a backup, another
// backend address): forgotten once, and the feed pulled from its start in
// the same sync; a refusal of the start itself fails the sync.
TEST_F(AnnotationSyncEngineTest, ARefusedCursorIsForgottenAndTheFeedPulledFromTheStart) {
    auto book = newBook();
    api().upsertHighlight(book, "on-server", bodyOf(highlight(book, "on-server")));
    {
        BookAnnotationCache stale{book};
        stale.cursor = "cursor-of-another-backend";
        files::createDirectories(folder.path());
        AnnotationCacheStore(folder.path()).save(stale);
    }
    auto e = engine(folder.path());
    backend().clearLog();
    auto cache = e->sync(book, std::nullopt);
    auto b = bookPath(book);
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "GET " + b + "/annotations/sync?limit=500&since=cursor-of-another-backend",
                              "GET " + b + "/annotations/sync?limit=500", "GET " + b + "/reading-position"}));
    ASSERT_EQ(cache.highlights.size(), 1u);
    ASSERT_TRUE(cache.cursor);
    EXPECT_NE(*cache.cursor, "cursor-of-another-backend");
    EXPECT_EQ(engine(folder.path())->cache(book).cursor, cache.cursor) << "the new cursor is stored";
    // The next sync goes on from the new cursor.
    backend().clearLog();
    e->sync(book, std::nullopt);
    EXPECT_EQ(backend().logFor("GET", b + "/annotations/sync")[0]["target"],
              b + "/annotations/sync?limit=500&since=" + encodeQueryValue(*cache.cursor));

    // Refused both with and without a cursor: once only, then the sync fails.
    backend().addFault({{"method", "GET"}, {"pathPrefix", b + "/annotations/sync"}, {"status", 400},
                        {"body", "invalid cursor"}, {"count", 5}});
    backend().clearLog();
    EXPECT_THROW(e->sync(book, std::nullopt), AnnotationSyncError);
    EXPECT_EQ(backend().logFor("GET", b + "/annotations/sync").size(), 2u);
    backend().clearFaults();
    EXPECT_EQ(e->sync(book, std::nullopt).highlights.size(), 1u);
}

// The book deleted on the server while its queue goes out: the push ends at
// the first 404 for the book and records no refusal; what is queued and
// stored stays here (a server that does not know the book, another address
// say, must not cost a note); later syncs leave `failed` empty too.
TEST_F(AnnotationSyncEngineTest, ABookDeletedOnTheServerMidPushEndsThePushWithoutRefusals) {
    auto book = newBook();
    auto e = engine(folder.path());
    for (int i = 0; i < 5; ++i) {
        auto h = highlight(book, "h" + std::to_string(i));
        e->upsertHighlight(book, h, bodyOf(h));
    }
    // The third upsert waits while another device deletes the book.
    auto held = backend().hold({{"method", "PUT"}, {"path", bookPath(book) + "/highlights/h2"}});
    auto syncing = std::async(std::launch::async, [&] { return e->sync(book, std::nullopt); });
    ASSERT_TRUE(backend().waitUntilHeld(held));
    api().deleteBook(book);
    backend().release(held);
    EXPECT_THROW(syncing.get(), AnnotationSyncError);
    auto cache = e->cache(book);
    EXPECT_TRUE(cache.failed.empty());
    EXPECT_EQ(cache.pending.size(), 3u);
    EXPECT_EQ(cache.highlights.size(), 5u);
    EXPECT_THROW(e->sync(book, std::nullopt), AnnotationSyncError);
    EXPECT_TRUE(e->cache(book).failed.empty());
    e.reset();
    // Read again from disk, every highlight and the unsent queue are there.
    auto reopened = engine(folder.path());
    EXPECT_EQ(reopened->cache(book).highlights.size(), 5u);
    EXPECT_EQ(reopened->cache(book).pending.size(), 3u);
    EXPECT_TRUE(reopened->cache(book).failed.empty());
}

// The first opening of a book with 5,000 highlights reads and decodes its
// file outside the engine's lock: another book's edit goes through while
// that read is held.
TEST_F(AnnotationSyncEngineTest, ALargeBookIsReadOutsideTheEnginesLock) {
    const std::string large = "large-book", other = "other-book";
    {
        BookAnnotationCache cache{large};
        for (int i = 0; i < 5000; ++i) cache.upsert(highlight(large, "h" + std::to_string(i), i % 300 + 1));
        files::createDirectories(folder.path());
        AnnotationCacheStore(folder.path()).save(cache);
    }
    std::promise<void> otherEdited, largeReading;
    auto edited = otherEdited.get_future();
    std::atomic<bool> heldWhileEdited = false, toldReading = false;
    AnnotationSyncOptions options;
    options.readingProbe = [&](const std::string& book) {
        if (book != large) return;
        if (!toldReading.exchange(true)) largeReading.set_value();
        // Held until the other book's edit is done (or long past when it would be).
        heldWhileEdited = edited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    auto offline = clientFor("http://127.0.0.1:9");
    AnnotationSyncEngine e(offline, AnnotationCacheStore(folder.path()), Clock::shared(), options);
    auto opening = std::async(std::launch::async, [&] { return e.cache(large).highlights.size(); });
    // The edit comes while the large book is being read, however long the read takes to start.
    largeReading.get_future().wait();
    e.upsertHighlight(other, highlight(other, "x"), bodyOf(highlight(other, "x")));
    otherEdited.set_value();
    EXPECT_EQ(opening.get(), 5000u);
    EXPECT_TRUE(heldWhileEdited);
    // Callers of the large book itself waited for the one read.
    EXPECT_EQ(e.cache(large).highlights.size(), 5000u);
}

TEST_F(AnnotationSyncEngineTest, PositionStateKeepsTheUnsentPositionOfThisDevice) {
    BookAnnotationCache cache{"b"};
    DeviceReadingPosition mine{"me", "me", 12, {}, at(5)};
    ReadingPositionState local;
    local.upsert(mine, true);
    cache.positionState = local;
    ReadingPositionState server;
    server.upsert(DeviceReadingPosition{"other", "other", 40, {}, at(1)}, false);
    server.upsert(DeviceReadingPosition{"me", "me", 3, {}, at(0)}, false);

    auto none = cache;
    none.applyPositionState(server);
    EXPECT_EQ(none.positionState, server);

    cache.enqueue(PendingAnnotationOp::putPosition(PutReadingPositionBody{"me", {}, 12, {}}));
    cache.applyPositionState(server);
    ASSERT_TRUE(cache.positionState->thisDevice);
    EXPECT_EQ(cache.positionState->thisDevice->pageNumber, 12);
    EXPECT_EQ(cache.positionState->devices.size(), 2u);
    EXPECT_EQ(cache.positionState->furthest->deviceId, "other");
    EXPECT_EQ(cache.positionState->latest->deviceId, "me");
}

} // namespace
} // namespace tomelet
