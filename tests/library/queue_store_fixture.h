// A library store on a manual main actor against the development backend,
// with stores of its own in temporary folders and an import pipeline the
// test controls: the setting of the processing-queue tests.
#pragma once

#include "dev_backend_fixture.h"
#include "library/library_store.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace tomelet::testing {

namespace fs = std::filesystem;

// An import pipeline that holds each run until the test lets it go, then
// ends it as the test says. A stop while held ends the run with `onStop`.
class PipelineGate {
public:
    using End = std::function<ProcessingOutcome(std::stop_token)>;

    // The mutex is held from entry until the wait, also while `created` is called, so that
    // callback must not call back into the gate: the mutex is not recursive and the call would
    // deadlock.
    ProcessingOutcome run(const fs::path& source, std::stop_token stop, const PDFIngestor::BookCreated& created = {}) {
        std::unique_lock lock(mutex_);
        // The run "creates" the book the test named, as the pipeline does
        // before it goes on.
        if (created && createdBook_) created(*createdBook_);
        // Recorded under the same lock as the count and after the book is announced. A test that
        // sees `entered()` reach 2 therefore finds two entries in `sources()` and both
        // announcements made.
        sources_.push_back(source);
        ++entered_;
        cv_.notify_all();
        // Returns at once if a release is already waiting; otherwise sleeps until a release or a
        // stop request, whichever comes first.
        cv_.wait(lock, stop, [&] { return released_ > 0; });
        // The release count decides, not the stop token. A run that is stopped while a release is
        // waiting still takes that release and passes the token on to its end.
        if (released_ == 0) {
            // Copied under the lock and called after unlocking, so the end may block or use the
            // gate itself without holding up other runs.
            auto onStop = onStop_;
            lock.unlock();
            if (onStop) return onStop(stop);
            throw CancellationError();
        }
        // Takes one release and one end together, which keeps `released_` equal to the size of
        // `ends_`. Ends are handed out in the order they were released.
        --released_;
        auto end = ends_.empty() ? End{} : ends_.front();
        if (!ends_.empty()) ends_.erase(ends_.begin());
        lock.unlock();
        // Releasing with an empty `End` makes the run finish as cancelled.
        if (!end) throw CancellationError();
        return end(stop);
    }

    // Lets the oldest held run end with `end`; a run that comes later and
    // finds a release waiting goes through at once.
    void release(End end) {
        std::lock_guard lock(mutex_);
        ends_.push_back(std::move(end));
        ++released_;
        cv_.notify_all();
    }
    // The id each later run announces as the book it created.
    void createBook(std::optional<std::string> bookId) {
        // `nullopt` turns the announcement off. A run that is already held is not affected,
        // because it read the value on entry.
        std::lock_guard lock(mutex_);
        createdBook_ = std::move(bookId);
    }
    // Looked up when the stop is noticed, not on entry, so it also applies to runs already held.
    // Without it a stopped run throws `CancellationError`.
    void onStop(End end) {
        std::lock_guard lock(mutex_);
        onStop_ = std::move(end);
    }
    // Counts entries since the gate was made and does not go down when a run ends, so it is not
    // the number of runs held now.
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // Returns a copy, so the test can read it while another run appends.
    std::vector<fs::path> sources() {
        std::lock_guard lock(mutex_);
        return sources_;
    }

private:
    std::mutex mutex_;
    // The `_any` variant is needed because only it has a `wait` that takes a stop token.
    std::condition_variable_any cv_;
    int entered_ = 0;
    int released_ = 0;
    std::vector<End> ends_;
    End onStop_;
    std::optional<std::string> createdBook_;
    std::vector<fs::path> sources_;
};

// Captures copies, so the end can be kept and called after the arguments are gone. It ignores the
// stop token and returns at once.
inline PipelineGate::End outcome(std::string bookId, bool documentAvailable = false,
                                 std::vector<ProcessingIssue> issues = {}) {
    return [=](std::stop_token) { return ProcessingOutcome{bookId, issues, documentAvailable, std::nullopt}; };
}

// The explicit return type is needed: a lambda that only throws would deduce `void` and not
// convert to `End`. The error is thrown as its static type `E`, so pass the concrete exception,
// not a reference to its base.
template <class E>
PipelineGate::End failure(E error) {
    return [=](std::stop_token) -> ProcessingOutcome { throw error; };
}

class QueueStoreTest : public DevBackendTest {
protected:
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    // The store gets plain pointers into the fixture, so it must not outlive it. A second call
    // replaces `repository` and `launch`, so a store from an earlier call must no longer be in use
    // by then.
    std::unique_ptr<LibraryStore> makeStore(LibraryStore::QueueJobRunners runners = {}) {
        repository = std::make_unique<TomeletContentRepository>(
            api, TomeletContentRepository::Stores{sources, documents, figureImages, searchable, readerContent},
            TomeletContentRepository::Account{[] { return std::string("http://backend.one"); },
                                              [this] { return user; }},
            [](std::function<void()> work) { work(); });
        launch = std::make_unique<LaunchImportArguments>(std::vector<std::string>{"tomelet"}, "run-1");
        LibraryStore::Dependencies deps;
        deps.api = &api;
        deps.content = repository.get();
        deps.mainActor = &actor;
        deps.importQueueStore = &queueStore;
        deps.importFileStore = &fileStore;
        deps.importHandoffStore = &handoffStore;
        deps.launchArguments = launch.get();
        deps.settings = std::make_shared<Settings>(stores / "settings.json");
        deps.localeLanguage = [] { return std::optional<std::string>("ja"); };
        deps.importPipeline = [this](const fs::path& source, const PDFIngestor::Progress&, std::stop_token stop,
                                     const PDFIngestor::BookCreated& created) {
            return gate.run(source, stop, created);
        };
        deps.queueJobRunners = std::move(runners);
        deps.activityLog = &activityLog;
        return std::make_unique<LibraryStore>(std::move(deps));
    }

    // A small file that passes the "%PDF-" test.
    fs::path makePDF(const std::string& name) {
        auto path = folder / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
        return path;
    }

    ImportQueueItem item(ImportQueueItemState state, ProcessingQueueItemKind kind = ProcessingQueueItemKind::importPDF,
                         std::optional<std::string> bookId = std::nullopt, std::string filename = "本.pdf") {
        ImportQueueItem i;
        i.id = makeUUID();
        i.kind = kind;
        i.state = state;
        i.bookId = std::move(bookId);
        i.filename = std::move(filename);
        i.message = "待機中";
        return i;
    }

    // An import item whose source is staged like the intake stages it.
    ImportQueueItem stagedImport(const std::string& name) {
        auto i = item(ImportQueueItemState::queued);
        // Staged under the item's id, so the id has to exist first.
        i.url = fileStore.stageSource(makePDF(name), i.id);
        i.filename = name;
        return i;
    }

    // The saved queue as a launch finds it.
    void saveFile(std::vector<ImportQueueItem> items, std::int64_t revision, bool paused = false) {
        TomeletImportQueueSnapshot snapshot;
        snapshot.revision = revision;
        snapshot.isPaused = paused;
        snapshot.items = std::move(items);
        // Goes through a separate store object on the same file, so `queueStore` itself takes no
        // part in this save.
        TomeletImportQueueStore(TomeletImportQueueStoreOptions{queueStore.fileURL()}).save(snapshot);
    }

    void restore(LibraryStore& store) {
        bool done = false;
        store.restoreImportQueueIfNeeded([&] { done = true; });
        // A failed assertion leaves only this helper; `readyStore` would still return its store
        // and the test would go on.
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }

    // A store restored from the saved file (empty when none), ready to run.
    std::unique_ptr<LibraryStore> readyStore(LibraryStore::QueueJobRunners runners = {}) {
        auto store = makeStore(std::move(runners));
        restore(*store);
        return store;
    }
    void waitForWorkerEnd(LibraryStore& store) {
        ASSERT_TRUE(runUntil(actor, [&] { return !store.importWorker; }));
        // Runs what is still queued on the actor once the worker is gone, so the test sees its
        // effects too.
        actor.runUntilIdle();
    }

    std::vector<std::string> events(TomeletLogLevel minimum = TomeletLogLevel::info) {
        TomeletLogQuery query;
        query.minimumLevel = minimum;
        query.limit = 1000;
        std::vector<std::string> names;
        for (const auto& entry : activityLog.entries(query)) names.push_back(entry.event);
        return names;
    }
    std::optional<TomeletLogEntry> lastEntry(const std::string& event) {
        TomeletLogQuery query;
        query.limit = 1000;
        std::optional<TomeletLogEntry> found;
        for (const auto& entry : activityLog.entries(query))
            if (entry.event == event) found = entry;
        return found;
    }

    // Gives a pointer, not a copy: read it before the queue changes. It is null when no item has
    // the id.
    static const ImportQueueItem* find(const LibraryStore& store, const std::string& id) {
        for (const auto& i : store.importQueue.get())
            if (i.id == id) return &i;
        return nullptr;
    }

    // The id must be one for which `jobDirectory` gives a value, as the result is dereferenced
    // unchecked.
    bool jobFolderExists(const std::string& id) { return fs::exists(*fileStore.jobDirectory(id)); }

    TemporaryDirectory folder;
    // Declared before the caches and stores because their paths are built from it. Members are
    // destroyed in reverse, so the folder also outlasts them.
    TemporaryDirectory stores;
    ManualMainActor actor;
    SourcePDFCache sources{stores / "SourcePDF"};
    DoclingDocumentCache documents{stores / "DoclingDocument"};
    FigureImageCache figureImages{stores / "FigureImages"};
    SearchablePDFCache searchable{stores / "SearchablePDF"};
    ReaderContentCache readerContent{stores / "ReaderContent"};
    TomeletImportQueueStore queueStore{{stores / "ImportQueue" / "state.json"}};
    TomeletImportFileStore fileStore{stores / "ImportSources"};
    TomeletImportHandoffStore handoffStore{stores / "ImportInbox"};
    TomeletActivityLog activityLog{stores / "ActivityLog" / "events.ndjson"};
    std::unique_ptr<TomeletContentRepository> repository;
    std::unique_ptr<LaunchImportArguments> launch;
    std::optional<std::string> user = "alice";
    PipelineGate gate;
    APIClient api = clientAt(backend().baseURL());
};

} // namespace tomelet::testing
