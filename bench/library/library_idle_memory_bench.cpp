// The library window's resident memory while it sits idle over a library of
// imported books, beside the same window over the sample book alone.
//  - The library: TOMELET_BENCH_LIBRARY_BOOKS (40) whole imports of the
//    generated scans of tests/data/fixtures (1 to 7 pages each, in turn),
//    one after the other by `tomelet-dev-import FILE` against the
//    development backend and the development model, all into one data,
//    cache and settings folder, as a user imports them: every cache an
//    import leaves (source PDFs, stored pages, documents and their read
//    indexes, exports, the queue's finished jobs) is there.
//  - The window: the application itself (`tomelet`, the offscreen platform),
//    signed in to the same backend. Its resident set (VmRSS) is read once
//    it has settled after start-up (unchanged by 1 % over 3 s: the shelf
//    drawn, its covers fetched and cached), then every second for
//    TOMELET_BENCH_SETTLE_SECONDS (60): at start, at the end, the lowest and
//    the highest.
//  - The peer: the same window over a library of its own on a backend of
//    its own, where it installs the sample book at the first launch: its
//    only book.
// TOMELET_BENCH_ROUNDS (1) launches of each; medians when more. The load of
// the machine is printed before and after.
#include "platform/core/environment.h"
#include "platform/process/subprocess.h"

#include "bench_data_folder.h"
#include "support/stand_in.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#ifndef TOMELET_BENCH_FIXTURES
#define TOMELET_BENCH_FIXTURES "tests/data/fixtures"
#endif
#ifndef TOMELET_BENCH_PROGRAMS
#define TOMELET_BENCH_PROGRAMS "build/bin"
#endif

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using bench::loadAverage;
using bench::StandIn;
using Clock = std::chrono::steady_clock;

std::string program(const char* name) { return (fs::path(TOMELET_BENCH_PROGRAMS) / name).string(); }

int settingOr(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The resident set of `pid` in MB (10^6 bytes), 0 once it is gone.
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0 / 1e6;
    }
    return 0;
}

struct Peers {
    std::string backendURL, modelURL;
};

// The environment of a program of the application over the library in `home`.
std::map<std::string, std::string> environmentFor(const fs::path& home, const Peers& peers) {
    for (const char* sub : {"data", "cache", "config"}) fs::create_directories(home / sub);
    auto environment = Environment::process().all();
    environment["XDG_DATA_HOME"] = (home / "data").string();
    environment["XDG_CACHE_HOME"] = (home / "cache").string();
    environment["XDG_CONFIG_HOME"] = (home / "config").string();
    environment["TOMELET_API_URL"] = peers.backendURL;
    environment["TOMELET_LLM_PROVIDER"] = "ollama";
    environment["TOMELET_OLLAMA_BASE_URL"] = peers.modelURL;
    environment["TOMELET_OLLAMA_MODEL"] = "tomelet-dev-vision";
    environment["TOMELET_AUTH_MODE"] = "disabled";
    return environment;
}

// `count` imports into `home`, the scans in turn; the number that completed.
int importLibrary(const fs::path& home, const Peers& peers, int count) {
    static const char* const scans[] = {"scanned-horizontal-ja", "scanned-vertical-ja",     "scanned-novel-vertical-ja",
                                        "scanned-front-matter-ja", "scanned-manual-h",      "scanned-book-ja",
                                        "scanned-contents-ja",   "scanned-two-column-ja"};
    int completed = 0;
    const auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string name = scans[i % std::size(scans)];
        process::Options options;
        options.arguments = {program("tomelet-dev-import"), (fs::path(TOMELET_BENCH_FIXTURES) / name).string() + ".pdf"};
        options.environment = environmentFor(home, peers);
        options.standardInput = process::Redirect::discard;
        options.mergeErrorIntoOutput = true;
        const auto output = process::run(options);
        if (output.status.success()) {
            ++completed;
        } else {
            const std::string& text = output.standardOutput;
            std::printf("import %d (%s) failed: %s\n", i + 1, name.c_str(),
                        text.substr(text.size() > 1500 ? text.size() - 1500 : 0).c_str());
        }
        if ((i + 1) % 10 == 0 || i + 1 == count) {
            std::printf("  %d of %d imported (%.0f s)\n", i + 1, count,
                        std::chrono::duration<double>(Clock::now() - started).count());
            std::fflush(stdout);
        }
    }
    return completed;
}

// The bytes a page of the processed documents the imports stored in
// `home`, and how many pages they hold: what the window's books weigh.
std::pair<double, std::int64_t> storedDocumentBytesPerPage(const fs::path& home) {
    const fs::path root = home / "data" / "Tomelet" / "OfflineBooks" / "DoclingDocument";
    const std::regex documentName("[0-9a-f]{64}\\.json");
    std::uintmax_t bytes = 0;
    std::int64_t pages = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file() || !std::regex_match(it->path().filename().string(), documentName)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const auto document = nlohmann::json::parse(in, nullptr, false);
        if (!document.is_object() || !document.contains("pages")) continue;
        bytes += it->file_size();
        pages += static_cast<std::int64_t>(document["pages"].size());
    }
    return {pages > 0 ? static_cast<double>(bytes) / static_cast<double>(pages) : 0.0, pages};
}

struct Idle {
    double start = 0, end = 0, lowest = 0, highest = 0;
    double startSeconds = 0;  // from launch to the settled start
    bool ran = false;
};

// The window over the library in `home`, idle for `settle` seconds.
Idle idleWindow(const fs::path& home, const Peers& peers, int settle) {
    process::Options options;
    options.arguments = {program("tomelet")};
    auto environment = environmentFor(home, peers);
    environment["QT_QPA_PLATFORM"] = "offscreen";
    options.environment = std::move(environment);
    options.standardInput = process::Redirect::discard;
    options.standardOutput = process::Redirect::discard;
    options.standardError = process::Redirect::discard;
    Idle idle;
    process::Subprocess window(options);
    const auto launched = Clock::now();
    // Settled: unchanged by 1 % over the last 3 s (12 readings 250 ms apart).
    std::vector<double> recent;
    while (Clock::now() - launched < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const double now = residentMB(window.pid());
        if (now == 0) return idle;
        recent.push_back(now);
        if (recent.size() < 12) continue;
        const auto [low, high] = std::minmax_element(recent.end() - 12, recent.end());
        if (*high - *low <= *high * 0.01) break;
    }
    idle.ran = true;
    idle.startSeconds = std::chrono::duration<double>(Clock::now() - launched).count();
    idle.start = idle.lowest = idle.highest = idle.end = residentMB(window.pid());
    for (int second = 1; second <= settle; ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double now = residentMB(window.pid());
        if (now == 0) {
            idle.ran = false;
            return idle;
        }
        idle.end = now;
        idle.lowest = std::min(idle.lowest, now);
        idle.highest = std::max(idle.highest, now);
    }
    window.terminate();
    window.wait();
    return idle;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printIdle(const char* who, int round, const Idle& idle, int settle) {
    if (!idle.ran) {
        std::printf("round %d  %-22s the window ended early\n", round, who);
    } else {
        std::printf("round %d  %-22s RSS at start %6.1f MB (settled %4.1f s after launch), after %d s %6.1f MB, "
                    "lowest %6.1f, highest %6.1f\n",
                    round, who, idle.start, idle.startSeconds, settle, idle.end, idle.lowest, idle.highest);
    }
    std::fflush(stdout);
}

} // namespace
} // namespace tomelet

int main() {
    using namespace tomelet;
    bench::BenchDataFolder folder("library-idle-memory");
    const int books = settingOr("TOMELET_BENCH_LIBRARY_BOOKS", 40);
    const int settle = settingOr("TOMELET_BENCH_SETTLE_SECONDS", 60);
    const int rounds = settingOr("TOMELET_BENCH_ROUNDS", 1);
    // The library's account and the sample's are the backends' one user
    // each: a backend of its own for each, so the sample's window finds no
    // book and installs the sample.
    std::unique_ptr<StandIn> backend, sampleBackend, model;
    auto backendIn = [&](const char* name) {
        return std::make_unique<StandIn>(std::vector<std::string>{
            program("tomelet-dev-backend"), "--data", (folder.path() / name).string(), "--port", "0",
            "--exit-on-stdin-eof"});
    };
    try {
        backend = backendIn("backend");
        sampleBackend = backendIn("sample-backend");
        model = std::make_unique<StandIn>(
            std::vector<std::string>{program("tomelet-dev-model"), "--port", "0", "--exit-on-stdin-eof"});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "library_idle_memory_bench: %s\n", e.what());
        return 1;
    }
    const Peers peers{backend->url(), model->url()};
    const Peers samplePeers{sampleBackend->url(), model->url()};
    const std::string loadBefore = loadAverage();
    std::printf("load average %s; importing %d generated scans into one library...\n", loadBefore.c_str(), books);
    std::fflush(stdout);
    const fs::path library = folder.path() / "library";
    const int imported = importLibrary(library, peers, books);
    std::printf("%d of %d imports completed; the window idles %d s after it settles, %d round(s)\n", imported, books,
                settle, rounds);
    const auto [bytesPerPage, storedPages] = storedDocumentBytesPerPage(library);
    std::printf("the stored documents: %lld pages, %.1f KB a page\n", static_cast<long long>(storedPages),
                bytesPerPage / 1024.0);

    std::vector<double> libraryStart, libraryEnd, sampleStart, sampleEnd;
    const std::string libraryName = std::to_string(imported) + " imported books";
    for (int round = 1; round <= rounds; ++round) {
        const Idle withLibrary = idleWindow(library, peers, settle);
        printIdle(libraryName.c_str(), round, withLibrary, settle);
        const Idle withSample = idleWindow(folder.path() / "sample", samplePeers, settle);
        printIdle("the sample book only", round, withSample, settle);
        if (withLibrary.ran) {
            libraryStart.push_back(withLibrary.start);
            libraryEnd.push_back(withLibrary.end);
        }
        if (withSample.ran) {
            sampleStart.push_back(withSample.start);
            sampleEnd.push_back(withSample.end);
        }
    }
    std::printf("\nload average %s before, %s after: on a shared machine the figures move with the load.\n",
                loadBefore.c_str(), loadAverage().c_str());
    std::printf("median RSS of the idle library window (MB):  at start  after %d s\n", settle);
    std::printf("  %-40s %8.1f  %8.1f\n", libraryName.c_str(), median(libraryStart), median(libraryEnd));
    std::printf("  %-40s %8.1f  %8.1f\n", "the sample book only (peer)", median(sampleStart), median(sampleEnd));
    const double peer = median(sampleEnd);
    std::printf("  the library over the sample after %d s: %+.1f MB (%.2fx)\n", settle, median(libraryEnd) - peer,
                peer > 0 ? median(libraryEnd) / peer : 0.0);
    return imported == books && !libraryEnd.empty() && !sampleEnd.empty() ? 0 : 1;
}
