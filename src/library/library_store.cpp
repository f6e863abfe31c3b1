/*
 * Sets up the library's state object, counts its queue, and moves it from one signed-in session to
 * the next. A user change resets the published fields and raises the session generation; a new
 * user then gets a bootstrap that restores the queue, loads the books, tries a sample and queues a
 * launch file, in that order. Each of those steps compares the generation it started with to the
 * current one, so work left from an earlier session stops there. The fields belong to the main
 * actor, while blocking work runs on the pool.
 */
#include "library/library_store.h"

#include "diagnostics/uitest/ui_test_fixture_pdf.h"
#include "diagnostics/user_facing_message.h"
#include "ingest/whole_second_date.h"
#include "library/library_pipeline.h"
#include "platform/core/localization.h"
#include "platform/log/performance_trace.h"

#include <algorithm>

namespace tomelet {

namespace {
template <class T>
T& orShared(T* given) {
    return given ? *given : T::shared();
}
} // namespace

LibraryStore::LibraryStore() : LibraryStore(Dependencies{}) {}

// Members initialise in declaration order, not in the order written here. The public references
// come before deps_ and so read the parameter while it is still whole; those after deps_ must read
// deps_, since the parameter has been moved from by then.
LibraryStore::LibraryStore(Dependencies dependencies)
    : api(orShared(dependencies.api)),
      content(orShared(dependencies.content)),
      importQueueStore(orShared(dependencies.importQueueStore)),
      importFileStore(orShared(dependencies.importFileStore)),
      importHandoffStore(orShared(dependencies.importHandoffStore)),
      deps_(std::move(dependencies)),
      mainActor_(deps_.mainActor ? *deps_.mainActor : MainActor::shared()),
      settings_(deps_.settings ? deps_.settings : Settings::shared()),
      launchArguments_(orShared(deps_.launchArguments)),
      readingPositions_(deps_.readingPositions ? *deps_.readingPositions : ReadingPositionStore::shared()),
      activityLog_(deps_.activityLog ? *deps_.activityLog : TomeletActivityLog::shared()) {
    // Empty dependencies are filled in place, so later code can call them without checking. A
    // runner or hook the caller supplied is kept.
    if (!deps_.makeIngestor) deps_.makeIngestor = makeLibraryIngestor;
    auto& runners = deps_.queueJobRunners;
    if (!runners.generateBookExports)
        runners.generateBookExports = [](LibraryStore& s, const ImportQueueItem& i, std::stop_token st, Done d) {
            s.runBookExportJob(i, st, std::move(d));
        };
    if (!runners.regenerateBibliographicMetadata)
        runners.regenerateBibliographicMetadata = [](LibraryStore& s, const ImportQueueItem& i, std::stop_token st,
                                                     Done d) { s.runBibliographicMetadataJob(i, st, std::move(d)); };
    if (!runners.reprocessBook)
        runners.reprocessBook = [](LibraryStore& s, const ImportQueueItem& i, std::stop_token st, Done d) {
            s.runReprocessJob(i, st, std::move(d));
        };
    if (!deps_.hooks.refreshLocallyAvailableBooks)
        deps_.hooks.refreshLocallyAvailableBooks = [this](Done done) { refreshLocallyAvailableBooks(std::move(done)); };
    if (!deps_.hooks.loadCollections)
        deps_.hooks.loadCollections = [this](Done done) { loadCollections(std::move(done)); };
    ingestor_ = deps_.makeIngestor(api, mainActor_);
    // Set before the connections below exist, so loading the stored value doesn't write it
    // straight back to the settings.
    onboardingDismissed.set(settings_->boolean(kOnboardingDismissedKey).value_or(false));
    connections_.push_back(importQueue.changed.connect([this] { persistImportQueue(); }));
    connections_.push_back(isImportQueuePaused.changed.connect([this] { persistImportQueue(); }));
    connections_.push_back(onboardingDismissed.changed.connect([this] { storeOnboardingDismissed(); }));
}

LibraryStore::~LibraryStore() {
    *alive_ = false;
    // A running import ends at its next check instead of holding the
    // store's threads until it is done.
    if (importWorker) importWorker->request_stop();
    // pool_ is the last member and is destroyed first, so its threads are joined while the fields
    // their work may use still exist.
    pool_.requestStop();
}

// ---- queue counts

std::int64_t LibraryStore::unfinishedQueueItemCount() const {
    std::int64_t count = 0;
    for (const auto& item : importQueue.get()) {
        switch (item.state) {
        case ImportQueueItemState::queued:
        case ImportQueueItemState::processing:
        case ImportQueueItemState::cancelling:
            ++count;
            break;
        case ImportQueueItemState::failed:
            // A failed import with a book id still has a book to deal with, so it counts; other
            // failures don't. One queued item, one failed export and one failed import with a book
            // give 2.
            if (item.kind == ProcessingQueueItemKind::importPDF && item.bookId) ++count;
            break;
        case ImportQueueItemState::completed:
        case ImportQueueItemState::needsReview:
            break;
        }
    }
    return count;
}

bool LibraryStore::hasActiveQueueItem() const {
    return std::any_of(importQueue->begin(), importQueue->end(), [](const ImportQueueItem& item) {
        return item.state == ImportQueueItemState::processing || item.state == ImportQueueItemState::cancelling;
    });
}

// ---- session

void LibraryStore::signedInUserChanged(const std::optional<std::string>& previous,
                                       const std::optional<std::string>& current) {
    // The same user reported again must not reset a running session.
    if (previous == current) return;
    if (!current) {
        resetForSession(true);
        return;
    }
    // From no user to "a" the import queue is kept; from "a" to "b" it is discarded with the rest.
    // Either way the reset clears didBootstrap, without which the next call would do nothing.
    resetForSession(previous.has_value());
    startBootstrapIfNeeded();
}

void LibraryStore::startBootstrapIfNeeded() {
    if (didBootstrap) return;
    // Set before posting, so a second call made before the bootstrap runs doesn't queue another.
    didBootstrap = true;
    PerformanceTrace::markSinceLaunch("LaunchLibraryBootstrap", "");
    mainActor_.post([this, alive = alive_] {
        if (*alive) bootstrap();
    });
}

void LibraryStore::runStep(const Step& step, Done then) {
    if (step)
        step(std::move(then));
    else
        then();
}

void LibraryStore::bootstrap(Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    // Each step goes on only while the session it started in lasts.
    auto next = [this, generation, done](std::function<void()> step) {
        // When the session has changed the step is skipped but done still runs, so whoever waits
        // for the bootstrap is always released at this point. Everything is captured by value
        // because bootstrap has returned by the time a continuation runs.
        return [this, generation, done, step] {
            if (isCurrent(generation))
                step();
            else
                done();
        };
    };
    // The queue comes first: the hand-off monitor and the pending deletions start only once the
    // saved jobs are back.
    restoreImportQueueIfNeeded(next([this, next, done] {
        startImportHandoffMonitorIfNeeded();
        retryPendingBookDeletions();
        PerformanceTrace::markSinceLaunch("LaunchImportQueueRestored", "");
        loadBooks(next([this, next, done] {
            installFirstSampleIfNeeded(next([this, done] {
                runLaunchImports();
                done();
            }));
        }));
    }));
}

void LibraryStore::runLaunchImports() {
    auto launch = launchArguments_.take();
    if (!launch) return;
    if (launch->kind == LaunchImport::Kind::path) {
        importLaunchFile(launch->value);
        return;
    }
    auto write = deps_.writeUITestFixture;
    if (!write) write = [](const std::string& runID) { return makeUITestFixturePDF(runID); };
    const auto generation = accountGeneration_;
    // The fixture is written on a worker thread. Its file or error is used only if the session
    // that asked for it is still current.
    await<std::filesystem::path>(
        [write, runID = launch->value](std::stop_token) { return write(runID); },
        [this, generation](std::filesystem::path file) {
            if (isCurrent(generation)) importLaunchFile(file);
        },
        [this, generation](std::shared_ptr<const Error> error) {
            if (isCurrent(generation)) showError(*error);
        });
}

void LibraryStore::importLaunchFile(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> files{file};
    mainActor_.post([this, alive = std::weak_ptr<bool>(alive_), files] {
        auto strong = alive.lock();
        if (!strong || !*strong) return;
        // Waits for the saved queue, so the launch file is added to the restored jobs. The store
        // may go away during either wait, hence the check before and after.
        restoreImportQueueIfNeeded([this, alive, files] {
            auto strong = alive.lock();
            if (!strong || !*strong) return;
            enqueuePDFImport(files);
        });
    });
}

void LibraryStore::resetForSession(bool discardPreviousAccount) {
    if (discardPreviousAccount) {
        if (importHandoffMonitor) importHandoffMonitor->request_stop();
        importHandoffMonitor.reset();
        if (importWorker) importWorker->request_stop();
        importWorker.reset();
        // The staged files are found through the queue's ids, so this must run before the queue is
        // emptied.
        for (const auto& item : importQueue.get()) {
            runInBackground([store = &importFileStore, id = item.id] { store->removeJobDirectory(id); });
        }
        // This assignment also saves, so the stored queue is emptied along with the one in memory.
        importQueue.set({});
        cancelRequestedImportIDs.clear();
        isImportQueuePaused = false;
        // Lets the next session read the saved queue again.
        didRestoreImportQueue = false;
    }

    books.set({});
    locallyAvailableBookIDs.set({});
    downloadingBookIDs.set({});
    failedDownloadBookIDs.set({});
    collections.set({});
    navigationPath.set({});
    librarySamples.set({});
    readingSummaries.set({});
    isShowingOfflineLibrary = false;
    isInstallingSample = false;
    statusMessage = "";
    errorMessage = std::nullopt;
    processingReviewBook = std::nullopt;
    didBootstrap = false;

    if (discardPreviousAccount) {
        runInBackground([cache = &content.stores().readerContentCache] { cache->clearLibraryLists(); });
    }

    didAttemptSampleInstall = false;
    // Makes results still under way stale: a load that noted generation 4 fails isCurrent once
    // this is 5.
    ++accountGeneration_;
}

void LibraryStore::showError(const Error& error) {
    auto text = userFacingMessage(error, localized("処理を完了できませんでした。しばらくしてから、もう一度お試しください。"));
    errorMessage = text;
    statusMessage = text;
}

// ---- stored state

void LibraryStore::storeOnboardingDismissed() {
    try {
        settings_->set(kOnboardingDismissedKey, onboardingDismissed.get());
    } catch (const Error& error) {
        // The field keeps its new value for this run even though it could not be stored.
        showError(error);
    }
}

void LibraryStore::runInBackground(std::function<void()> work) {
    (void)pool_.submit([work = std::move(work)] {
        // Nobody waits for this work, so a failure has no one to go to and ends here.
        try {
            work();
        } catch (...) {
        }
    });
}

} // namespace tomelet
