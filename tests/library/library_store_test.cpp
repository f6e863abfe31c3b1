// The library store on a manual main actor against the development backend:
// queue counts, launch imports, session resets, the stored settings, the
// shelf's loading with its performance marks, the sample books, and replies
// that come back after the session they belong to has ended.
#include "library/library_store.h"

#include "dev_backend_fixture.h"
#include "embeddings/bge_m3_embedder.h"
#include "local/local_docling_processor.h"
#include "model/tomelet_error.h"
#include "local/local_page_webp_encoder.h"
#include "pagelayout/docling_page_layout_analyzer.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "platform/log/platform_log.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;
using State = ImportQueueItemState;
using Kind = ProcessingQueueItemKind;

// The "Performance" lines logged while it lives, as "<name> <detail>".
class Marks {
public:
    // The callback captures this, so a Marks has to be alive for as long as the observer is set.
    // Declare it ahead of the store whose lines a test wants, because lines logged before it
    // exists are not recorded.
    Marks() {
        platformlog::setObserverForTesting([this](const platformlog::LogRecord& r) {
            if (r.category != "Performance") return;
            // The two reading methods take the same lock, so a line logged on another thread can't
            // change a list while it is being copied.
            std::lock_guard lock(mutex_);
            // "<name> <ms> ms since process start <detail>"
            const std::string since = " ms since process start ";
            // For "LibraryShown 12 ms since process start source=cache count=0" this is the
            // position just after "12". The kept line joins the text before the first space to the
            // text after the separator, giving "LibraryShown source=cache count=0". The time is
            // dropped because it differs from run to run.
            auto at = r.message.find(since);
            // Tested before the separator check below, because an interval line has no "since
            // process start" and would be thrown away there. "BooksFetch 8 ms count=3" is kept as
            // "count=3".
            if (r.message.rfind("BooksFetch ", 0) == 0) {
                // "BooksFetch <ms> ms <detail>"
                fetches_.push_back(r.message.substr(r.message.find(" ms ") + 4));
                return;
            }
            if (at == std::string::npos) return;
            lines_.push_back(r.message.substr(0, r.message.find(' ')) + " " + r.message.substr(at + since.size()));
        });
    }
    // Takes the observer off before the mutex and the lists are destroyed, since the callback
    // refers to them through this.
    ~Marks() { platformlog::setObserverForTesting(nullptr); }
    // Returns a copy with the lines in the order they were logged. Marks of other names are
    // filtered out, so a test can compare the whole list and thereby check order and count at
    // once.
    std::vector<std::string> library() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> kept;
        for (const auto& line : lines_)
            if (line.rfind("Library", 0) == 0) kept.push_back(line);
        return kept;
    }
    // The details of the ended "BooksFetch" intervals.
    std::vector<std::string> fetches() {
        std::lock_guard lock(mutex_);
        return fetches_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> fetches_;
};

// Each item gets a new identifier, which is what lets the enqueued list in makeStore tell one job
// from another. A failed item can be built with or without a book, and the unfinished count test
// uses both.
ImportQueueItem item(State state, Kind kind = Kind::importPDF, std::optional<std::string> bookId = std::nullopt) {
    ImportQueueItem i;
    i.id = makeUUID();
    i.kind = kind;
    i.state = state;
    i.bookId = std::move(bookId);
    return i;
}

LibrarySample sample(std::string key, std::string language, std::string status,
                     std::optional<std::string> bookId = std::nullopt) {
    return LibrarySample{std::move(key), std::move(language), "見本 " + key, {}, std::move(status), std::move(bookId)};
}

// The title is built from b.id and not from the parameter, which has been moved from by then.
Book storedBook(std::string id) {
    Book b;
    b.id = std::move(id);
    b.title = "本 " + b.id;
    return b;
}

class LibraryStoreTest : public testing::DevBackendTest {
protected:
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    // Builds a store whose files all live in the fixture's temporary folders. Two stores made in
    // one test share the queue, the stored lists and the settings, so the second finds on disk
    // what the first one saved. The closures read the fixture's members when they are called, so a
    // test can change user, language or fixtureFails after the store exists.
    std::unique_ptr<LibraryStore> makeStore(APIClient& client, std::vector<std::string> arguments = {"tomelet"}) {
        // The store gets a plain pointer to its repository, so the vector keeps every repository
        // until the fixture ends. The account part answers with the fixed base URL and the current
        // user, which together make the key of the stored book list. The last closure runs its
        // work at once on the calling thread.
        repositories.push_back(std::make_unique<TomeletContentRepository>(
            client, TomeletContentRepository::Stores{sources, documents, figureImages, searchable, readerContent},
            TomeletContentRepository::Account{[] { return std::string(kBaseURL); }, [this] { return user; }},
            [](std::function<void()> work) { work(); }));
        // The run identifier is fixed so that the fixture's file name can be predicted: "run-1"
        // gives "UITest-run-1.pdf".
        launch = std::make_unique<LaunchImportArguments>(std::move(arguments), "run-1");
        LibraryStore::Dependencies deps;
        deps.api = &client;
        deps.content = repositories.back().get();
        deps.mainActor = &actor;
        deps.importQueueStore = &queueStore;
        deps.importFileStore = &fileStore;
        deps.importHandoffStore = &handoffStore;
        deps.launchArguments = launch.get();
        deps.readingPositions = &positions;
        // The store shares the Settings object that is current at this moment. Replacing the
        // member later affects stores made after that, not this one.
        deps.settings = settings;
        deps.localeLanguage = [this] { return language; };
        deps.writeUITestFixture = [this](const std::string& runID) {
            if (fixtureFails) throw FileError(FileErrorCode::writeNoPermission, "fixture");
            return makeFile("UITest-" + runID + ".pdf");
        };
        // Goes through the member instead of copying it, so a pipeline assigned after the store
        // was made is the one that runs.
        deps.importPipeline = [this](const fs::path& source, const PDFIngestor::Progress& progress,
                                     std::stop_token stop, const PDFIngestor::BookCreated& created) {
            return pipeline(source, progress, stop, created);
        };
        deps.activityLog = &activityLog;
        auto store = std::make_unique<LibraryStore>(std::move(deps));
        // Every import job that ever entered the queue, by file name.
        connections.push_back(store->importQueue.changed.connect([this, s = store.get()] {
            // Runs on each change of the queue and scans all of it. insert(...).second is true the
            // first time an identifier is seen, so a job that moves from queued to failed is
            // listed once, and its name stays in enqueued after the job has left the queue. The
            // kind is tested first, so reprocessing jobs don't enter the set.
            for (const auto& i : s->importQueue.get())
                if (i.kind == Kind::importPDF && seenJobs.insert(i.id).second) enqueued.push_back(i.filename);
        }));
        return store;
    }

    // The text after the header is the file's own name, so files with different names also differ
    // in their bytes.
    fs::path makeFile(const std::string& name) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << "%PDF-1.4 " << name;
        return path;
    }

    // Starts an operation and turns the main actor until its completion is called. The assertion
    // returns from this helper alone: after a timeout the test is marked as failed, but its next
    // lines still run.
    void run(const std::function<void(LibraryStore::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }

    // Runs the main actor until the backend holds a request of `hold`.
    bool runUntilHeld(long long hold) {
        // Starts at 0 so that the loop below ends for either result. It is atomic because the
        // waiting thread writes it while this thread polls it.
        std::atomic<int> outcome{0};  // 1 held, 2 timed out
        // waitUntilHeld blocks, so it gets a thread of its own. Blocking here would stop the main
        // actor, and work that needs a turn on it before the request goes out would not get one.
        auto waiter = spawnThread([&] { outcome = backend().waitUntilHeld(hold) ? 1 : 2; });
        runUntil(actor, [&] { return outcome != 0; });
        // The thread writes to the local outcome by reference, so it has to end before this
        // function returns.
        waiter.join();
        return outcome == 1;
    }

    std::size_t requests(const std::string& method, const std::string& path) {
        return backend().logFor(method, path).size();
    }

    // An identity for the stored data, not an address that is contacted: the clients below are
    // given their own URLs. Being fixed, it keeps the library key the same whatever port the
    // backend has.
    static constexpr const char* kBaseURL = "http://backend.one";
    const std::string libraryKey = std::string(kBaseURL) + "|alice";

    // The two folders are declared before the caches and stores that build their paths from them.
    // They are therefore created first and, as members are destroyed in reverse order, removed
    // last.
    testing::TemporaryDirectory folder;
    testing::TemporaryDirectory stores;
    ManualMainActor actor;
    SourcePDFCache sources{stores / "SourcePDF"};
    DoclingDocumentCache documents{stores / "DoclingDocument"};
    FigureImageCache figureImages{stores / "FigureImages"};
    SearchablePDFCache searchable{stores / "SearchablePDF"};
    ReaderContentCache readerContent{stores / "ReaderContent"};
    ReadingPositionStore positions{stores / "reading-positions.json"};
    TomeletImportQueueStore queueStore{{stores / "ImportQueue" / "state.json"}};
    TomeletImportFileStore fileStore{stores / "ImportSources"};
    TomeletImportHandoffStore handoffStore{stores / "ImportInbox"};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(stores / "settings.json");
    std::vector<std::unique_ptr<TomeletContentRepository>> repositories;
    std::unique_ptr<LaunchImportArguments> launch;
    // The account the repository sees. Tests assign it before telling the store about a change,
    // and nullopt stands for signed out.
    std::optional<std::string> user = "alice";
    std::optional<std::string> language = "ja";
    bool fixtureFails = false;
    std::vector<std::string> enqueued;
    std::set<std::string> seenJobs;
    std::vector<Connection> connections;
    TomeletActivityLog activityLog{stores / "ActivityLog" / "events.ndjson"};
    // The import pipeline the stores run: fails at once unless a test says otherwise.
    LibraryStore::ImportPipeline pipeline = [](const fs::path&, const PDFIngestor::Progress&, std::stop_token,
                                               const PDFIngestor::BookCreated&) -> ProcessingOutcome {
        throw TomeletError::invalidPDF();
    };
    APIClient api = clientAt(backend().baseURL());
    // Nothing listens on port 1: every request is refused.
    APIClient offline = clientAt("http://127.0.0.1:1");
};

// The expected values show the rules. Of the seven example items three are unfinished, and taking
// out the processing one leaves two. A processing or a cancelling item makes the queue active,
// while queued, completed, needsReview and failed items do not.
TEST_F(LibraryStoreTest, UnfinishedCountAndActiveFlag) {
    auto store = makeStore(offline);
    const std::vector<ImportQueueItem> example{
        item(State::queued),
        item(State::processing),
        item(State::completed),
        item(State::needsReview),
        item(State::failed, Kind::importPDF, "book-1"),
        item(State::failed, Kind::importPDF),
        item(State::failed, Kind::reprocessBook, "book-2"),
    };
    auto withoutProcessing = example;
    // Index 1 is the processing item, the one that makes the example queue active.
    withoutProcessing.erase(withoutProcessing.begin() + 1);
    struct Case {
        std::vector<ImportQueueItem> queue;
        std::int64_t count;
        bool active;
    } cases[] = {{example, 3, true}, {withoutProcessing, 2, false}, {{item(State::cancelling)}, 1, true}, {{}, 0, false}};
    for (const auto& c : cases) {
        store->importQueue = c.queue;
        EXPECT_EQ(store->unfinishedQueueItemCount(), c.count) << c.queue.size();
        EXPECT_EQ(store->hasActiveQueueItem(), c.active) << c.queue.size();
        // Every assignment saved the queue as it now stands.
        EXPECT_EQ(queueStore.load().items, c.queue);
    }
}

TEST_F(LibraryStoreTest, LaunchArgumentsNameOneImport) {
    using K = LaunchImport::Kind;
    // The first --import-path counts, and the argument after it is taken as it stands, even if it
    // looks like an option. With nothing after it there is no import. The fixture flag wins over a
    // path wherever it stands, and its value is the run identifier rather than a path.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<LaunchImport> expected;
    } cases[] = {
        {{"tomelet"}, std::nullopt},
        {{"tomelet", "--import-path", "/a.pdf", "--import-path", "/b.pdf"}, LaunchImport{K::path, "/a.pdf"}},
        {{"tomelet", "--import-path"}, std::nullopt},
        {{"tomelet", "--import-path", "--import-path", "/b.pdf"}, LaunchImport{K::path, "--import-path"}},
        {{"tomelet", "--import-path", "/a.pdf", "--uitest-import-fixture"}, LaunchImport{K::fixture, "run"}},
        {{"tomelet", "--uitest-import-fixture"}, LaunchImport{K::fixture, "run"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launchImportFromArguments(c.arguments, "run"), c.expected) << c.arguments.size();

    // Taken once per process; without a run identifier a fresh UUID each launch.
    LaunchImportArguments first({"tomelet", "--uitest-import-fixture"}, std::nullopt);
    LaunchImportArguments second({"tomelet", "--uitest-import-fixture"}, std::nullopt);
    auto a = first.take(), b = second.take();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(isUUID(a->value));
    EXPECT_NE(a->value, b->value);
    // The launch import is handed out once; a second take on the same object is empty. That is
    // what keeps a later session from importing the file again.
    EXPECT_FALSE(first.take());
}

TEST_F(LibraryStoreTest, LaunchFileIsQueuedForTheFirstAccountOnly) {
    makeFile("book.pdf");
    auto store = makeStore(offline, {"tomelet", "--import-path", (folder / "book.pdf").string()});
    store->signedInUserChanged(std::nullopt, "alice");
    // The flag is already set when the call returns, with no turn of the main actor. The file
    // reaches the queue later, hence the wait on the next line.
    EXPECT_TRUE(store->didBootstrap);
    ASSERT_TRUE(runUntil(actor, [&] { return !enqueued.empty(); }));
    EXPECT_EQ(enqueued, std::vector<std::string>{"book.pdf"});

    // Another account in the same process: a new session, no launch file.
    user = "bob";
    store->signedInUserChanged("alice", "bob");
    // Waits for the second session's start to get as far as the sample attempt, then drains the
    // actor. Without this the count below could pass just because a second import had not arrived
    // yet.
    ASSERT_TRUE(runUntil(actor, [&] { return !store->isLoading.get() && store->didAttemptSampleInstall; }));
    actor.runUntilIdle();
    EXPECT_EQ(enqueued.size(), 1u);
    // The same user again changes nothing.
    const auto generation = store->accountGeneration();
    // The generation is what shows a new session. Had the call reset the store, the number would
    // have gone up by one.
    store->signedInUserChanged("bob", "bob");
    EXPECT_EQ(store->accountGeneration(), generation);
}

TEST_F(LibraryStoreTest, FixtureWinsAndItsFailureIsShown) {
    // The fixture flag and a path are both given, and the queue ends up with the fixture's file
    // alone.
    auto store = makeStore(offline, {"tomelet", "--uitest-import-fixture", "--import-path", "/a.pdf"});
    run([&](auto done) { store->bootstrap(done); });
    ASSERT_TRUE(runUntil(actor, [&] { return !enqueued.empty(); }));
    EXPECT_EQ(enqueued, std::vector<std::string>{"UITest-run-1.pdf"});

    fixtureFails = true;
    // The second store needs its own launch arguments, since the first has used up its import.
    // enqueued is shared by the stores of a test, so it is cleared before this one starts.
    auto failing = makeStore(offline, {"tomelet", "--uitest-import-fixture"});
    enqueued.clear();
    run([&](auto done) { failing->bootstrap(done); });
    // The message is set some time after bootstrap has reported its end, so it is waited for.
    // Draining the actor afterwards gives a wrongly queued job the chance to appear before the
    // queue is checked.
    ASSERT_TRUE(runUntil(actor, [&] { return failing->errorMessage.get() && *failing->errorMessage.get() != ""; }));
    actor.runUntilIdle();
    EXPECT_EQ(failing->statusMessage.get(), *failing->errorMessage.get());
    EXPECT_TRUE(enqueued.empty());
}

// Fills the store with session state and ends the session both ways. The lists, messages and
// attempt flags are cleared in either case; discard decides about the import queue, its staged
// files and the stored book list.
TEST_F(LibraryStoreTest, ResetKeepsOrDiscardsTheAccountsLocalState) {
    // Both passes use the same folders. The queue kept by the first pass is still on disk when the
    // second store is made, and the assignment to importQueue below replaces it.
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard);
        auto store = makeStore(offline);
        auto queued = item(State::queued);
        // The file is staged under the queued item's identifier. The discarding pass later checks
        // that its parent folder is gone, not just the file.
        auto staged = fileStore.stageSource(makeFile("queued.pdf"), queued.id);
        store->importQueue = {queued};
        readerContent.saveBookList({storedBook("b1")}, libraryKey);
        store->books = {storedBook("b1")};
        store->librarySamples = {sample("s", "ja", "available")};
        store->collections = {LibraryCollection{"c", "棚", {}, "t", "t"}};
        store->readingSummaries = {{"b1", BookReadingSummary{}}};
        store->statusMessage = "x";
        store->errorMessage = "y";
        store->isShowingOfflineLibrary = true;
        store->deletingBookIDs = {"b9"};
        store->onboardingDismissed = true;
        store->didBootstrap = true;
        store->didAttemptSampleInstall = true;
        const auto generation = store->accountGeneration();

        store->resetForSession(discard);
        actor.runUntilIdle();

        // Exactly one step per reset. Work started earlier can compare its own number with this
        // one to find out that its session is over.
        EXPECT_EQ(store->accountGeneration(), generation + 1);
        EXPECT_TRUE(store->books->empty());
        EXPECT_TRUE(store->librarySamples->empty());
        EXPECT_TRUE(store->collections->empty());
        EXPECT_TRUE(store->readingSummaries->empty());
        EXPECT_EQ(store->statusMessage.get(), "");
        EXPECT_FALSE(store->errorMessage.get());
        EXPECT_FALSE(store->isShowingOfflineLibrary.get());
        EXPECT_FALSE(store->didBootstrap);
        EXPECT_FALSE(store->didAttemptSampleInstall);
        // These two outlive the session in both passes: a deletion that is still marked as
        // running, and the dismissed onboarding card, which is a setting.
        EXPECT_EQ(store->deletingBookIDs.get(), std::set<std::string>{"b9"});
        EXPECT_TRUE(store->onboardingDismissed.get());
        if (discard) {
            EXPECT_TRUE(store->importQueue->empty());
            EXPECT_TRUE(queueStore.load().items.empty());
            // The queue is empty in memory and on disk as soon as the actor is idle, but the
            // staged folder and the stored list may go a little later. They are therefore polled
            // for rather than checked once.
            ASSERT_TRUE(runUntil(actor, [&] {
                return !fs::exists(staged.parent_path()) && !readerContent.loadBookList(libraryKey);
            }));
        } else {
            EXPECT_EQ(store->importQueue.get(), std::vector<ImportQueueItem>{queued});
            EXPECT_EQ(queueStore.load().items, std::vector<ImportQueueItem>{queued});
            EXPECT_TRUE(fs::exists(staged));
            EXPECT_TRUE(readerContent.loadBookList(libraryKey));
        }
    }
}

TEST_F(LibraryStoreTest, OnboardingDismissedIsStoredInTheSettings) {
    // Each makeStore here is a temporary that is gone at the end of its statement, so a value seen
    // by the next store has come through the settings and not from the earlier store.
    EXPECT_FALSE(makeStore(offline)->onboardingDismissed.get());
    makeStore(offline)->onboardingDismissed = true;
    // A new Settings object read from the same file. Keeping the old one would let the test pass
    // on a value that was held in memory and not written.
    settings = std::make_shared<Settings>(settings->file());
    EXPECT_TRUE(makeStore(offline)->onboardingDismissed.get());
    makeStore(offline)->onboardingDismissed = false;
    EXPECT_EQ(Settings(settings->file()).boolean(LibraryStore::kOnboardingDismissedKey), false);
}

TEST_F(LibraryStoreTest, TheIngestorIsTheApplicationsComposition) {
    auto store = makeStore(offline);
    const auto& ingestor = *store->ingestor();
    EXPECT_EQ(ingestor.api().get(), static_cast<IngestionAPI*>(&offline));
    // Compares addresses: the ingestor has to use the shared processor, not another instance of
    // it. The cast to the interface gives both sides the same pointer type.
    EXPECT_EQ(ingestor.docling().get(), static_cast<LocalDoclingProcessing*>(&LocalDoclingProcessor::shared()));
    EXPECT_EQ(ingestor.pageImageEncoder().get(), static_cast<LocalPageImageEncoding*>(&LocalPageWebPEncoder::shared()));
    EXPECT_EQ(ingestor.processingProfile(), LocalProcessingProfile::current());
    // The ingestor exposes the analyzer through its interface. If it is of another type the cast
    // gives null, and the assertion ends the test before the pointer is used.
    auto* layout = dynamic_cast<pagelayout::DoclingPageLayoutAnalyzer*>(ingestor.pageLayoutAnalyzer().get());
    ASSERT_TRUE(layout);
    // The profile's number has a floor of one, so a profile value of 0 still gives a concurrency
    // of 1.
    EXPECT_EQ(layout->maximumConcurrency, std::max<std::int64_t>(1, LocalProcessingProfile::current().pageLayoutAIConcurrency));
    EXPECT_EQ(layout->cache, &pagelayout::DoclingPageLayoutCache::shared());
    using namespace std::chrono_literals;
    EXPECT_EQ(layout->transientRetryDelays, (std::vector<Duration>{5s, 15s, 45s}));
    EXPECT_TRUE(layout->completion);
    EXPECT_TRUE(ingestor.structureAnalyzer() && ingestor.bibliographicAnalyzer() && ingestor.figureAnalyzer());
    // No embedding program beside the test program.
    EXPECT_EQ(ingestor.chunkEmbedder() != nullptr, BGEM3Embedder::locate().has_value());
}

// An empty stored list is not the same as no stored list: it is shown, with count=0, before the
// network answers. The marks prove the order, first the copy and then the refresh.
TEST_F(LibraryStoreTest, EmptyStoredListIsShownThenTheBackendsList) {
    Marks marks;
    readerContent.saveBookList({}, libraryKey);
    auto store = makeStore(api);
    run([&](auto done) { store->loadBooks(done); });
    // Read from the store instead of written as a number, because the backend is shared by the
    // suite and may hold books from other tests.
    const auto count = std::to_string(store->books->size());
    EXPECT_EQ(marks.library(), (std::vector<std::string>{"LibraryShown source=cache count=0",
                                                         "LibraryRefreshed source=network count=" + count}));
    EXPECT_EQ(marks.fetches(), std::vector<std::string>{"count=" + count});
    EXPECT_FALSE(store->isLoading.get());
    EXPECT_FALSE(store->isShowingOfflineLibrary.get());
    // The backend offers its sample.
    ASSERT_EQ(store->librarySamples->size(), 1u);
    EXPECT_EQ(store->librarySamples->front().key, "tomelet-sample");

    // A shelf that holds books skips the stored copy.
    store->books = {storedBook("b1")};
    run([&](auto done) { store->loadBooks(done); });
    // Two lines from the first load and one from this one. A fourth would mean that the stored
    // copy had been shown over books already on the shelf.
    EXPECT_EQ(marks.library().size(), 3u);
    EXPECT_EQ(marks.library().back().rfind("LibraryRefreshed source=network", 0), 0u);
}

TEST_F(LibraryStoreTest, OfflineLaunchShowsTheStoredListFlagged) {
    Marks marks;
    readerContent.saveBookList({storedBook("b1"), storedBook("b2")}, libraryKey);
    auto store = makeStore(offline);
    // This book is in neither the stored list nor the backend. An online load would clear it, as
    // the next test shows.
    store->processingReviewBook = storedBook("gone");
    run([&](auto done) { store->loadBooks(done); });
    // The failed request falls back to the same stored list, so the second line has the same count
    // but names offline-cache as its source.
    EXPECT_EQ(marks.library(), (std::vector<std::string>{"LibraryShown source=cache count=2",
                                                         "LibraryRefreshed source=offline-cache count=2"}));
    EXPECT_TRUE(store->isShowingOfflineLibrary.get());
    EXPECT_EQ(store->books->size(), 2u);
    EXPECT_TRUE(store->librarySamples->empty());
    // Left as it was by an offline load.
    EXPECT_EQ(store->processingReviewBook.get()->id, "gone");
    EXPECT_FALSE(store->isLoading.get());
}

TEST_F(LibraryStoreTest, OnlineLoadUpdatesTheReviewedBookAndAFailureIsShown) {
    const auto id = api.createBook("本", "本.pdf");
    auto store = makeStore(api);
    auto stale = storedBook(id);
    stale.title = "old";
    // The reviewed book is matched by identifier and replaced by the loaded one, so its title
    // changes from "old" to the backend's.
    store->processingReviewBook = stale;
    run([&](auto done) { store->loadBooks(done); });
    ASSERT_TRUE(store->processingReviewBook.get());
    EXPECT_EQ(store->processingReviewBook.get()->title, "本");

    store->processingReviewBook = storedBook("gone");
    run([&](auto done) { store->loadBooks(done); });
    EXPECT_FALSE(store->processingReviewBook.get());

    // Backend down and nothing stored for this user: the error, books kept.
    user = "carol";
    // Stored lists are kept per user. The loads above saved theirs for alice, so carol has no copy
    // to fall back on and the failure has to be shown.
    const auto before = store->books.get();
    backend().addFault({{"method", "GET"}, {"path", "/books"}, {"status", 500}, {"body", "broken"}});
    // Created after the two successful loads, so that their ended intervals are not in the list
    // that is expected to be empty.
    Marks marks;
    run([&](auto done) { store->loadBooks(done); });
    // The failed fetch's interval is dropped without an end.
    EXPECT_TRUE(marks.fetches().empty());
    EXPECT_TRUE(store->errorMessage.get());
    EXPECT_EQ(store->statusMessage.get(), *store->errorMessage.get());
    EXPECT_EQ(store->books.get(), before);
    EXPECT_FALSE(store->isLoading.get());
}

TEST_F(LibraryStoreTest, SampleChoice) {
    const std::vector<LibrarySample> both{sample("en", "en", "available"), sample("ja", "ja", "available")};
    // A sample in the wanted language wins. If none matches, the first in the list is taken: "fr"
    // gives en or ja depending on the order. With no language at all English is chosen, even
    // though ja comes first in that case.
    struct Case {
        std::optional<std::string> language;
        std::vector<LibrarySample> samples;
        std::optional<std::string> expected;
    } cases[] = {
        {"ja", both, "ja"},
        {"fr", both, "en"},
        {"fr", {both[1], both[0]}, "ja"},
        {std::nullopt, {both[1], both[0]}, "en"},
        {"ja", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto chosen = LibraryStore::preferredSample(c.samples, c.language);
        EXPECT_EQ(chosen ? std::optional(chosen->key) : std::nullopt, c.expected) << c.language.value_or("-");
    }

    auto store = makeStore(offline);
    // The Japanese sample would match the fixture's language but is already installed, so the
    // suggestion passes on to the English one. Once the shelf holds a book there is no suggestion.
    store->librarySamples = {sample("ja", "ja", "installed", "b1"), sample("en", "en", "available")};
    EXPECT_EQ(store->suggestedSample()->key, "en");
    store->books = {storedBook("b1")};
    EXPECT_FALSE(store->suggestedSample());

    // The onboarding card: only while the installed sample is the only book.
    EXPECT_EQ(store->onboardingSample()->key, "ja");
    store->books = {storedBook("b1"), storedBook("b2")};
    EXPECT_FALSE(store->onboardingSample());
    store->books = {storedBook("b1")};
    store->onboardingDismissed = true;
    EXPECT_FALSE(store->onboardingSample());
}

TEST_F(LibraryStoreTest, FirstSampleIsInstalledOncePerSession) {
    // The suite shares one backend: start from an empty shelf.
    for (const auto& b : api.requestJSON<std::vector<Book>>("/books", "GET")) api.deleteBook(b.id);
    auto store = makeStore(api);
    run([&](auto done) { store->loadBooks(done); });
    // The automatic install is meant for an empty shelf, so the rest of the test makes sense only
    // if the clean-up above worked.
    ASSERT_TRUE(store->books->empty());
    run([&](auto done) { store->installFirstSampleIfNeeded(done); });
    EXPECT_EQ(requests("POST", "/samples/tomelet-sample/install"), 1u);
    ASSERT_EQ(store->books->size(), 1u);
    EXPECT_EQ(store->statusMessage.get(), "見本を入れました: Tomelet サンプル");
    EXPECT_FALSE(store->isInstallingSample.get());
    // The card needs both the new book and a sample list that names it, so this also shows that
    // the samples were loaded again after the install.
    EXPECT_EQ(store->onboardingSample()->bookId, store->books->front().id);

    // Used up for the session, even on an empty shelf.
    store->books.set({});
    // The shelf is empty and a sample is on offer again, so the session's attempt flag is the one
    // thing left that can stop a second install.
    store->librarySamples = {sample("tomelet-sample", "ja", "available")};
    run([&](auto done) { store->installFirstSampleIfNeeded(done); });
    EXPECT_EQ(requests("POST", "/samples/tomelet-sample/install"), 1u);

    // A new session may try again.
    store->resetForSession(false);
    // The reset emptied the sample list. It is filled again by hand, because without a sample
    // there would be nothing to install.
    store->librarySamples = {sample("tomelet-sample", "ja", "available")};
    run([&](auto done) { store->installFirstSampleIfNeeded(done); });
    EXPECT_EQ(requests("POST", "/samples/tomelet-sample/install"), 2u);

    // A failed install shows its text and doesn't reload.
    backend().addFault({{"method", "POST"}, {"pathPrefix", "/samples/"}, {"status", 500}, {"body", "broken"}});
    const auto loads = requests("GET", "/books");
    // Calls the install directly, which the once-per-session flag doesn't hold back. The unchanged
    // count of GET requests shows that the shelf isn't loaded again after a failure.
    run([&](auto done) { store->installSample(sample("tomelet-sample", "ja", "available"), done); });
    EXPECT_TRUE(store->errorMessage.get());
    EXPECT_FALSE(store->isInstallingSample.get());
    EXPECT_EQ(requests("GET", "/books"), loads);
}

TEST_F(LibraryStoreTest, SecondInstallWhileOneRunsDoesNothing) {
    auto store = makeStore(api);
    auto hold = backend().hold({{"method", "POST"}, {"pathPrefix", "/samples/"}, {"count", 1}});
    bool firstDone = false, secondDone = false;
    store->installSample(sample("tomelet-sample", "ja", "available"), [&] { firstDone = true; });
    // Blocking is fine here because the install request goes out without a turn of the main actor.
    // From here on the first install is certainly under way.
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    store->installSample(sample("tomelet-sample", "ja", "available"), [&] { secondDone = true; });
    // The completion was called inside installSample, as the actor has not run since. A caller
    // waiting for it isn't left hanging by the refused second install.
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(store->statusMessage.get(), "");
    backend().release(hold);
    ASSERT_TRUE(runUntil(actor, [&] { return firstDone; }));
    EXPECT_EQ(requests("POST", "/samples/tomelet-sample/install"), 1u);
}

TEST_F(LibraryStoreTest, RepliesAfterASignOutChangeNothing) {
    Marks marks;
    // Gives the held list reply a book to deliver. With an empty backend, an applied reply and an
    // ignored one would look the same.
    api.createBook("本", "本.pdf");
    auto store = makeStore(api);
    struct Case {
        const char* method;
        const char* path;
        std::function<void(LibraryStore::Done)> start;
    } cases[] = {
        {"GET", "/books", [&](auto done) { store->loadBooks(done); }},
        {"GET", "/samples", [&](auto done) { store->refreshLibrarySamples(done); }},
        {"POST", "/samples/tomelet-sample/install",
         [&](auto done) { store->installSample(sample("tomelet-sample", "ja", "available"), done); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto hold = backend().hold({{"method", c.method}, {"path", c.path}, {"count", 1}});
        bool done = false;
        c.start([&] { done = true; });
        // The request must have reached the backend before the session ends; otherwise the test
        // would cover a request that was not yet sent.
        ASSERT_TRUE(runUntilHeld(hold));
        user = std::nullopt;
        // Reset first, release second: the reply then arrives in a later generation than the one
        // that asked. The completion must still be called, but nothing of the reply may reach the
        // store.
        store->resetForSession(true);
        backend().release(hold);
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
        actor.runUntilIdle();
        EXPECT_TRUE(store->books->empty());
        EXPECT_TRUE(store->librarySamples->empty());
        EXPECT_EQ(store->statusMessage.get(), "");
        EXPECT_FALSE(store->errorMessage.get());
        EXPECT_FALSE(store->isLoading.get());
        EXPECT_FALSE(store->isInstallingSample.get());
        // Signs in again for the next case, whose request has to start in a live session.
        user = "alice";
    }
    // The late list reported no library.
    EXPECT_TRUE(marks.library().empty());
}

} // namespace
} // namespace tomelet
