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
#include "diagnostics/activity_log.h"
#include "ingest/pdf_ingestor.h"
#include "ingest/tomelet_import_file_store.h"
#include "ingest/tomelet_import_handoff_store.h"
#include "ingest/tomelet_import_queue_store.h"
#include "library/book_reading_summary.h"
#include "library/launch_import_arguments.h"
#include "library/shelf_presentation.h"
#include "offline/reading_position_store.h"
#include "platform/core/published.h"
#include "library/tomelet_content_repository.h"
#include "model/book.h"
#include "model/library_records.h"
#include "model/processing_queue_item.h"
#include "model/processing_results.h"
#include "model/reader_page.h"
#include "platform/core/error.h"
#include "platform/core/main_actor.h"
#include "platform/core/settings.h"
#include "platform/core/worker_pool.h"

#include <cstdint>
#include <deque>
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

namespace analysis {
class BookExportGenerating;
} // namespace analysis

class LibraryStore final {
public:
    using Done = std::function<void()>;
    // An asynchronous step of the store: calls its continuation on the main
    // actor when it is over.
    using Step = std::function<void(Done)>;

    // Operations of the shelf's device state and the collections that the
    // store calls at fixed points of a session. Each one left empty finishes
    // at once.
    struct Hooks {
        // The store's own refreshLocallyAvailableBooks and loadCollections
        // when left empty.
        Step refreshLocallyAvailableBooks{};
        Step loadCollections{};
    };

    // Runs one queued job of a stored book, given a copy of the item as the
    // worker chose it (already `processing` with the kind's preparing text)
    // and the worker's stop token, on the main actor. Writes the job's end
    // into the item itself (changing it by identifier), sets statusMessage,
    // and calls `done` on the main actor once the job has ended; never throws.
    // On a stop the user asked for (the item's id in cancelRequestedImportIDs)
    // it cleans up, removes the id and calls `done`.
    using QueueJobRunner =
        std::function<void(LibraryStore& store, const ImportQueueItem& item, std::stop_token stop, Done done)>;
    // The runners of the job kinds besides imports. A kind without one is not
    // run: the worker leaves such an item queued and ends.
    struct QueueJobRunners {
        QueueJobRunner reprocessBook{};
        QueueJobRunner regenerateBibliographicMetadata{};
        QueueJobRunner generateBookExports{};
    };

    // The import pipeline as the worker calls it: the source PDF, the
    // progress callback, the job's stop token, the callback that hears the
    // created book's id.
    using ImportPipeline = std::function<ProcessingOutcome(const std::filesystem::path&, const PDFIngestor::Progress&,
                                                           std::stop_token, const PDFIngestor::BookCreated&)>;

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
        // The ingestor's importPDF when empty.
        ImportPipeline importPipeline{};
        QueueJobRunners queueJobRunners{};
        // The process's own when null.
        TomeletActivityLog* activityLog = nullptr;
        // The reading positions of this computer; the shared store when null.
        ReadingPositionStoring* readingPositions = nullptr;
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
    // What a reader should know though nothing failed (files handed over
    // with some left out while the rest were added): shown as a notice.
    Published<std::optional<std::string>> noticeMessage;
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
    // A CodexBookExportGenerator of 12 pages per request and 4 requests at a
    // time when the first export job finds none.
    std::shared_ptr<analysis::BookExportGenerating> exportGenerator{};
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

    // ---- queue control
    // Saves the queue with the next revision; runs after every assignment to
    // importQueue or isImportQueuePaused, except while a snapshot is adopted.
    void persistImportQueue();
    // Once per session: the saved queue, with jobs that were running when the
    // application ended queued again. A call while the first one still reads
    // waits for it. `done` runs on the main actor.
    void restoreImportQueueIfNeeded(Done done = {});
    // Adopts the shared queue file when its revision is newer than ours.
    void reloadSharedImportQueue(Done done = {});
    void startImportWorkerIfNeeded();
    void pauseImportQueue();
    void resumeImportQueue();
    // Removes a queued or finished job; asks a running one to stop.
    void cancelQueueItem(const std::string& id);
    // Marks the item `cancelling` with its kind's text.
    void cancellingMessage(const std::string& id);
    // Queues a failed job again; a failed import that owns a book deletes
    // that book instead.
    void retryQueueItem(const std::string& id);
    void clearFinishedQueueItems();
    void queueBibliographicMetadata(const Book& book);
    void queueBookExports(const Book& book, std::vector<BookExportFormat> formats);

    // ---- queue worker
    // The worker loop: the first queued item in list order, one at a time.
    // Only as the body of the task startImportWorkerIfNeeded starts.
    void runImportQueueWorker(std::stop_token stop);
    // Adds `formats` to the book's unfinished export job, or queues one.
    void enqueueBookExports(const Book& book, const std::set<BookExportFormat>& formats, bool automatic);
    // The runners of the other job kinds; see QueueJobRunners.
    QueueJobRunners& queueJobRunners() { return deps_.queueJobRunners; }

    // ---- import jobs
    // The pipeline's progress report for the item `id`.
    void applyImportProgress(const PipelineProgressReport& report, const std::string& id);
    // The item's end from a pipeline outcome.
    static void finishImportedQueueItem(ImportQueueItem& item, const ProcessingOutcome& outcome);

    // ---- intake
    // Keeps the PDFs among `files` (by content type, else by a ".pdf" name)
    // and queues them; returns at once. `alsoLeftOut` counts dropped items
    // the caller already left out (they named no local file), reported with
    // the files that aren't PDFs.
    void importPDFs(const std::vector<std::filesystem::path>& files, std::size_t alsoLeftOut = 0);
    // Stages each file and appends one import job per staged file.
    void enqueuePDFImport(std::vector<std::filesystem::path> files, Done done = {});
    // Polls the hand-off inbox every 0.4 s until the session ends.
    void startImportHandoffMonitorIfNeeded();
    // Takes one job the command line staged and handed off.
    void acceptImportHandoff(const std::filesystem::path& file, const std::string& jobId, Done done = {});

    // ---- the other queue jobs (the default runners; see QueueJobRunner)
    // Generates the item's export formats, uploads and caches each file.
    void runBookExportJob(const ImportQueueItem& item, std::stop_token stop, Done done);
    void runBibliographicMetadataJob(const ImportQueueItem& item, std::stop_token stop, Done done);
    // Reprocesses the book, then queues both its exports.
    void runReprocessJob(const ImportQueueItem& item, std::stop_token stop, Done done);
    // The saving step of artifact `index` of `artifacts`.
    static void markExportSaving(ImportQueueItem& entry, std::size_t index,
                                 const std::vector<BookExportArtifact>& artifacts, BookExportFormat format);
    // The item's end from a reprocessing outcome.
    static void finishReprocessedQueueItem(ImportQueueItem& entry, const ProcessingOutcome& outcome);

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

    // ---- the shelf's device state and reading summaries
    // Recomputes the books kept on this computer (a valid stored source PDF
    // and stored pages; an invalid stored PDF is deleted), then the reading
    // summaries.
    void refreshLocallyAvailableBooks(Done done = {});
    // Downloading wins over a stored copy, a stored copy over a failed one.
    BookDeviceState deviceState(const Book& book) const;
    // Rebuilds every book's summary; publishes only when one changed.
    void refreshReadingSummaries();
    BookReadingSummary readingSummary(const Book& book) const;

    // ---- collections
    // The backend's list (the stored one when that fails), in service order.
    // A failed load changes and shows nothing.
    void loadCollections(Done done = {});
    std::optional<LibraryCollection> collection(const std::optional<std::string>& id) const;
    // Titles are trimmed; a blank title sends nothing and gives none.
    void createCollection(const std::string& title, const std::optional<Book>& book,
                          std::function<void(std::optional<LibraryCollection>)> done = {});
    void renameCollection(const LibraryCollection& collection, const std::string& title, Done done = {});
    void deleteCollection(const LibraryCollection& collection, Done done = {});
    // Takes the book out when the given value lists it, else puts it in.
    void setCollectionMembership(const Book& book, const LibraryCollection& collection, Done done = {});
    // Replaces (or appends) the collection, sorts, and stores a copy of the
    // list without waiting for it.
    void upsertCollection(const LibraryCollection& collection);
    // By title in file-browser order, the older collection first on a tie.
    void sortCollections();

    // ---- actions on one book
    void downloadBookToDevice(const Book& book, Done done = {});
    void removeDeviceCopy(const Book& book, Done done = {});
    // Shows the new mark at once and takes it back exactly when the backend
    // refuses it; nothing of the reply reaches a later session.
    void setReadingStatus(const Book& book, std::optional<BookReadingRecord::Status> status, Done done = {});
    // Puts a newer copy of a book in its place; nothing is recomputed.
    void replaceBook(const Book& book);
    // The route a library link opens, or none with the reason in errorMessage.
    // A book not on the shelf reloads the shelf once.
    void openLibraryLink(const std::string& url, std::function<void(std::optional<ReaderRoute>)> done);
    // The page a link opens: within 1...max(1, page count).
    static std::int64_t linkedPage(std::int64_t page, std::int64_t pageCount);

    // ---- queue additions, skipped steps and deletion
    // Queues a reprocessing unless one (or a metadata job) of the book waits
    // or runs.
    void queueReprocessing(const Book& book, Done done = {});
    // Records the book's remaining excludable steps as not applicable; a book
    // with a step that can't be excluded sends nothing and says why.
    void completeSkippingRemainingSteps(const Book& book, Done done = {});
    // Deletes the book on the backend and everywhere here; false when a
    // deletion of it is already running or it failed.
    void deleteBook(const Book& book, std::function<void(bool)> done = {});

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

    void writeImportQueueSnapshot(const TomeletImportQueueSnapshot& snapshot);
    void monitorImportHandoffs(std::stop_token stop);
    // Intake batches take turns: each is staged once the one before it is
    // appended, so jobs queue in the order the files were given.
    void inStagingTurn(std::function<void(Done)> work);
    void runStagingTurn();
    // Stages each file and appends one job per staged file; the final line
    // also counts the `leftOut` files that were not PDFs.
    void stagePDFs(std::vector<std::filesystem::path> files, std::size_t leftOut, Done done);
    std::deque<std::function<void(Done)>> stagingTurns_;
    // Ends the worker of `stop` (nothing when another has taken its place);
    // starts a new one when `restart` and a job is still queued.
    void endImportQueueWorker(std::stop_token stop, bool restart);
    // One import job as it goes through its steps.
    struct ImportJob {
        ImportQueueItem item{};
        std::stop_token stop{};
        // Called once, on the main actor: true ends the worker.
        std::function<void(bool endWorker)> done{};
        std::int64_t generation = 0;
        // Whose library the job imports into, for a book left to delete.
        std::optional<std::string> libraryKey{};
        std::optional<std::string> createdBookId{};
    };
    void runImportJob(const ImportQueueItem& item, std::stop_token stop, std::function<void(bool endWorker)> done);
    void importReturned(const std::shared_ptr<ImportJob>& job, ProcessingOutcome outcome);
    void recordImportedBook(const std::shared_ptr<ImportJob>& job, ProcessingOutcome outcome);
    void endImportJob(const std::shared_ptr<ImportJob>& job, const Error& error);
    void finishStoppedImport(const std::shared_ptr<ImportJob>& job);
    void removeStagedSource(const std::shared_ptr<ImportJob>& job, Done then);
    void failCleanup(const std::shared_ptr<ImportJob>& job, const Error& error, const std::string& bookId);
    // Changes the item `id` in place and assigns the queue back; false when
    // no item has that id any more.
    bool updateQueueItem(const std::string& id, const std::function<void(ImportQueueItem&)>& change);
    // A running job's progress: while the user's stop is under way the item
    // keeps saying so, whatever the job still reports.
    void reportQueueItemProgress(const std::string& id, double progress, std::string message);
    void logQueueEvent(TomeletLogLevel level, std::string event, std::string message,
                       std::optional<std::string> bookId, std::optional<std::string> jobId, LogMetadata metadata);
    void logQueueFailure(const Error& error, std::string event, std::string message,
                         std::optional<std::string> bookId, std::optional<std::string> jobId, LogMetadata metadata);
    void retryPendingBookDeletions();
    // One export job as it goes through its steps (export_jobs.cpp).
    struct ExportJob;
    void startBookExport(const std::shared_ptr<ExportJob>& job);
    void generateBookExports(const std::shared_ptr<ExportJob>& job, std::set<BookExportFormat> formats);
    void updateQueueItemProgress(const std::string& id, double fraction, const std::string& text);
    void saveExportArtifact(const std::shared_ptr<ExportJob>& job, std::size_t index);
    void finishBookExports(const std::shared_ptr<ExportJob>& job);
    void endBookExportJob(const std::shared_ptr<ExportJob>& job, const Error& error);
    // The metadata and reprocess jobs (metadata_reprocess_jobs.cpp).
    void applyBibliographicMetadataProgress(const PipelineProgressReport& report, const std::string& id,
                                            const std::optional<std::string>& bookId);
    void applyReprocessProgress(const PipelineProgressReport& report, const std::string& id,
                                const std::optional<std::string>& bookId);
    void endPipelineQueueJob(const ImportQueueItem& item, const Error& error, bool metadata);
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
    ReadingPositionStoring& readingPositions_;
    std::int64_t accountGeneration_ = 0;
    int runningLoads_ = 0;
    std::vector<Connection> connections_;
    TomeletActivityLog& activityLog_;
    // Who waits for the restore that is still reading; null when none is.
    std::shared_ptr<std::vector<Done>> restoreRead_{};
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
