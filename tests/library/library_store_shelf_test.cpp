// The library store's shelf operations on a manual main actor against the
// development backend: the copies kept on this computer, the reading
// summaries, the collections, the actions on one book and library links,
// with failures and replies that come back after a sign-out.
#include "library/library_store.h"

#include "annotations/annotation_sync_engine.h"

#include "dev_backend_fixture.h"
#include "model/processing_results.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"
#include "platform/core/worker_pool.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;
using Status = BookReadingRecord::Status;

// The parse result is dereferenced unchecked, so the text must be a valid ISO 8601 time.
SystemTime at(const char* text) { return *parseISO8601(text); }

// Builds a finished book of 100 pages, which makes a page number equal to its percentage: page 30
// reads as 30 percent. Without a title the book gets one from its identifier, so "both" is titled
// "本 both".
Book shelfBook(std::string id, std::string title = {}) {
    Book b;
    b.id = std::move(id);
    // The fallback reads b.id because the parameter id was moved from on the line before.
    b.title = title.empty() ? "本 " + b.id : std::move(title);
    b.pageCount = 100;
    b.status = "ready";
    return b;
}

// Gives each test its own temporary directory with real file-backed stores in it, and a library
// store wired to them by makeStore. Tests act through the store, drive the manual actor until the
// completion callback arrives, then look at the store's properties, the files and the backend's
// request log.
class LibraryShelfTest : public testing::DevBackendTest {
protected:
    // Being static, it touches no fixture member, so the api and offline members can call it from
    // their initialisers while the fixture is still being built.
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    // The library store gets plain pointers to the client, the repository and the fixture's
    // stores, so all of them must outlive it. The account callbacks capture the fixture and are
    // evaluated when called, and the last argument runs the repository's work inline on the
    // calling thread.
    std::unique_ptr<LibraryStore> makeStore(APIClient& client) {
        // Each call adds a repository instead of replacing the last one, so stores made earlier in
        // a test keep a valid pointer. Growth of the vector moves the owning pointers, not the
        // repositories themselves.
        repositories.push_back(std::make_unique<TomeletContentRepository>(
            client,
            TomeletContentRepository::Stores{sources, documents, figureImages, searchable, readerContent, nullptr,
                                             &annotations, &positions},
            TomeletContentRepository::Account{[] { return std::string(kBaseURL); }, [this] { return user; }},
            [](std::function<void()> work) { work(); }));
        LibraryStore::Dependencies deps;
        deps.api = &client;
        deps.content = repositories.back().get();
        deps.mainActor = &actor;
        deps.importQueueStore = &queueStore;
        deps.importFileStore = &fileStore;
        deps.importHandoffStore = &handoffStore;
        deps.launchArguments = &launch;
        deps.readingPositions = &positions;
        deps.settings = settings;
        // The factory returns a null pointer, so the stores in these tests have no ingestor to run
        // imports with.
        deps.makeIngestor = [](APIClient&, MainActor&) { return std::shared_ptr<PDFIngestor>(); };
        return std::make_unique<LibraryStore>(std::move(deps));
    }

    // Starts an operation and drives the actor until its callback sets the flag. An operation that
    // calls back before returning is fine too, since the flag is then already set. ASSERT_TRUE
    // leaves just this helper: a timeout is recorded as a failure, but the calling test goes on.
    void run(const std::function<void(LibraryStore::Done)>& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }

    // Waiting for the hold blocks, so it happens on a second thread while this one keeps the actor
    // going; otherwise a request that needs the actor to get sent could never reach the backend.
    // The outcome is 0 while waiting, 1 when the request is held and 2 when the wait gave up. The
    // join comes before the return because the thread writes to a local variable.
    bool runUntilHeld(long long hold) {
        std::atomic<int> outcome{0};
        auto waiter = spawnThread([&] { outcome = backend().waitUntilHeld(hold) ? 1 : 2; });
        runUntil(actor, [&] { return outcome != 0; });
        waiter.join();
        return outcome == 1;
    }

    // Counts logged requests, including those to longer paths that begin with the given one:
    // callers pass "/collections/" or "/books/" to cover whatever identifier follows. Tests take
    // the count before an action and compare afterwards, so requests made during setup don't
    // matter.
    std::size_t requests(const std::string& method, const std::string& path) {
        return backend().logFor(method, path).size();
    }
    // Requests of exactly this path.
    std::size_t exactly(const std::string& method, const std::string& path) {
        // The log lookup for "/books" can also return entries such as "/books/<id>", so the path
        // is compared again. Each comparison adds 1 or 0 to the count.
        std::size_t n = 0;
        for (const auto& entry : backend().logFor(method, path)) n += entry["path"] == path;
        return n;
    }

    // The stored source file of a book, written as it lands on disk.
    void storeSourceFile(const std::string& id, const std::string& bytes) {
        // The folder name is the SHA-256 of the identifier, the same layout that sourceFile
        // builds. Both must change together with the cache's own layout, or the tests would look
        // in the wrong place.
        auto folder = stores / "SourcePDF" / crypto::sha256Hex(id);
        fs::create_directories(folder);
        std::ofstream(folder / "source.pdf", std::ios::binary) << bytes;
    }
    fs::path sourceFile(const std::string& id) { return stores / "SourcePDF" / crypto::sha256Hex(id) / "source.pdf"; }
    // One default page is enough for a book to count as having pages; what the page holds plays no
    // part here.
    void storePages(const std::string& id) { readerContent.savePages({ReaderPage{}}, id, "key"); }

    // The address the repository's account reports, not one that is connected to. The clients talk
    // to the development backend or to a closed port, so the keys of stored lists stay the same
    // whatever address the backend has.
    static constexpr const char* kBaseURL = "http://backend.one";
    const std::string libraryKey = std::string(kBaseURL) + "|alice";

    // Declared before the caches because their initialisers take paths from it. Members are
    // destroyed in reverse order, so the directory also outlasts the stores that write into it.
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
    LaunchImportArguments launch{{"tomelet"}, "run-1"};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(stores / "settings.json");
    // Owns the repositories that the library stores point to. As a fixture member it outlives the
    // stores, which are locals of the test bodies.
    std::vector<std::unique_ptr<TomeletContentRepository>> repositories;
    // Read by the repository's account callback at each call; the value has to agree with the user
    // part of libraryKey.
    std::optional<std::string> user = "alice";
    APIClient api = clientAt(backend().baseURL());
    // Nothing is expected to listen on port 1 of the loopback address, so requests fail and a
    // store on this client has to work from what is stored on disk.
    APIClient offline = clientAt("http://127.0.0.1:1");
    // Has to stay below api, which its initialiser uses. makeStore hands its address to each
    // repository, which is how a book's deletion reaches the annotations.
    AnnotationSyncEngine annotations{api, AnnotationCacheStore(stores / "Annotations")};
};

// ---- device state and reading summaries

TEST_F(LibraryShelfTest, BooksOnThisComputerNeedAValidPDFAndPages) {
    storeSourceFile("pdf-only", "%PDF-1.4 x");
    // A web page saved in place of the PDF. It gets pages as well, so the bad file is the sole
    // reason why this book does not count as available.
    storeSourceFile("not-a-pdf", "<html>sign in</html>");
    storePages("not-a-pdf");
    storeSourceFile("both", "%PDF-1.4 y");
    storePages("both");
    storePages("pages-only");
    // The shelf comes from the stored list; the refresh runs as part of the load.
    readerContent.saveBookList({shelfBook("pdf-only"), shelfBook("not-a-pdf"), shelfBook("both"), shelfBook("pages-only")}, libraryKey);
    // With the offline client the load can't get a list from the service, so the four books saved
    // above are what ends up on the shelf.
    auto store = makeStore(offline);
    run([&](auto done) { store->loadBooks(done); });
    EXPECT_EQ(store->locallyAvailableBookIDs.get(), std::set<std::string>{"both"});
    // The check for available books also deletes a source file that is no PDF. A valid PDF without
    // pages is left in place, although its book is not available yet.
    EXPECT_FALSE(fs::exists(sourceFile("not-a-pdf")));
    EXPECT_TRUE(fs::exists(sourceFile("pdf-only")));
    // Every book got a summary, with or without a stored position.
    EXPECT_EQ(store->readingSummaries->size(), 4u);
}

// Two identifiers are put in two sets at once to fix the order: a running download wins over a
// stored copy, and a stored copy wins over an earlier failure. The sets are filled by hand, so no
// load or download is involved.
TEST_F(LibraryShelfTest, DeviceStatePrecedence) {
    auto store = makeStore(offline);
    store->downloadingBookIDs = {"downloading-and-stored"};
    store->locallyAvailableBookIDs = {"downloading-and-stored", "stored-and-failed"};
    store->failedDownloadBookIDs = {"stored-and-failed", "failed"};
    struct Case {
        const char* id;
        BookDeviceState expected;
    } cases[] = {{"downloading-and-stored", BookDeviceState::downloading},
                 {"stored-and-failed", BookDeviceState::onDevice},
                 {"failed", BookDeviceState::failed},
                 {"elsewhere", BookDeviceState::notOnDevice}};
    for (const auto& c : cases) EXPECT_EQ(store->deviceState(shelfBook(c.id)), c.expected) << c.id;
}

TEST_F(LibraryShelfTest, SummariesComeFromThePositionsAndArePublishedOnlyOnChange) {
    // Written by a reader of another process; the shelf's store reads it once.
    ReadingPositionStore(positions.fileURL())
        .save(StoredReadingPosition{{30, std::nullopt}, std::nullopt, at("2025-05-01T00:00:00Z")}, "read");
    auto store = makeStore(offline);
    store->books = {shelfBook("read"), shelfBook("never")};
    int published = 0;
    // Counts change signals, not refreshes. The first refresh fills the summaries and signals
    // once; the second arrives at the same values and must stay silent, or views would redraw for
    // nothing.
    auto connection = store->readingSummaries.changed.connect([&] { ++published; });
    run([&](auto done) { store->refreshLocallyAvailableBooks(done); });
    run([&](auto done) { store->refreshLocallyAvailableBooks(done); });
    EXPECT_EQ(published, 1);
    // The position was written through a separate store object, so this one had to read the file.
    // It does so once and answers the second refresh from memory.
    EXPECT_EQ(positions.fileReadsForTesting(), 1);
    auto read = store->readingSummary(shelfBook("read"));
    EXPECT_EQ(read.state, BookReadingSummary::State::reading);
    EXPECT_EQ(read.pageNumber, 30);
    EXPECT_EQ(read.percent, 30);
    // A shelf book without a position and a book not on the shelf both read as empty. The count
    // below tells them apart: the first has an entry in the map.
    EXPECT_EQ(store->readingSummary(shelfBook("never")), BookReadingSummary::empty());
    EXPECT_EQ(store->readingSummary(shelfBook("not on the shelf")), BookReadingSummary::empty());
    EXPECT_EQ(store->readingSummaries->count("never"), 1u);
}

// ---- collections

TEST_F(LibraryShelfTest, CollectionsAreTrimmedOrderedAndStored) {
    const auto bookId = api.createBook("集める本", "a.pdf");
    auto store = makeStore(api);
    // Waits for the callback and returns what it delivered: the created collection, or nothing
    // when the title was refused.
    auto create = [&](const std::string& title, std::optional<Book> b = std::nullopt) {
        std::optional<LibraryCollection> created;
        bool done = false;
        store->createCollection(title, b, [&](std::optional<LibraryCollection> c) {
            created = std::move(c);
            done = true;
        });
        EXPECT_TRUE(runUntil(actor, [&] { return done; }));
        return created;
    };
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& c : store->collections.get()) out.push_back(c.title);
        return out;
    };

    const auto posts = requests("POST", "/collections");
    // A space, a line break and the ideographic space U+3000 trim to nothing. The title is refused
    // before a request is made, without a status message.
    EXPECT_FALSE(create(" \n\u3000 "));
    EXPECT_EQ(requests("POST", "/collections"), posts);
    EXPECT_EQ(store->statusMessage.get(), "");

    // The title loses its surrounding blanks before it is sent, as the request body below shows,
    // and the given book becomes the first member.
    auto zeta = create("  Zeta\n", shelfBook(bookId));
    ASSERT_TRUE(zeta);
    EXPECT_EQ(zeta->title, "Zeta");
    EXPECT_EQ(zeta->bookIds, std::vector<std::string>{bookId});
    auto body = nlohmann::json::parse(backend().logFor("POST", "/collections").back()["body"].get<std::string>());
    EXPECT_EQ(body["title"], "Zeta");
    EXPECT_EQ(store->statusMessage.get(), "コレクションを作りました: Zeta");
    auto alpha = create("Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_TRUE(alpha->bookIds.empty());
    auto two = create("Beta 2");
    ASSERT_TRUE(two);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "Beta 2", "Zeta"}));

    // Renaming to the same title (spaces around it) sends nothing.
    const auto patches = requests("PATCH", "/collections/");
    run([&](auto done) { store->renameCollection(*zeta, " Zeta ", done); });
    EXPECT_EQ(requests("PATCH", "/collections/"), patches);
    run([&](auto done) { store->renameCollection(*alpha, "\tBeta 10 ", done); });
    EXPECT_EQ(requests("PATCH", "/collections/"), patches + 1);
    // Digits are compared as numbers: 2 comes before 10. A plain character comparison would put
    // "Beta 10" ahead of "Beta 2". Renaming also moves the collection to its new place.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Beta 2", "Beta 10", "Zeta"}));
    EXPECT_EQ(store->statusMessage.get(), "コレクションの名前を変えました: Beta 10");

    // The stored copy follows every accepted change.
    actor.runUntilIdle();
    // The stored copy may be written after the callback, so the file is polled. Finding "Beta 10"
    // at index 1 of 3 shows that the sorted order was stored, not just the new title.
    ASSERT_TRUE(runUntil(actor, [&] {
        auto stored = readerContent.loadCollections(libraryKey);
        return stored && stored->size() == 3 && stored->at(1).title == "Beta 10";
    }));

    // A load keeps the service's order (by creation there).
    run([&](auto done) { store->loadCollections(done); });
    // Only the three collections made here are compared, so others on the backend can't disturb
    // the check. The order differs from the sorted one above, which proves that the load does not
    // sort again.
    std::vector<std::string> loaded;
    for (const auto& c : store->collections.get())
        if (c.id == zeta->id || c.id == alpha->id || c.id == two->id) loaded.push_back(c.title);
    EXPECT_EQ(loaded, (std::vector<std::string>{"Zeta", "Beta 10", "Beta 2"}));

    // A failed load shows the stored list and no error.
    readerContent.saveCollections({*zeta}, libraryKey);
    backend().addFault({{"method", "GET"}, {"path", "/collections"}, {"status", 500}, {"body", "down"}});
    run([&](auto done) { store->loadCollections(done); });
    EXPECT_EQ(store->collections.get(), std::vector<LibraryCollection>{*zeta});
    EXPECT_FALSE(store->errorMessage.get());

    // Deleting goes out as DELETE of the encoded identifier; the books stay.
    run([&](auto done) { store->deleteCollection(*zeta, done); });
    EXPECT_EQ(requests("DELETE", "/collections/" + zeta->id), 1u);
    EXPECT_TRUE(store->collections->empty());
    EXPECT_EQ(store->statusMessage.get(), "コレクションを削除しました。本は本棚に残っています: Zeta");
    EXPECT_EQ(api.fetchBook(bookId).id, bookId);
    // The slash and the space must be escaped. Sent as it is, "a/b c" would split into two path
    // segments and address something else.
    LibraryCollection odd{"a/b c", "Odd", {}, "", ""};
    run([&](auto done) { store->deleteCollection(odd, done); });
    // Only the odd one: the first deletion's random identifier may also begin with "a".
    std::vector<nlohmann::json> deletes;
    for (const auto& entry : backend().logFor("DELETE", "/collections/"))
        if (entry["target"] != "/collections/" + zeta->id) deletes.push_back(entry);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["target"], "/collections/a%2Fb%20c");
    // Unknown to the service: its own text; the status line stays.
    EXPECT_EQ(store->errorMessage.get(), std::optional<std::string>("対象のデータが見つかりませんでした。本棚を更新してください。"));
    EXPECT_EQ(store->statusMessage.get(), "コレクションを削除しました。本は本棚に残っています: Zeta");
    backend().addFault({{"method", "DELETE"}, {"pathPrefix", "/collections/"}, {"status", 400}, {"body", "refused"}});
    // A refused deletion keeps the collection on the shelf. Here the store's own message appears,
    // unlike the one for a collection that the service does not know.
    store->collections = {*two};
    run([&](auto done) { store->deleteCollection(*two, done); });
    EXPECT_EQ(store->collections.get(), std::vector<LibraryCollection>{*two});
    EXPECT_EQ(store->errorMessage.get(),
              std::optional<std::string>("コレクションを削除できませんでした。通信を確かめて、もう一度お試しください。"));
}

// Whether the book is added or removed depends on the collection value handed in, not on the
// store's current list. A caller that holds an old value therefore repeats the first request and
// does not undo it.
TEST_F(LibraryShelfTest, MembershipFollowsThePassedValue) {
    const auto bookId = api.createBook("入れる本", "b.pdf");
    auto collection = api.createCollection("棚", {});
    auto store = makeStore(api);
    auto b = shelfBook(bookId, "入れる本");
    const auto puts = requests("PUT", "/collections/" + collection.id + "/books/");
    run([&](auto done) { store->setCollectionMembership(b, collection, done); });
    EXPECT_EQ(store->statusMessage.get(), "「棚」に入れました: 入れる本");
    ASSERT_EQ(store->collections->size(), 1u);
    EXPECT_EQ(store->collections->front().bookIds, std::vector<std::string>{bookId});
    // The outdated value still says "not a member": the same request again.
    run([&](auto done) { store->setCollectionMembership(b, collection, done); });
    EXPECT_EQ(requests("PUT", "/collections/" + collection.id + "/books/"), puts + 2);
    // This value is the current one and lists the book, so the same call now takes it out.
    run([&](auto done) { store->setCollectionMembership(b, store->collections->front(), done); });
    EXPECT_EQ(store->statusMessage.get(), "「棚」から外しました: 入れる本");
    EXPECT_TRUE(store->collections->front().bookIds.empty());

    // Same titles: the older collection first, whatever the arrival order.
    store->collections.set({});
    // The newer collection goes in first and the older second, so "o" can be in front only if the
    // earlier creation time decides between equal titles.
    store->upsertCollection(LibraryCollection{"n", "同じ", {}, "2025-02-01T00:00:00Z", ""});
    store->upsertCollection(LibraryCollection{"o", "同じ", {}, "2025-01-01T00:00:00Z", ""});
    EXPECT_EQ(store->collections->front().id, "o");
}

// ---- replies after a sign-out

TEST_F(LibraryShelfTest, RepliesAfterASignOutChangeNothing) {
    // The cases below all run against this one book and collection. Their replies are held back
    // until the session has been reset.
    const auto bookId = api.createBook("本", "c.pdf");
    auto collection = api.createCollection("棚", {});
    auto store = makeStore(api);
    auto reading = shelfBook(bookId);
    reading.reading = BookReadingRecord{5, "2025-01-01T00:00:00Z", std::nullopt, std::nullopt};
    struct Case {
        const char* method;
        std::string path;
        std::function<void(LibraryStore::Done)> start;
    } cases[] = {
        {"POST", "/collections", [&](auto done) { store->createCollection("新しい棚", std::nullopt, [done](auto) { done(); }); }},
        {"PATCH", "/collections/" + collection.id, [&](auto done) { store->renameCollection(collection, "改名", done); }},
        {"DELETE", "/collections/" + collection.id, [&](auto done) { store->deleteCollection(collection, done); }},
        {"PUT", "/collections/" + collection.id + "/books/" + bookId,
         [&](auto done) { store->setCollectionMembership(shelfBook(bookId), collection, done); }},
        {"GET", "/collections", [&](auto done) { store->loadCollections(done); }},
        {"PUT", "/books/" + bookId + "/reading-status",
         [&](auto done) {
             // Put on the shelf right before the call, because the status change sends nothing for
             // a book that is not there, and the round before left a version without a reading
             // record.
             store->books = {reading};
             store->setReadingStatus(reading, Status::finished, done);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto hold = backend().hold({{"method", c.method}, {"path", c.path}, {"count", 1}});
        bool done = false;
        c.start([&] { done = true; });
        ASSERT_TRUE(runUntilHeld(hold));
        // The reset happens while the request is still held at the backend, so its reply belongs
        // to a session that has ended.
        store->resetForSession(true);
        // The next account's shelf already holds the same book.
        store->books = {shelfBook(bookId)};
        backend().release(hold);
        // The callback still arrives when the reply is dropped, so a caller waiting for it does
        // not hang.
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
        // Runs whatever the reply may still have queued, so that a late change would show up in
        // the checks below.
        actor.runUntilIdle();
        EXPECT_TRUE(store->collections->empty());
        EXPECT_EQ(store->books.get(), std::vector<Book>{shelfBook(bookId)});
        EXPECT_EQ(store->statusMessage.get(), "");
        EXPECT_FALSE(store->errorMessage.get());
    }
}

// ---- actions on one book

TEST_F(LibraryShelfTest, AFailedCopyIsMarkedAndTheNextAttemptClearsTheMarkAtOnce) {
    auto store = makeStore(api);
    // Not a book of the backend: the copy fails.
    auto missing = shelfBook("00000000-0000-0000-0000-000000000000", "ない本");
    run([&](auto done) { store->downloadBookToDevice(missing, done); });
    EXPECT_EQ(store->failedDownloadBookIDs.get(), std::set<std::string>{missing.id});
    EXPECT_TRUE(store->downloadingBookIDs->empty());
    EXPECT_EQ(store->statusMessage.get(), "この端末に取得できませんでした: ない本");
    EXPECT_TRUE(store->errorMessage.get());
    EXPECT_EQ(store->deviceState(missing), BookDeviceState::failed);

    // Holding the request keeps the second attempt running long enough to look at the state in
    // between.
    auto hold = backend().hold({{"method", "GET"}, {"pathPrefix", "/books/" + missing.id}, {"count", 1}});
    bool done = false;
    store->downloadBookToDevice(missing, [&] { done = true; });
    // Checked without giving the actor a turn: the old failure mark has to go within the call
    // itself. Otherwise the book would still look failed when the new attempt starts.
    EXPECT_TRUE(store->failedDownloadBookIDs->empty());
    EXPECT_EQ(store->deviceState(missing), BookDeviceState::downloading);
    EXPECT_EQ(store->statusMessage.get(), "この端末に取得しています: ない本");
    // A second request while one runs does nothing.
    bool second = false;
    // The callback fires before the call returns, although the first download is still held. A
    // caller can't tell from it that the copy has arrived.
    store->downloadBookToDevice(missing, [&] { second = true; });
    EXPECT_TRUE(second);
    ASSERT_TRUE(runUntilHeld(hold));
    backend().release(hold);
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    EXPECT_EQ(store->failedDownloadBookIDs.get(), std::set<std::string>{missing.id});

    // There is no copy to remove after the failures, but the call still clears the failure mark,
    // which puts the book back to "not on this device".
    run([&](auto d) { store->removeDeviceCopy(missing, d); });
    EXPECT_TRUE(store->failedDownloadBookIDs->empty());
    EXPECT_EQ(store->statusMessage.get(), "この端末から取り除きました。本はクラウドに残っています: ない本");
}

TEST_F(LibraryShelfTest, ReadingStatusIsShownAtOnceAndRolledBackExactly) {
    const auto id = api.createBook("読む本", "d.pdf");
    auto store = makeStore(api);
    auto b = shelfBook(id, "読む本");
    b.reading = BookReadingRecord{12, "2025-01-02T03:04:05Z", std::nullopt, std::nullopt};
    store->books = {b};

    auto hold = backend().hold({{"method", "PUT"}, {"path", "/books/" + id + "/reading-status"}, {"count", 1}});
    bool done = false;
    store->setReadingStatus(b, Status::finished, [&] { done = true; });
    // Copied before the actor runs and while the reply is held, so this is the store's own change.
    // Page and last reading time are kept; the status and a local time stamp with fractions of a
    // second are new.
    auto optimistic = *store->books->front().reading;
    EXPECT_EQ(optimistic.pageNumber, 12);
    EXPECT_EQ(optimistic.lastReadAt, "2025-01-02T03:04:05Z");
    EXPECT_EQ(optimistic.status, Status::finished);
    ASSERT_TRUE(optimistic.statusUpdatedAt);
    EXPECT_NE(optimistic.statusUpdatedAt->find('.'), std::string::npos) << *optimistic.statusUpdatedAt;
    EXPECT_EQ(store->readingSummary(b).state, BookReadingSummary::State::finished);
    ASSERT_TRUE(runUntilHeld(hold));
    backend().release(hold);
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    auto answered = *store->books->front().reading;
    auto onBackend = api.fetchBook(id).reading;
    ASSERT_TRUE(onBackend);
    // The reply replaces the local time stamp with the backend's, so both sides agree on when the
    // status changed. The page number 12 stays.
    EXPECT_EQ(answered.statusUpdatedAt, onBackend->statusUpdatedAt);
    EXPECT_EQ(answered.pageNumber, 12);
    EXPECT_EQ(store->statusMessage.get(), "読了にしました: 読む本");

    // Cleared mark: nothing sent as status, none at once.
    run([&](auto d) { store->setReadingStatus(b, std::nullopt, d); });
    EXPECT_FALSE(store->books->front().reading->status);
    EXPECT_FALSE(store->books->front().reading->statusUpdatedAt);
    EXPECT_EQ(store->statusMessage.get(), "読書の印を外しました: 読む本");

    // A refused change puts back exactly what was there, none included.
    for (std::optional<BookReadingRecord> before :
         {std::optional<BookReadingRecord>(BookReadingRecord{3, "2025-01-01T00:00:00.5Z", Status::unread, "x"}),
          std::optional<BookReadingRecord>()}) {
        auto shelved = b;
        shelved.reading = before;
        store->books = {shelved};
        // Cleared in each round, so that the error checked at the end comes from this round's
        // refusal.
        store->errorMessage = std::nullopt;
        backend().addFault({{"method", "PUT"}, {"path", "/books/" + id + "/reading-status"}, {"status", 500},
                            {"body", "down"}});
        run([&](auto d) { store->setReadingStatus(shelved, Status::finished, d); });
        EXPECT_EQ(store->books->front().reading, before);
        EXPECT_TRUE(store->errorMessage.get());
    }
    // A book that is not on the shelf sends nothing.
    const auto sent = requests("PUT", "/books/");
    run([&](auto d) { store->setReadingStatus(shelfBook("elsewhere"), Status::unread, d); });
    EXPECT_EQ(requests("PUT", "/books/"), sent);
}

TEST_F(LibraryShelfTest, LibraryLinks) {
    struct Clamp {
        // The result lies between 1 and the page count: 500 of 320 gives 320, and -3 of 10 gives
        // 1. With a count of 0 the lower bound wins, so page 7 becomes 1 and the reader never gets
        // page 0.
        std::int64_t page, count, expected;
    } clamps[] = {{0, 320, 1}, {500, 320, 320}, {7, 0, 1}, {-3, 10, 1}, {10, 10, 10}};
    for (const auto& c : clamps) EXPECT_EQ(LibraryStore::linkedPage(c.page, c.count), c.expected) << c.page;

    const auto id = api.createBook("リンクの本", "e.pdf");
    api.complete(id, 320);
    auto store = makeStore(api);
    auto open = [&](const std::string& url) {
        std::optional<ReaderRoute> route;
        bool done = false;
        store->openLibraryLink(url, [&](std::optional<ReaderRoute> r) {
            route = std::move(r);
            done = true;
        });
        EXPECT_TRUE(runUntil(actor, [&] { return done; }));
        return route;
    };
    // Not on the shelf yet: one reload finds it.
    const auto loads = exactly("GET", "/books");
    // Page 500 is cut to the last page, 320, and the escaped UTF-8 bytes in the select parameter
    // become the search text "本".
    auto route = open("tomelet://book/" + id + "/page/500?select=%E6%9C%AC");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->book.id, id);
    EXPECT_EQ(route->pageNumber, 320);
    EXPECT_EQ(route->query, "本");
    EXPECT_EQ(exactly("GET", "/books"), loads + 1);

    const auto unknown = std::string("11111111-2222-3333-4444-555555555555");
    const auto before = exactly("GET", "/books");
    EXPECT_FALSE(open("tomelet://book/" + unknown + "/page/3"));
    // One reload is tried for an unknown book too, then the link is given up with a message.
    EXPECT_EQ(exactly("GET", "/books"), before + 1);
    EXPECT_EQ(store->errorMessage.get(), std::optional<std::string>("リンク先の書籍が本棚にありません。"));

    // A foreign scheme and page 0 are both refused outright. Page 0 never gets as far as
    // linkedPage, which would turn it into 1.
    for (const auto& refused : {"mailto://book/" + id + "/page/3", "tomelet://book/" + id + "/page/0"}) {
        store->errorMessage = std::nullopt;
        EXPECT_FALSE(open(refused)) << refused;
        EXPECT_EQ(store->errorMessage.get(), std::optional<std::string>("対応していない本棚リンクです。"));
    }
}

// ---- queue additions and skipped steps

ProcessingIssue issue(std::string id, std::string stage, bool canExclude) {
    return ProcessingIssue{std::move(id), std::move(stage), "工程", "1 / 3 ページ", "失敗", true, canExclude,
                           "2025-01-01T00:00:00Z"};
}

TEST_F(LibraryShelfTest, ReprocessingIsRefusedWhileAJobOfTheBookWaitsOrRuns) {
    using State = ImportQueueItemState;
    auto store = makeStore(offline);
    // The worker stays idle: only the queue's content is looked at here.
    store->isImportQueuePaused = true;
    run([&](auto done) { store->restoreImportQueueIfNeeded(done); });
    auto b = shelfBook("b1", "再解析する本");
    // The state of the existing item decides, not its kind: a waiting metadata job blocks
    // reprocessing just as a running reprocessing job does. Completed, failed and needs-review
    // items don't block it.
    struct Case {
        ProcessingQueueItemKind kind;
        State state;
        bool refused;
    } cases[] = {
        {ProcessingQueueItemKind::regenerateBibliographicMetadata, State::queued, true},
        {ProcessingQueueItemKind::reprocessBook, State::processing, true},
        {ProcessingQueueItemKind::regenerateBibliographicMetadata, State::completed, false},
        {ProcessingQueueItemKind::reprocessBook, State::failed, false},
        {ProcessingQueueItemKind::regenerateBibliographicMetadata, State::needsReview, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        ImportQueueItem existing;
        existing.id = "EXISTING";
        existing.kind = c.kind;
        existing.state = c.state;
        existing.bookId = b.id;
        // Replaces the whole queue, so an item added in the round before can't block this one.
        store->importQueue = {existing};
        run([&](auto done) { store->queueReprocessing(b, done); });
        if (c.refused) {
            EXPECT_EQ(store->importQueue->size(), 1u);
            EXPECT_EQ(store->statusMessage.get(), "再解析はすでに処理キューに入っています: 再解析する本");
            continue;
        }
        ASSERT_EQ(store->importQueue->size(), 2u);
        // The new item is appended behind the old one, which stays in the queue. It refers to the
        // book by identifier and carries no file address.
        const auto& added = store->importQueue->back();
        EXPECT_EQ(added.kind, ProcessingQueueItemKind::reprocessBook);
        EXPECT_EQ(added.state, State::queued);
        EXPECT_EQ(added.progress, 0);
        EXPECT_EQ(added.message, "再解析の待機中");
        EXPECT_EQ(added.filename, "再解析する本");
        EXPECT_EQ(added.bookId, b.id);
        EXPECT_FALSE(added.url);
        EXPECT_TRUE(isUUID(added.id));
        EXPECT_EQ(store->statusMessage.get(), "再解析を処理キューに追加しました: 再解析する本");
    }
}

TEST_F(LibraryShelfTest, SkippingStepsSendsOnlyExcludableIssues) {
    auto store = makeStore(api);
    // Anything processing: nothing happens, silently.
    ImportQueueItem running;
    running.id = "RUNNING";
    running.state = ImportQueueItemState::processing;
    store->isImportQueuePaused = true;
    store->importQueue = {running};
    const auto excludable = api.createBook("図の説明が欠けた本", "f.pdf");
    api.reportProcessingFailures(excludable, {issue("fig", "figure-description", true), issue("emb", "embedding", true)});
    auto b = api.fetchBook(excludable);
    // Taken after the book and its failures were set up, so those requests are not mistaken for an
    // exclusion.
    const auto excludes = requests("POST", "/books/");
    run([&](auto done) { store->completeSkippingRemainingSteps(b, done); });
    EXPECT_EQ(requests("POST", "/books/"), excludes);
    EXPECT_EQ(store->statusMessage.get(), "");
    EXPECT_FALSE(store->isImporting.get());

    // With the running item gone, the same call goes through.
    store->importQueue.set({});
    // Set so that the check below can show it being cleared once the book is complete.
    store->processingReviewBook = b;
    run([&](auto done) { store->completeSkippingRemainingSteps(b, done); });
    auto sent = backend().logFor("POST", "/books/" + excludable + "/processing/exclude");
    ASSERT_EQ(sent.size(), 1u);
    // The body names the issues in the order in which the book reports them, together with the
    // book's page count.
    EXPECT_EQ(nlohmann::json::parse(sent[0]["body"].get<std::string>()),
              (nlohmann::json{{"issueIds", {"fig", "emb"}}, {"pageCount", b.pageCount}}));
    EXPECT_EQ(store->statusMessage.get(), "対象外として処理完了: 図の説明が欠けた本");
    EXPECT_FALSE(store->isImporting.get());
    EXPECT_EQ(store->importProgress.get(), 1.0);
    EXPECT_FALSE(store->processingReviewBook.get());
    EXPECT_EQ(api.fetchBook(excludable).status, "ready");

    // A source that never arrived can't be skipped: nothing is sent.
    const auto unsent = api.createBook("原本が届かなかった本", "g.pdf");
    // One issue may be left out and the other may not. The second blocks the whole request: the
    // store does not send the excludable one by itself.
    api.reportProcessingFailures(unsent, {issue("fig", "figure-description", true), issue("src", "source-upload", false)});
    run([&](auto done) { store->completeSkippingRemainingSteps(api.fetchBook(unsent), done); });
    EXPECT_TRUE(backend().logFor("POST", "/books/" + unsent + "/processing/exclude").empty());
    const std::string refusal = "対象外にできない工程があるため完了できません。もう一度処理するか削除してください。";
    EXPECT_EQ(store->errorMessage.get(), std::optional<std::string>(refusal));
    EXPECT_FALSE(store->isImporting.get());
    EXPECT_EQ(api.fetchBook(unsent).status, "needs-review");
    // The backend refuses it too.
    EXPECT_THROW(api.excludeProcessingIssues(unsent, {"src"}, 3), TomeletError);
    EXPECT_EQ(api.fetchBook(unsent).status, "needs-review");
}


// ---- deletion

// The book's annotations and reading position go with a deletion, from
// memory and disk; removing only this computer's copy of a book keeps them.
TEST_F(LibraryShelfTest, DeletionRemovesTheBooksAnnotationsAndReadingPosition) {
    const auto doomed = api.createBook("注釈の本", "a.pdf"), kept = api.createBook("残す本", "k.pdf");
    auto store = makeStore(api);
    const auto stamp = AnnotationTimestamp(std::chrono::system_clock::now());
    for (const auto& id : {doomed, kept}) {
        // Both books get the same bookmarks and a reading position, so any difference at the end
        // comes from deleting the one and removing only the device copy of the other.
        annotations.upsertBookmark(id, AnnotationBookmark{"k1", id, 3, "", stamp, stamp}, UpsertBookmarkBody{3, std::nullopt});
        annotations.upsertBookmark(id, AnnotationBookmark{"k2", id, 4, "", stamp, stamp}, UpsertBookmarkBody{4, std::nullopt});
        positions.save(StoredReadingPosition{{3, std::nullopt}, std::nullopt, std::chrono::system_clock::now()}, id);
    }
    // Counts by the prefix "book-" plus the hashed identifier, so the companion files next to the
    // main one are included whatever their endings.
    auto filesOf = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(stores / "Annotations"))
            n += entry.path().filename().string().starts_with("book-" + crypto::sha256Hex(id));
        return n;
    };
    ASSERT_EQ(filesOf(doomed), 3u) << "the file, its journal and its lock file";
    run([&](LibraryStore::Done done) { store->removeDeviceCopy(shelfBook(kept, "残す本"), done); });
    bool done = false;
    // This book was never put on the store's shelf: the deletion works from the value passed in.
    store->deleteBook(shelfBook(doomed, "注釈の本"), [&](bool) { done = true; });
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    EXPECT_EQ(store->statusMessage.get(), "削除完了: 注釈の本");
    EXPECT_EQ(filesOf(doomed), 0u);
    EXPECT_EQ(filesOf(kept), 3u);
    EXPECT_TRUE(annotations.cache(doomed).bookmarks.empty()) << "the engine's copy is gone too";
    EXPECT_EQ(annotations.cache(kept).bookmarks.size(), 2u);
    EXPECT_FALSE(positions.position(doomed));
    // A new store object on the same file has nothing in memory, so its answers show what was
    // really written to disk.
    ReadingPositionStore reread(positions.fileURL());
    EXPECT_FALSE(reread.position(doomed));
    EXPECT_TRUE(reread.position(kept));
    // Writing the other book's annotations afterwards must not bring the deleted book's files
    // back.
    annotations.writeWhole(kept);
    EXPECT_EQ(filesOf(doomed), 0u);
}

TEST_F(LibraryShelfTest, DeletionRemovesTheBookEverywhereOnlyWhenTheBackendDid) {
    const auto id = api.createBook("消す本", "h.pdf");
    auto store = makeStore(api);
    auto b = shelfBook(id, "消す本");
    // Stands beside the doomed book in the lists below, to show that a deletion takes out the
    // matching entries and leaves the rest.
    auto other = shelfBook("other");
    storeSourceFile(id, "%PDF-1.4 z");
    store->books = {other, b};
    store->navigationPath = {ReaderRoute{b, 3, std::nullopt, SearchScope::all}, ReaderRoute{other, 1, std::nullopt, SearchScope::all}};
    store->processingReviewBook = b;
    store->locallyAvailableBookIDs = {id, "other"};
    store->failedDownloadBookIDs = {id};
    store->collections = {LibraryCollection{"c1", "棚", {"x", id, "y"}, "", ""}, LibraryCollection{"c2", "別", {"z"}, "", ""}};
    // The flags are passed as pointers and copied into the callback. Capturing the parameters by
    // reference would leave it with dangling references, since the callback runs after this helper
    // has returned.
    auto remove = [&](bool* result, bool* done) {
        store->deleteBook(b, [=](bool deleted) {
            *result = deleted;
            *done = true;
        });
    };

    // A failed deletion keeps everything.
    backend().addFault({{"method", "DELETE"}, {"path", "/books/" + id}, {"status", 500}, {"body", "down"}});
    // Starts as true, so the false checked below must have come from the callback.
    bool result = true, done = false;
    remove(&result, &done);
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(store->books->size(), 2u);
    EXPECT_EQ(store->navigationPath->size(), 2u);
    EXPECT_TRUE(store->processingReviewBook.get());
    // The mark is lifted after a failure as well; if it stayed, the next attempt would be turned
    // away as already running.
    EXPECT_TRUE(store->deletingBookIDs->empty());
    EXPECT_TRUE(store->errorMessage.get());
    EXPECT_TRUE(fs::exists(sourceFile(id)));

    // A second deletion while the first runs returns false at once.
    auto hold = backend().hold({{"method", "DELETE"}, {"path", "/books/" + id}, {"count", 1}});
    done = false;
    remove(&result, &done);
    EXPECT_EQ(store->statusMessage.get(), "書籍と保存データを削除しています: 消す本");
    // The error of the failed attempt is cleared as soon as the new one starts, before any reply.
    EXPECT_FALSE(store->errorMessage.get());
    // Starts as true for the same reason as above. The callback is checked without running the
    // actor, so the refusal must come from within the call.
    bool second = true, secondDone = false;
    store->deleteBook(b, [&](bool deleted) {
        second = deleted;
        secondDone = true;
    });
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(second);
    ASSERT_TRUE(runUntilHeld(hold));
    backend().release(hold);
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(store->books.get(), std::vector<Book>{other});
    // The reader page of the deleted book leaves the navigation path, while the page of the other
    // book stays open.
    ASSERT_EQ(store->navigationPath->size(), 1u);
    EXPECT_EQ(store->navigationPath->front().book.id, "other");
    EXPECT_FALSE(store->processingReviewBook.get());
    EXPECT_EQ(store->locallyAvailableBookIDs.get(), std::set<std::string>{"other"});
    EXPECT_TRUE(store->failedDownloadBookIDs->empty());
    // The book is taken from the middle of the list and its neighbours keep their order; the
    // collection without it is unchanged.
    EXPECT_EQ(store->collections->at(0).bookIds, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(store->collections->at(1).bookIds, std::vector<std::string>{"z"});
    EXPECT_TRUE(store->deletingBookIDs->empty());
    EXPECT_EQ(store->statusMessage.get(), "削除完了: 消す本");
    EXPECT_FALSE(fs::exists(sourceFile(id)));
}

} // namespace
} // namespace tomelet
