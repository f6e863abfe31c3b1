// tomelet-dev-import: imports one PDF the way the application does — its
// composition on a run loop, the session of the configured sign-in mode, the
// library store's bootstrap and intake, the queue worker — printing every
// change of the job, then the stored book: pages, outline, figures and the
// hits of a text search and a search by meaning (left out with --no-report).
// A development driver for `make run`, the integration tests and the import
// benchmark; not part of the application.
//
// Exit status: 0 when the import completed, 1 otherwise, 130 after Ctrl-C
// (which stops the job through the queue, so the half-made book is deleted).
#include "book_report.h"
#include "import_run.h"

#include "account/authentication_store.h"
#include "diagnostics/activity_log.h"
#include "diagnostics/spawned_work_failure_log.h"
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/model_preparation.h"
#include "embed-sidecar/sidecar_settings.h"
#include "embeddings/bge_m3_embedder.h"
#include "ingest/tomelet_import_queue_store.h"
#include "library/import_queue_runner.h"
#include "library/library_store.h"
#include "platform/core/files.h"
#include "platform/core/environment.h"
#include "platform/core/main_actor.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/library_lifetime.h"
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/process/subprocess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <pthread.h>

namespace {

using namespace tomelet;
using devimport::ImportRunEnd;

int usage() {
    std::fprintf(stderr, "usage: tomelet-dev-import [--query TEXT | --no-report] FILE.pdf\n");
    return 2;
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) and hands the first
// to `onStop`; a second one ends the process the default way, for a stop
// that doesn't come to an end.
void watchSignals(std::stop_token own, const std::function<void()>& onStop) {
    sigset_t set = stopSignals();
    bool requested = false;
    while (!own.stop_requested()) {
        timespec timeout{0, 100'000'000};
        const int signal = sigtimedwait(&set, nullptr, &timeout);
        if (own.stop_requested()) break;
        if (signal != SIGINT && signal != SIGTERM) continue;
        if (!requested) {
            requested = true;
            onStop();
            continue;
        }
        std::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        std::raise(signal);
    }
}

const char* endName(ImportRunEnd::Kind kind) {
    switch (kind) {
    case ImportRunEnd::Kind::completed: return "completed";
    case ImportRunEnd::Kind::needsReview: return "needs review";
    case ImportRunEnd::Kind::failed: return "failed";
    case ImportRunEnd::Kind::stopped: return "stopped";
    case ImportRunEnd::Kind::notQueued: return "not queued";
    }
    return "?";
}

// Whether the embedding program would find a model without fetching one: a
// configured folder (one that is incomplete is the program's failure to
// report), a bundled one, or a snapshot in its hub cache.
bool embeddingModelInstalled(const std::filesystem::path& program) {
    auto variables = Environment::process().all();
    if (auto configured = variables.find(std::string(embed::kModelPathVariable));
        configured != variables.end() && !text::isBlank(configured->second))
        return true;
    try {
        variables["HF_HUB_CACHE"] = BGEM3Embedder::modelCacheDirectory().string();
        const Environment env(variables);
        if (embed::resolveLocalModelDirectory(env, program)) return true;
        (void)embed::makeLocalOnlyHubDownloader(env)->download(embed::modelIdentifier(env), std::string("main"),
                                                                embed::modelFilePatterns(), false, {});
        return true;
    } catch (const Error&) {
        return false;
    }
}

// What became of the book's chunk embeddings, said as it happened: the
// embedding program's vectors, its failure with the reason the pipeline
// logged, or no text to embed. A missing model is said beside the logged
// reason, not in its place: the program may have failed for another one.
// The stored pages tell whether any text was there.
void printEmbeddingLine(LibraryStore& store, const std::string& bookId) {
    const auto& embedder = store.ingestor() ? store.ingestor()->chunkEmbedder() : nullptr;
    const auto* program = dynamic_cast<const BGEM3Embedder*>(embedder.get());
    if (!embedder) {
        std::cout << "Embeddings: tomelet-mlx-embed is not beside this program; the local vectors are kept"
                  << std::endl;
        return;
    }
    TomeletLogQuery query;
    query.bookId = bookId;
    query.limit = 1000;
    for (const auto& entry : TomeletActivityLog::shared().entries(query)) {
        if (entry.event != "embedding.fallback") continue;
        const auto error = entry.metadata.find("error");
        std::cout << "Embeddings: the local vectors: tomelet-mlx-embed failed"
                  << (error != entry.metadata.end() && !error->second.empty() ? ": " + error->second : std::string())
                  << std::endl;
        if (program && !embeddingModelInstalled(program->executableURL()))
            std::cout << "Embeddings: no BGE-M3 model is installed "
                         "(`tomelet-mlx-embed prepare` fetches it, or set TOMELET_MLX_EMBEDDING_MODEL_PATH)"
                      << std::endl;
        return;
    }
    bool anyText = false;
    try {
        for (const auto& page : store.content.api().fetchPages(bookId))
            if (!text::isBlank(page.text)) anyText = true;
    } catch (const Error&) {
        anyText = true; // can't tell: the pipeline reported no failure
    }
    if (anyText)
        std::cout << "Embeddings: BGE-M3 through tomelet-mlx-embed" << std::endl;
    else
        std::cout << "Embeddings: none: the pages hold no text to embed" << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    // Writers the import leaves in the background may still hash at exit.
    crypto::keepOpenSSLUntilProcessEnd();
    // Parallel text recognizers need OpenMP held to one thread from process start.
    ocr::ensureSingleThreadedOpenMP(argv);
    logSpawnedWorkFailures();

    devimport::BookReportOptions reportOptions;
    std::optional<std::filesystem::path> file;
    // Without the report the run ends with the import: what a benchmark of
    // the import alone measures, reading the stored book back left out.
    bool reportBook = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--query" && i + 1 < argc) {
            reportOptions.query = argv[++i];
        } else if (arg == "--no-report") {
            reportBook = false;
        } else if (arg == "--help" || arg == "-h") {
            return usage();
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage();
        } else if (!file) {
            file = arg;
        } else {
            return usage();
        }
    }
    if (!file) return usage();
    std::error_code error;
    auto absolute = std::filesystem::absolute(*file, error);
    if (error) return usage();

    process::ignoreSigpipe();
    // Another run (or the window app) on the same library would have its jobs
    // taken or its half-made book deleted by this run's queue: this one ends
    // before it touches anything.
    std::unique_ptr<FileLock> runner;
    const auto queueFolder = TomeletImportQueueStore::shared().fileURL().parent_path();
    try {
        runner = claimImportQueueRunner(queueFolder);
    } catch (const Error& failure) {
        std::cerr << "tomelet-dev-import: " << failure.what() << std::endl;
        return 1;
    }
    if (!runner) {
        std::cerr << "tomelet-dev-import: another Tomelet is importing into this library (" << queueFolder.string()
                  << "); run again when it has ended" << std::endl;
        return 1;
    }
    // What an earlier run that was killed left in the temporary folder.
    files::sweepAbandonedWorkFolders();
    // Blocked before any thread starts, so every thread inherits the mask and
    // only the watcher receives them.
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    RunLoopMainActor actor;
    MainActor::setShared(&actor);
    const auto started = std::chrono::steady_clock::now();
    bool interrupted = false;
    int exitCode = 1;
    {
        AuthenticationStore authentication;
        std::unique_ptr<LibraryStore> store;
        std::unique_ptr<devimport::ImportRun> run;
        std::jthread report;

        auto ended = [&](const ImportRunEnd& end) {
            const auto seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::cout << "\nImport " << endName(end.kind);
            if (!end.message.empty()) std::cout << ": " << end.message;
            std::cout << " (" << static_cast<long long>(seconds + 0.5) << " s)" << std::endl;
            for (const auto& exports : end.exports) std::cout << "Exports: " << exports << std::endl;
            if (end.bookId) printEmbeddingLine(*store, *end.bookId);
            if (interrupted || end.kind == ImportRunEnd::Kind::stopped) {
                actor.quit(130);
                return;
            }
            const int code = end.kind == ImportRunEnd::Kind::completed ? 0 : 1;
            if (!end.bookId || !reportBook) {
                actor.quit(code);
                return;
            }
            // The report asks the backend: off the main actor.
            report = spawnThread([&actor, &content = store->content, bookId = *end.bookId, reportOptions, code] {
                devimport::printBookReport(std::cout, content, bookId, reportOptions);
                std::cout.flush();
                actor.quit(code);
            });
        };

        auto begin = [&] {
            if (store) return;
            std::cout << "Signed in as " << authentication.email().value_or("(no address)") << std::endl;
            store = std::make_unique<LibraryStore>();
            run = std::make_unique<devimport::ImportRun>(*store, actor, absolute, std::cout, ended);
            run->start();
        };
        Connection signedIn = authentication.changed.connect([&] {
            switch (authentication.phase().kind) {
            case AuthenticationPhase::Kind::signedIn: begin(); break;
            case AuthenticationPhase::Kind::failed:
                std::cerr << "tomelet-dev-import: " << authentication.phase().message << std::endl;
                actor.quit(1);
                break;
            case AuthenticationPhase::Kind::signedOut:
            case AuthenticationPhase::Kind::loading: break;
            }
        });
        switch (authentication.phase().kind) {
        case AuthenticationPhase::Kind::signedIn: actor.post(begin); break;
        case AuthenticationPhase::Kind::failed:
            std::cerr << "tomelet-dev-import: " << authentication.phase().message << std::endl;
            return 1;
        case AuthenticationPhase::Kind::signedOut:
        case AuthenticationPhase::Kind::loading:
            std::cout << "Waiting for the sign-in…" << std::endl;
            break;
        }

        auto watcher = spawnThread([&](std::stop_token own) {
            watchSignals(own, [&] {
                actor.post([&] {
                    interrupted = true;
                    std::cout << "\nStopping the import…" << std::endl;
                    if (run)
                        run->requestStop();
                    else
                        actor.quit(130);
                });
            });
        });
        exitCode = actor.run();
        watcher.request_stop();
        pthread_kill(watcher.native_handle(), SIGTERM);
        if (report.joinable()) report.join();
        run.reset();
        store.reset();
    }
    // The report's reads leave cache writes running in the background: they
    // end before the caches (process-wide objects) are torn down at exit, so
    // none is cut off halfway or writes through a cache already gone.
    finishDetachedWorkBeforeExit(exitCode);
    MainActor::setShared(nullptr);
    return exitCode;
}
