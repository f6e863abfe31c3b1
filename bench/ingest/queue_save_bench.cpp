// The queue file as the queue worker writes it: a save on every progress
// report, of a 500-job queue. The floor is the plain write of the same
// snapshot (encode + atomic replace, no lock, no re-read); the app's save
// adds the lock, the re-read and, when the command line edited the file
// meanwhile, the merge. Compare the "save" benchmarks to "PlainWrite".
#include "ingest/tomelet_import_queue_store.h"

#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>

namespace {

using namespace tomelet;
namespace fs = std::filesystem;

std::vector<ImportQueueItem> fiveHundredJobs() {
    std::vector<ImportQueueItem> items;
    for (int i = 0; i < 500; ++i) {
        ImportQueueItem item;
        item.id = makeUUID();
        item.kind = i % 4 == 0 ? ProcessingQueueItemKind::reprocessBook : ProcessingQueueItemKind::importPDF;
        item.filename = "スキャンした本 第" + std::to_string(i) + "巻.pdf";
        if (item.kind == ProcessingQueueItemKind::importPDF) {
            item.url = "/home/reader/.local/share/Tomelet/ImportSources/" + item.id + "/" + item.filename;
        }
        item.state = i < 250 ? ImportQueueItemState::completed
                             : (i % 2 == 0 ? ImportQueueItemState::failed : ImportQueueItemState::queued);
        item.progress = item.state == ImportQueueItemState::completed ? 1 : 0;
        item.message = item.state == ImportQueueItemState::completed ? "完了" : "待機中";
        if (i % 3 == 0) item.bookId = "book-" + std::to_string(i);
        items.push_back(std::move(item));
    }
    items[250].state = ImportQueueItemState::processing;
    return items;
}

TomeletImportQueueSnapshot snapshotAt(std::int64_t revision, std::vector<ImportQueueItem> items) {
    TomeletImportQueueSnapshot s;
    s.revision = revision;
    s.items = std::move(items);
    s.updatedAt = wholeSecondDate(std::chrono::system_clock::now());
    return s;
}

double threadCPUMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall time of `f` (which the disk's flush dominates, and other writers on
// the machine make noisy); its processor time is added to `cpu`, so the
// reported "cpu_ms" compares the work itself.
template <class F>
double millisecondsOf(double& cpu, F f) {
    auto cpuStart = threadCPUMilliseconds();
    auto start = std::chrono::steady_clock::now();
    f();
    auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu += threadCPUMilliseconds() - cpuStart;
    return wall;
}

void reportCPU(benchmark::State& state, double cpu) {
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
}

void BM_PlainWrite(benchmark::State& state) {
    files::WorkFolder folder("queue-bench");
    auto file = folder.path() / "state.json";
    auto snapshot = snapshotAt(1, fiveHundredJobs());
    double cpu = 0;
    for (auto _ : state) {
        snapshot.items[250].progress += 0.001;
        ++snapshot.revision;
        double ms = millisecondsOf(cpu, [&] {
            files::writeFileAtomically(file, json::write(snapshot.toJSON(), {.pretty = true, .escapeSlashes = false}),
                                       fs::perms(0600));
        });
        state.SetIterationTime(ms / 1000.0);
    }
    reportCPU(state, cpu);
}
BENCHMARK(BM_PlainWrite)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The common case: the file holds the app's own last state.
void BM_SaveOfTheAppsOwnState(benchmark::State& state) {
    files::WorkFolder folder("queue-bench");
    TomeletImportQueueStore store({.fileURL = folder.path() / "state.json"});
    store.noteAdopted(store.load());
    auto snapshot = snapshotAt(1, fiveHundredJobs());
    double cpu = 0;
    for (auto _ : state) {
        snapshot.items[250].progress += 0.001;
        ++snapshot.revision;
        state.SetIterationTime(millisecondsOf(cpu, [&] { store.save(snapshot); }) / 1000.0);
    }
    reportCPU(state, cpu);
}
BENCHMARK(BM_SaveOfTheAppsOwnState)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Every save crosses a command-line retry: re-read, merge, write.
void BM_SaveThatFoldsInACommandLineEdit(benchmark::State& state) {
    files::WorkFolder folder("queue-bench");
    auto file = folder.path() / "state.json";
    TomeletImportQueueStore app({.fileURL = file});
    TomeletImportQueueStore cli({.fileURL = file});
    app.noteAdopted(app.load());
    auto snapshot = snapshotAt(1, fiveHundredJobs());
    app.save(snapshot);
    double cpu = 0;
    for (auto _ : state) {
        // Not timed: the command line retries a failed job of the app's
        // last state (the app hasn't polled yet).
        for (const auto& item : cli.load().items) {
            if (item.state == ImportQueueItemState::failed && !item.isFailedImportWithBook()) {
                cli.retryFailedJob(item.id);
                break;
            }
        }
        snapshot.items[250].progress += 0.001;
        ++snapshot.revision;
        state.SetIterationTime(millisecondsOf(cpu, [&] { app.save(snapshot); }) / 1000.0);
    }
    reportCPU(state, cpu);
}
BENCHMARK(BM_SaveThatFoldsInACommandLineEdit)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace
