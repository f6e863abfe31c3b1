// One side of the shared queue file, run as its own process:
//
//   tomelet-test-queue-peer app <file> <saves> <job id>
//     Does what the window app does with the file: restores it, then makes
//     <saves> changes, saving a snapshot after each with the next revision
//     of its own counter, and every third time first polls the file and
//     adopts a newer revision. Each change moves the running job <job id>'s
//     progress on; every 20th also appends a failed import and every 25th a
//     completed job, each printed as "added <id>".
//
//   tomelet-test-queue-peer app-until <file> <stop file> <job id>
//     The same, saving about every two milliseconds until <stop file>
//     exists; then prints its "added" lines (held back so that a reader
//     that waits for the end never blocks it), "saves <n>" and
//     "progress <p>", the running job's last progress.
//
//   tomelet-test-queue-peer cli <file>
//     Does what the command line does, while the app runs: each time the app
//     has saved a few more times, retries the first failed job
//     ("retried <id>") and, every other time, clears the finished jobs
//     ("cleared <id>" for each it removed). Ends once the app has stopped
//     saving for two seconds.
//
// In every mode the peer ends when the process that started it goes (a test
// program killed by its time limit or a cancelled run), so it never keeps
// saving a queue file nobody reads.
#include "ingest/tomelet_import_queue_store.h"
#include "platform/core/clock.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using namespace tomelet;

// Saves while `another(i)` says so, i counting from 1; gives the number of saves.
long appSaves(const std::string& file, const std::string& runningJob, const std::function<bool(long)>& another,
              const std::function<double(long)>& progress, std::ostream& out) {
    TomeletImportQueueStore store({.fileURL = file});
    auto restored = store.load();
    store.noteAdopted(restored);
    std::int64_t counter = restored.revision;
    auto items = restored.items;
    bool paused = restored.isPaused;
    long i = 1;
    for (; another(i); ++i) {
        if (i % 3 == 0) {
            auto polled = store.load();
            if (polled.revision > counter) {
                counter = polled.revision;
                items = polled.items;
                paused = polled.isPaused;
                store.noteAdopted(polled);
            }
        }
        for (auto& item : items) {
            if (item.id == runningJob) item.progress = progress(i);
        }
        if (i % 20 == 0) {
            ImportQueueItem failed;
            failed.id = makeUUID();
            failed.url = "/books/failed " + std::to_string(i) + ".pdf";
            failed.filename = "failed " + std::to_string(i) + ".pdf";
            failed.state = ImportQueueItemState::failed;
            failed.message = "取り込めませんでした";
            items.push_back(failed);
            out << "added " << failed.id << std::endl;
        }
        if (i % 25 == 0) {
            ImportQueueItem done;
            done.id = makeUUID();
            done.kind = ProcessingQueueItemKind::generateBookExports;
            done.filename = "exports " + std::to_string(i);
            done.state = ImportQueueItemState::completed;
            done.progress = 1;
            done.message = "完了";
            done.bookId = "book-" + std::to_string(i);
            items.push_back(done);
            out << "added " << done.id << std::endl;
        }
        TomeletImportQueueSnapshot snapshot;
        snapshot.revision = ++counter;
        snapshot.isPaused = paused;
        snapshot.items = items;
        snapshot.updatedAt = wholeSecondDate(Clock::shared()->wallNow());
        store.save(snapshot);
    }
    return i - 1;
}

int runApp(const std::string& file, long saves, const std::string& runningJob) {
    appSaves(
        file, runningJob, [saves](long i) { return i <= saves; },
        [saves](long i) { return static_cast<double>(i) / static_cast<double>(saves); }, std::cout);
    return 0;
}

int runAppUntil(const std::string& file, const std::string& stopFile, const std::string& runningJob) {
    const auto progress = [](long i) { return 1.0 - 1.0 / static_cast<double>(i + 1); };
    std::ostringstream added;
    long saves = appSaves(
        file, runningJob,
        [&](long i) {
            if (i > 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the app's pace, roughly
            return !std::filesystem::exists(stopFile);
        },
        progress, added);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", progress(saves));
    std::cout << added.str() << "saves " << saves << "\nprogress " << text << std::endl;
    return 0;
}

int runCLI(const std::string& file) {
    TomeletImportQueueStore store({.fileURL = file});
    std::int64_t seen = store.load().revision;
    for (int round = 0;; ++round) {
        // Space the edits out over the app's run: wait for a few of its saves.
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::int64_t now = seen;
        while ((now = store.load().revision) < seen + 7) {
            if (std::chrono::steady_clock::now() > giveUp) return 0;  // the app is done
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        seen = now;
        for (const auto& item : store.load().items) {
            if (item.state == ImportQueueItemState::failed && !item.isFailedImportWithBook()) {
                auto retried = store.retryFailedJob(item.id);
                std::cout << "retried " << retried.item.id << std::endl;
                break;
            }
        }
        if (round % 2 == 1) {
            for (const auto& item : store.clearFinishedJobs().removed) std::cout << "cleared " << item.id << std::endl;
        }
    }
}

} // namespace

// The kernel sends SIGTERM when the thread that started us ends (tests start
// their peers from the test's own thread); a parent already gone before the
// request was made shows as a new parent.
static void endWithParent() {
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent || parent == 1) _exit(3);
}

int main(int argc, char** argv) {
    endWithParent();
    tomelet::setInterfaceLanguage(tomelet::InterfaceLanguage::japanese);
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "app") return runApp(args[1], std::atol(args[2].c_str()), args[3]);
        if (args.size() == 4 && args[0] == "app-until") return runAppUntil(args[1], args[2], args[3]);
        if (args.size() == 2 && args[0] == "cli") return runCLI(args[1]);
    } catch (const std::exception& error) {
        std::cerr << "queue peer: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: tomelet-test-queue-peer app <file> <saves> <job id>\n"
                 "       tomelet-test-queue-peer app-until <file> <stop file> <job id>\n"
                 "       tomelet-test-queue-peer cli <file>\n";
    return 2;
}
