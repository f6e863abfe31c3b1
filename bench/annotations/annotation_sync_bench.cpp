// What the annotation cache costs: one local change on a book holding 5,000
// annotations, as the caller's thread (the main thread in the application)
// spends it, against an upsert of the same record into an SQLite WAL
// database with synchronous=NORMAL; the same change until it is on durable
// storage (its journal line synced by the engine's thread) against the
// upsert with synchronous=FULL; a push of 1,500
// queued edits to the development backend against 1,500 plain PUTs of the
// same bodies through the HTTP client (the transport floor); and a pull of
// 10,000 changes against plain GETs of the same pages without decoding; and
// the longest the main actor is held while a reader window opens a book of
// 5,000 highlights, against reading that book's cache on the caller.
#include "annotations/annotation_sync_engine.h"
#include "annotations/reader_annotations_model.h"
#include "backend/api_client.h"
#include "backend/backend_path.h"
#include "dev_backend_fixture.h"
#include "run_until.h"
#include "model/json_writer.h"
#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"
#include "platform/http/http_client.h"
#include "../support/peer_ratio.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <thread>

namespace {

using namespace tomelet;

AnnotationTimestamp stamp() { return AnnotationTimestamp(std::chrono::system_clock::now()); }

AnnotationHighlight highlight(int i) {
    auto id = "h" + std::to_string(i);
    return AnnotationHighlight{id, "bench-book", i % 300 + 1, HighlightColor::yellow,
                               {AnnotationSelector{"TextQuoteSelector", {}, {}, "引用された本文の一節", "前", "後"}},
                               "引用された本文の一節", stamp(), stamp()};
}

APIClient offlineClient() {
    return APIClient("http://127.0.0.1:9", APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
}

// A cache folder holding a book with 5,000 highlights.
void storeBookWith5000Highlights(const tomelet::testing::TemporaryDirectory& folder) {
    BookAnnotationCache cache{"bench-book"};
    for (int i = 0; i < 5000; ++i) cache.upsert(highlight(i));
    AnnotationCacheStore(folder.path()).save(cache);
}

void localChangeOn5000Annotations(benchmark::State& state, bool durable) {
    tomelet::testing::TemporaryDirectory folder;
    storeBookWith5000Highlights(folder);
    auto api = offlineClient();
    AnnotationSyncEngine engine(api, AnnotationCacheStore(folder.path()));
    engine.cache("bench-book");
    int round = 0;
    for (auto _ : state) {
        auto h = highlight(round++ % 5000);
        h.color = HighlightColor::blue;
        engine.upsertHighlight("bench-book", h, UpsertHighlightBody{h.pageNumber, h.color, h.selectors, h.quote});
        if (durable) engine.waitUntilDurable();
    }
    // The engine's going away writes the file whole, after the timed loop.
}
void LocalChangeOn5000Annotations(benchmark::State& state) { localChangeOn5000Annotations(state, false); }
BENCHMARK(LocalChangeOn5000Annotations)->Unit(benchmark::kMillisecond)->UseRealTime();
void DurableLocalChangeOn5000Annotations(benchmark::State& state) { localChangeOn5000Annotations(state, true); }
BENCHMARK(DurableLocalChangeOn5000Annotations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same change as the reader window makes it: through its annotations
// model, which then shows the book's annotations again.
void RecolourInTheReaderOn5000Annotations(benchmark::State& state) {
    tomelet::testing::TemporaryDirectory folder;
    storeBookWith5000Highlights(folder);
    auto api = offlineClient();
    AnnotationSyncEngine engine(api, AnnotationCacheStore(folder.path()));
    ManualMainActor actor;
    auto model = ReaderAnnotationsModel::create("bench-book", engine, std::chrono::hours(1), actor);
    model->loadIfNeeded();
    // The stored annotations arrive from a worker; the first sync (offline,
    // it fails at once) reports back before the actor goes.
    tomelet::testing::runUntil(actor, [&] {
        return model->hasLoaded() && model->syncState().state != ReaderAnnotationsModel::SyncState::Case::syncing;
    });
    int round = 0;
    for (auto _ : state) {
        const auto& highlights = model->snapshot().highlights;
        auto h = highlights[static_cast<std::size_t>(round++ % 5000)];
        model->recolorHighlight(h, h.color == HighlightColor::blue ? HighlightColor::pink : HighlightColor::blue);
    }
}
BENCHMARK(RecolourInTheReaderOn5000Annotations)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening a book of 5,000 highlights in a reader window: how long the main
// actor is held at most in one go (the model's load call, then each task it
// runs) until the annotations are shown. The peer is the first read of the
// book's cache on the caller's thread, which the window's opening used to
// spend on the main actor.
void OpenOf5000HighlightBookLongestMainActorBlock(benchmark::State& state) {
    tomelet::testing::TemporaryDirectory folder;
    storeBookWith5000Highlights(folder);
    auto api = offlineClient();
    double longestOfAll = 0;
    for (auto _ : state) {
        AnnotationSyncEngine engine(api, AnnotationCacheStore(folder.path()));
        ManualMainActor actor;
        auto model = ReaderAnnotationsModel::create("bench-book", engine, std::chrono::hours(1), actor);
        auto timed = [](auto&& work) {
            auto start = std::chrono::steady_clock::now();
            work();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        double longest = timed([&] { model->loadIfNeeded(); });
        while (!model->hasLoaded()) {
            longest = std::max(longest, timed([&] { actor.runUntilIdle(); }));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (model->snapshot().highlights.size() != 5000) state.SkipWithError("annotations missing");
        state.SetIterationTime(longest);
        longestOfAll = std::max(longestOfAll, longest);
        // The first sync (offline, it fails at once) reports back before the
        // actor goes.
        tomelet::testing::runUntil(actor, [&] {
            return model->syncState().state != ReaderAnnotationsModel::SyncState::Case::syncing;
        });
    }
    state.counters["longestBlockMs"] = longestOfAll * 1000;
}
BENCHMARK(OpenOf5000HighlightBookLongestMainActorBlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void FirstCacheReadOf5000HighlightsOnTheCaller(benchmark::State& state) {
    tomelet::testing::TemporaryDirectory folder;
    storeBookWith5000Highlights(folder);
    auto api = offlineClient();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<AnnotationSyncEngine>(api, AnnotationCacheStore(folder.path()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine->cache("bench-book"));
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FirstCacheReadOf5000HighlightsOnTheCaller)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void sqliteUpsertOfOneRecord(benchmark::State& state, const char* synchronous) {
    tomelet::testing::TemporaryDirectory folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder / "annotations.sqlite3").c_str(), &db);
    sqlite3_exec(db, (std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous +
                      ";CREATE TABLE highlights (id TEXT PRIMARY KEY, record TEXT NOT NULL);")
                         .c_str(),
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO highlights (id, record) VALUES (?, ?) "
                           "ON CONFLICT (id) DO UPDATE SET record = excluded.record",
                       -1, &insert, nullptr);
    auto put = [&](const AnnotationHighlight& h) {
        auto text = json::write(h.toJSON());
        sqlite3_bind_text(insert, 1, h.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    };
    for (int i = 0; i < 5000; ++i) put(highlight(i));
    int round = 0;
    for (auto _ : state) {
        auto h = highlight(round++ % 5000);
        h.color = HighlightColor::blue;
        put(h);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
void SQLiteUpsertOfOneRecord(benchmark::State& state) { sqliteUpsertOfOneRecord(state, "NORMAL"); }
BENCHMARK(SQLiteUpsertOfOneRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
void SQLiteDurableUpsertOfOneRecord(benchmark::State& state) { sqliteUpsertOfOneRecord(state, "FULL"); }
BENCHMARK(SQLiteDurableUpsertOfOneRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

struct PushFixture {
    tomelet::testing::DevBackendProcess backend;
    APIClient api{backend.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    static PushFixture& shared() {
        static PushFixture fixture;
        return fixture;
    }
};

constexpr int kQueuedEdits = 1500;

// 1,500 edits made offline, then one sync pushes them.
void PushOf1500QueuedEdits(benchmark::State& state) {
    auto& f = PushFixture::shared();
    for (auto _ : state) {
        state.PauseTiming();
        tomelet::testing::TemporaryDirectory folder;
        auto book = f.api.createBook("本", "本.pdf");
        auto offline = offlineClient();
        {
            AnnotationSyncEngine engine(offline, AnnotationCacheStore(folder.path()));
            for (int i = 0; i < kQueuedEdits; ++i) {
                auto h = highlight(i);
                engine.upsertHighlight(book, h, UpsertHighlightBody{h.pageNumber, h.color, h.selectors, h.quote});
            }
        }
        AnnotationSyncEngine engine(f.api, AnnotationCacheStore(folder.path()));
        engine.cache(book);
        state.ResumeTiming();
        auto cache = engine.sync(book, std::nullopt);
        if (!cache.pending.empty()) state.SkipWithError("edits left unsent");
    }
}
BENCHMARK(PushOf1500QueuedEdits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void PlainPutsOfTheSameBodies(benchmark::State& state) {
    auto& f = PushFixture::shared();
    for (auto _ : state) {
        state.PauseTiming();
        auto book = f.api.createBook("本", "本.pdf");
        state.ResumeTiming();
        for (int i = 0; i < kQueuedEdits; ++i) {
            auto h = highlight(i);
            http::Request request;
            request.method = "PUT";
            request.url = f.backend.baseURL() + "/books/" + encodePathSegment(book) + "/highlights/" + h.id;
            request.headers.emplace_back("Content-Type", "application/json");
            request.body = json::write(UpsertHighlightBody{h.pageNumber, h.color, h.selectors, h.quote}.toJSON());
            benchmark::DoNotOptimize(http::HttpClient::shared().send(request));
        }
    }
}
BENCHMARK(PlainPutsOfTheSameBodies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

struct PullFixture {
    tomelet::testing::DevBackendProcess backend;
    APIClient api{backend.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    std::string book = api.createBook("本", "本.pdf");
    std::vector<std::string> pageTargets;

    PullFixture() {
        WorkerPool seeders(8);
        std::vector<std::future<void>> writes;
        for (int i = 0; i < 10000; ++i)
            writes.push_back(seeders.submit(
                [this, i] { api.upsertBookmark(book, "k" + std::to_string(i), UpsertBookmarkBody{i % 300 + 1, "しおり"}); }));
        for (auto& w : writes) w.get();
    }
    static PullFixture& shared() {
        static PullFixture fixture;
        return fixture;
    }
};

void PullOf10000Changes(benchmark::State& state) {
    auto& f = PullFixture::shared();
    int round = 0;
    for (auto _ : state) {
        tomelet::testing::TemporaryDirectory folder;
        AnnotationSyncEngine engine(f.api, AnnotationCacheStore(folder.path()));
        f.backend.clearLog();
        auto cache = engine.sync(f.book, std::nullopt);
        if (cache.bookmarks.size() != 10000) state.SkipWithError("incomplete pull");
        if (round++ == 0)
            for (const auto& entry : f.backend.logFor("GET", "/books/"))
                if (entry["path"].get<std::string>().ends_with("/annotations/sync"))
                    f.pageTargets.push_back(entry["target"]);
    }
}
BENCHMARK(PullOf10000Changes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void PlainGetsOfTheSamePages(benchmark::State& state) {
    auto& f = PullFixture::shared();
    if (f.pageTargets.empty()) {
        state.SkipWithError("run after PullOf10000Changes");
        return;
    }
    for (auto _ : state) {
        for (const auto& target : f.pageTargets) {
            http::Request request;
            request.url = f.backend.baseURL() + target;
            benchmark::DoNotOptimize(http::HttpClient::shared().send(request));
        }
    }
}
BENCHMARK(PlainGetsOfTheSamePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return tomelet::bench::runWithPeerRatios(argc, argv,
                                             {{"LocalChangeOn5000Annotations", "SQLiteUpsertOfOneRecord"},
                                              {"RecolourInTheReaderOn5000Annotations", "SQLiteUpsertOfOneRecord"},
                                              {"DurableLocalChangeOn5000Annotations", "SQLiteDurableUpsertOfOneRecord"},
                                              {"OpenOf5000HighlightBookLongestMainActorBlock",
                                               "FirstCacheReadOf5000HighlightsOnTheCaller"},
                                              {"PushOf1500QueuedEdits", "PlainPutsOfTheSameBodies"},
                                              {"PullOf10000Changes", "PlainGetsOfTheSamePages"}});
}
