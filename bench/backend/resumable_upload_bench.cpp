// A 64 MiB file through the resumable upload path to the development backend
// on loopback: throughput, and the client's peak memory growth, which stays
// near one 8 MiB chunk because the file is streamed.
#include "backend/api_client.h"
#include "dev_backend_fixture.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <random>

namespace {

using namespace tomelet;

constexpr std::int64_t kFileSize = 64 * 1024 * 1024;

long maxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void ResumableUpload64MiB(benchmark::State& state) {
    tomelet::testing::DevBackendProcess backend;
    tomelet::testing::TemporaryDirectory folder;
    auto file = folder / "upload.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> block(1 << 16);
        for (std::int64_t written = 0; written < kFileSize; written += static_cast<std::int64_t>(block.size() * 8)) {
            for (auto& v : block) v = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    APIClient client(backend.baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    long before = maxResidentKiB();
    int round = 0;
    for (auto _ : state) {
        auto target = json::decode<DirectUploadTarget>(backend.uploadTarget("bench/" + std::to_string(round++), true));
        client.uploadFile(file, target);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(kFileSize) / 1e6 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
    state.counters["peakRSSGrowthMiB"] = static_cast<double>(maxResidentKiB() - before) / 1024.0;
}

BENCHMARK(ResumableUpload64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

// Our own main, so the test-support library's test runner isn't linked in.
BENCHMARK_MAIN();
