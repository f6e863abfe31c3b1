// What the annotation cache's whole-file form costs: one local change on a
// book holding 5,000 annotations (the engine rewrites the whole file) against
// an upsert of the same record into an SQLite WAL database; and a pull of
// 10,000 changes from the development backend against plain GETs of the same
// pages without decoding (the transport floor).
#include "annotations/annotation_sync_engine.h"
#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "model/json_writer.h"
#include "platform/core/worker_pool.h"
#include "platform/http/http_client.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <future>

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

void LocalChangeOn5000Annotations(benchmark::State& state) {
    tomelet::testing::TemporaryDirectory folder;
    BookAnnotationCache cache{"bench-book"};
    for (int i = 0; i < 5000; ++i) cache.upsert(highlight(i));
    AnnotationCacheStore(folder.path()).save(cache);
    auto api = offlineClient();
    AnnotationSyncEngine engine(api, AnnotationCacheStore(folder.path()));
    engine.cache("bench-book");
    int round = 0;
    for (auto _ : state) {
        auto h = highlight(round++ % 5000);
        h.color = HighlightColor::blue;
        engine.upsertHighlight("bench-book", h, UpsertHighlightBody{h.pageNumber, h.color, h.selectors, h.quote});
    }
}
BENCHMARK(LocalChangeOn5000Annotations)->Unit(benchmark::kMillisecond)->UseRealTime();

void SQLiteUpsertOfOneRecord(benchmark::State& state) {
    tomelet::testing::TemporaryDirectory folder;
    sqlite3* db = nullptr;
    sqlite3_open((folder / "annotations.sqlite3").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE highlights (id TEXT PRIMARY KEY, record TEXT NOT NULL);",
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
BENCHMARK(SQLiteUpsertOfOneRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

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

BENCHMARK_MAIN();
