#include "agent/processing/figure_generation.h"

#include "library/tomelet_content_repository.h"
#include "offline/reading_position_store.h"
#include "platform/core/worker_pool.h"
#include "reader/native_reader_store.h"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tomelet::TomeletAgentCLI {

namespace {

// Opens the book at the stored position and never writes: the running
// application may save positions to the same file meanwhile, and nothing
// locks it across processes.
class ReadOnlyReadingPositions final : public ReadingPositionStoring {
public:
    ReadOnlyReadingPositions() : file_(ReadingPositionStore::defaultFileURL()) {}
    std::optional<StoredReadingPosition> position(const std::string& bookId) override { return file_.position(bookId); }
    void save(const StoredReadingPosition&, const std::string&) override {}

private:
    ReadingPositionStore file_;
};

// No window, no read-aloud.
class SilentSpeechSynthesizer final : public ReaderSpeechSynthesizing {
public:
    void speak(const ReaderSpeechUtterance&, std::int64_t) override {}
    void pause() override {}
    void continueSpeaking() override {}
    void stop() override {}
    bool isAvailable() override { return false; }
};

// The store's background work, on threads this command owns and joins.
class BackgroundThreads {
public:
    void run(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        threads_.push_back(spawnThread(std::move(work)));
    }
    // Until no thread is left, also those started by the ones joined.
    void joinAll() {
        for (;;) {
            std::vector<std::jthread> running;
            {
                std::lock_guard lock(mutex_);
                running.swap(threads_);
            }
            if (running.empty()) return;
            running.clear();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::jthread> threads_;
};

struct Outcome {
    std::optional<FigureDescriptionQueue::ProcessingResult> result;
    std::shared_ptr<const Error> error;
};

struct Generation {
    std::shared_ptr<NativeReaderStore> store;
    std::promise<Outcome> outcome;
};

} // namespace

FigureDescriptionQueue::ProcessingResult generateFiguresWithoutWindow(const Book& book, bool force,
                                                                      TomeletContentRepository& repository,
                                                                      MainActor& actor) {
    auto positions = std::make_shared<ReadOnlyReadingPositions>();
    auto threads = std::make_shared<BackgroundThreads>();
    auto generation = std::make_shared<Generation>();
    auto outcome = generation->outcome.get_future();

    actor.post([&actor, &repository, book, force, positions, threads, generation] {
        NativeReaderStoreServices services;
        services.actor = &actor;
        services.content = &repository;
        services.positionStore = positions.get();
        services.remotePositions = std::shared_ptr<RemoteReadingPositionSource>{};
        services.speechSynthesizer = std::make_shared<SilentSpeechSynthesizer>();
        services.speechCoordinator = std::make_shared<ReaderSpeechCoordinator>(nullptr);
        services.savesPositionOnTermination = false;
        services.runInBackground = [threads](std::function<void()> work) { threads->run(std::move(work)); };
        // Start page none with the stored position: page 1 without one.
        generation->store = NativeReaderStore::create(book, std::nullopt, std::nullopt, SearchScope::all,
                                                      ReaderDisplayMode::single, ReaderFitMode::fitPage,
                                                      std::move(services));
        generation->store->persistsDisplayPreferences = false;
        generation->store->load([&actor, force, generation] {
            generation->store->generateFigureDescriptions(
                force, [&actor, generation](std::optional<FigureDescriptionQueue::ProcessingResult> result,
                                            std::shared_ptr<const Error> error) {
                    // The store goes after this call has returned, on the
                    // main actor, before the command is told.
                    actor.post([generation, result = std::move(result), error = std::move(error)] {
                        generation->store.reset();
                        generation->outcome.set_value(Outcome{result, error});
                    });
                });
        });
    });

    const Outcome ended = outcome.get();
    threads->joinAll();
    if (ended.error) ended.error->rethrow();
    if (!ended.result) throw CancellationError();
    return *ended.result;
}

} // namespace tomelet::TomeletAgentCLI
