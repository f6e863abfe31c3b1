// The activity log at its full size (two generations, about 120,000 entries):
// how long a query takes, and how long an append from another writer of the
// same file waits while queries run. A second log object on the same file
// stands in for the other process: it shares only the file lock.
#include "diagnostics/activity_log.h"

#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Two generations of 60,000 lines each, written once per run.
class FullLog {
public:
    FullLog() : folder_("activity-log-bench") {
        for (const auto& path : {rotated(), live()}) {
            std::ofstream out(path);
            for (int i = 0; i < 60'000; ++i) {
                out << R"({"event":"page-processing.failed","id":")" << tomelet::makeUUID()
                    << R"(","level":"error","message":"Processing failed; the original error is kept for diagnosis",)"
                    << R"x("metadata":{"error":"http(status: 500, body: \"upstream timed out\")","errorCode":"0",)x"
                    << R"("errorDomain":"Tomelet.TomeletError","errorType":"Tomelet.TomeletError","page":")" << i
                    << R"(","stage":"page-processing"},"subsystem":"ingest","timestamp":"2026-12-17T12:03:32Z"})"
                    << '\n';
            }
        }
    }
    fs::path live() const { return folder_.path() / "events.ndjson"; }
    fs::path rotated() const { return folder_.path() / "events.ndjson.1"; }

private:
    tomelet::files::WorkFolder folder_;
};

FullLog& fullLog() {
    static FullLog log;
    return log;
}

void BM_QueryOfAFullLog(benchmark::State& state) {
    tomelet::TomeletActivityLog log(fullLog().live(), std::int64_t{1} << 40);
    for (auto _ : state) benchmark::DoNotOptimize(log.entries({.limit = 100}));
}
BENCHMARK(BM_QueryOfAFullLog)->Unit(benchmark::kMillisecond);

// The time of one append while another log object queries without pause;
// the slowest append is reported as "max_ms".
void BM_AppendDuringQueries(benchmark::State& state) {
    const auto& file = fullLog().live();
    tomelet::TomeletActivityLog reader(file, std::int64_t{1} << 40);
    tomelet::TomeletActivityLog writer(file, std::int64_t{1} << 40);
    std::atomic<bool> done{false};
    auto queries = tomelet::spawnThread([&] {
        while (!done) benchmark::DoNotOptimize(reader.entries({.limit = 1}));
    });
    double slowest = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        writer.log(tomelet::TomeletLogLevel::info, "bench", "bench.append", "Append during a query");
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    done = true;
    state.counters["max_ms"] = slowest;
}
BENCHMARK(BM_AppendDuringQueries)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
