// LibraryStore: the one state object of the library. The library window, the
// processing-queue panel, the reader windows and the menu commands observe
// its published fields and call its operations. The application makes one
// at start-up and keeps it for the life of the process.
//
// Main actor only. Asynchronous operations take a continuation: the work
// that blocks (the backend, the stored lists, files) runs on the store's
// worker threads and its result is posted back to the main actor, where the
// operation goes on. Between those steps any other operation may run,
// resetForSession included: each operation notes `accountGeneration` before
// it waits and drops a result that comes back for an earlier session.
#pragma once

#include "backend/api_client.h"
#include "ingest/pdf_ingestor.h"
#include "ingest/tomelet_import_file_store.h"
#include "ingest/tomelet_import_handoff_store.h"
#include "ingest/tomelet_import_queue_store.h"
#include "library/book_reading_summary.h"
#include "library/launch_import_arguments.h"
#include "platform/core/published.h"
#include "library/tomelet_content_repository.h"
#include "model/book.h"
#include "model/library_records.h"
#include "model/processing_queue_item.h"
#include "model/reader_page.h"
#include "platform/core/error.h"
#include "platform/core/main_actor.h"
#include "platform/core/settings.h"
#include "platform/core/worker_pool.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class LibraryStore final {
public:
    using Done = std::function<void()>;
    // An asynchronous step of the store: calls its continuation on the main
    // actor when it is over.
    using Step = std::function<void(Done)>;

    // Operations of the processing queue, the shelf's device state and the
    // collections that the store calls at fixed points of a session. Each one
    // left empty finishes at once.
    struct Hooks {
        Step restoreImportQueueIfNeeded{};
        Step startImportHandoffMonitorIfNeeded{};
        // The queue intake: stages each file and appends an import item.
        std::function<void(std::vector<std::filesystem::path>)> enqueuePDFImport{};
        Step refreshLocallyAvailableBooks{};
        Step loadCollections{};
    };

    struct Dependencies {
        // The process's own when null.
        APIClient* api = nullptr;
        TomeletContentRepository* content = nullptr;
        MainActor* mainActor = nullptr;
        TomeletImportQueueStore* importQueueStore = nullptr;
        TomeletImportFileStore* importFileStore = nullptr;
        TomeletImportHandoffStore* importHandoffStore = nullptr;
        LaunchImportArguments* launchArguments = nullptr;
        std::shared_ptr<Settings> settings{};
        // The locale's language code ("ja", "en"), nothing when it names
        // none; the process environment's when empty.
        std::function<std::optional<std::string>()> localeLanguage{};
        // Writes the end-to-end fixture PDF for a run identifier;
        // makeUITestFixturePDF when empty.
        std::function<std::filesystem::path(const std::string&)> writeUITestFixture{};
        // makeLibraryIngestor when empty.
        std::function<std::shared_ptr<PDFIngestor>(APIClient&, MainActor&)> makeIngestor{};
        Hooks hooks{};
    };

    inline static const std::string kOnboardingDismissedKey = "tomelet.onboarding.dismissed.v1";

    // Builds the store with its ingestor; never waits and never fails.
    LibraryStore();
    explicit LibraryStore(Dependencies dependencies);
    // Work still running on the store's threads finishes first; its results
    // are dropped.
    ~LibraryStore();
    LibraryStore(const LibraryStore&) = delete;
    LibraryStore& operator=(const LibraryStore&) = delete;

    // ---- published fields
    Published<std::vector<Book>> books;
    Published<bool> isLoading{false};
    Published<bool> isImporting{false};
    Published<double> importProgress{0};
    Published<std::string> statusMessage;
    Published<std::optional<std::string>> errorMessage;
    Published<std::vector<ReaderRoute>> navigationPath;
    Published<std::optional<Book>> processingReviewBook;
    // Every assignment saves the queue.
    Published<std::vector<ImportQueueItem>> importQueue;
    // Every assignment saves the queue.
    Published<bool> isImportQueuePaused{false};
    Published<std::set<std::string>> deletingBookIDs;
    Published<std::set<std::string>> locallyAvailableBookIDs;
    Published<std::set<std::string>> downloadingBookIDs;
    Published<std::set<std::string>> failedDownloadBookIDs;
    Published<bool> isShowingOfflineLibrary{false};
    Published<std::vector<LibraryCollection>> collections;
    Published<std::map<std::string, BookReadingSummary>> readingSummaries;
    Published<std::vector<LibrarySample>> librarySamples;
    Published<bool> isInstallingSample{false};
    // Every assignment stores the value in the settings.
    Published<bool> onboardingDismissed{false};

    // ---- stored fields
    APIClient& api;
    TomeletContentRepository& content;
    std::int64_t accountGeneration() const { return accountGeneration_; }
    const std::shared_ptr<PDFIngestor>& ingestor() const { return ingestor_; }
    // The export builder of queued export jobs; set by the export work.
    std::shared_ptr<void> exportGenerator{};
    TomeletImportQueueStore& importQueueStore;
    TomeletImportFileStore& importFileStore;
    TomeletImportHandoffStore& importHandoffStore;
    // Cancelling a task requests its stop; it ends at its next check.
    std::optional<std::stop_source> importWorker{};
    std::optional<std::stop_source> importHandoffMonitor{};
    std::set<std::string> cancelRequestedImportIDs{};
    std::int64_t importQueueRevision = 0;
    bool didRestoreImportQueue = false;
    bool isRestoringImportQueue = false;
    bool didBootstrap = false;
    bool reportedLibraryShown = false;
    bool didAttemptSampleInstall = false;

    // ---- queue counts
    // Items queued, processing or cancelling, plus failed imports that still
    // own a book on the backend.
    std::int64_t unfinishedQueueItemCount() const;
    // An item is processing or cancelling.
    bool hasActiveQueueItem() const;

    // ---- session
    // What the application does when the signed-in user changes: a sign-out
    // discards the account's local state; a new user starts a new session.
    void signedInUserChanged(const std::optional<std::string>& previous, const std::optional<std::string>& current);
    // Starts the bootstrap once per session ("LaunchLibraryBootstrap").
    void startBootstrapIfNeeded();
    // Restores the queue, starts the hand-off monitor, loads the shelf,
    // installs the first sample on an empty shelf and queues the launch file.
    void bootstrap(Done done = {});
    void resetForSession(bool discardPreviousAccount);
    // Queues one file given at launch; returns once the work is started.
    void importLaunchFile(const std::filesystem::path& file);
    // The one way the store's operations report a failure.
    void showError(const Error& error);

    // ---- books and samples
    void loadBooks(Done done = {});
    void reportLibraryShown(const std::string& source);
    void refreshLibrarySamples(Done done = {});
    std::optional<LibrarySample> preferredSample(const std::vector<LibrarySample>& samples) const;
    // The first sample in `language`, else the first one ("en" stands for a
    // locale without a language).
    static std::optional<LibrarySample> preferredSample(const std::vector<LibrarySample>& samples,
                                                        const std::optional<std::string>& language);
    std::optional<LibrarySample> suggestedSample() const;
    std::optional<LibrarySample> onboardingSample() const;
    void installFirstSampleIfNeeded(Done done = {});
    void installSample(const LibrarySample& sample, Done done = {});

private:
    // Runs `work` on the store's threads and `then` with its result (or its
    // error) on the main actor, unless the store is gone by then.
    template <class T>
    void await(std::function<T(std::stop_token)> work, std::function<void(T)> onValue,
               std::function<void(std::shared_ptr<const Error>)> onError);
    // Runs `work` on the store's threads; nobody waits for it.
    void runInBackground(std::function<void()> work);
    void runStep(const Step& step, Done then);
    bool isCurrent(std::int64_t generation) const { return generation == accountGeneration_; }

    void saveImportQueue();
    void storeOnboardingDismissed();
    void runLaunchImports();
    void fetchBooks(std::int64_t generation, Done done);
    void beginLoad();
    void endLoad();

    Dependencies deps_;
    MainActor& mainActor_;
    std::shared_ptr<Settings> settings_;
    LaunchImportArguments& launchArguments_;
    std::shared_ptr<PDFIngestor> ingestor_;
    std::int64_t accountGeneration_ = 0;
    int runningLoads_ = 0;
    std::vector<Connection> connections_;
    // Read on the main actor only; results that come back after the store
    // went away see false.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last, so its threads are joined first.
    WorkerPool pool_{4};
};

template <class T>
void LibraryStore::await(std::function<T(std::stop_token)> work, std::function<void(T)> onValue,
                         std::function<void(std::shared_ptr<const Error>)> onError) {
    auto* actor = &mainActor_;
    (void)pool_.submit([work = std::move(work), onValue = std::move(onValue), onError = std::move(onError),
                       alive = alive_, actor](std::stop_token stop) {
        std::optional<T> value;
        std::shared_ptr<const Error> error;
        try {
            value.emplace(work(stop));
        } catch (...) {
            error = currentError();
        }
        actor->post([alive, onValue, onError, value = std::move(value), error]() mutable {
            if (!*alive) return;
            if (error)
                onError(error);
            else
                onValue(std::move(*value));
        });
    });
}

} // namespace tomelet
