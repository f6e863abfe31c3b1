// The processing queue's export, metadata and reprocess jobs on a manual main
// actor against the development backend, with the real export generator
// asking a scripted Ollama server: progress, uploads and the export cache,
// the end states and their texts, stops and interruptions, and the
// notifications the open windows get.
#include "library/library_store.h"

#include "analysis/bibliographic_metadata_analyzer.h"
#include "analysis/book_export_generator.h"
#include "analysis/book_export_prompt.h"
#include "dev_backend_fixture.h"
#include "fake_ollama.h"
#include "diagnostics/pipeline_stage.h"
#include "model/tomelet_error.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "platform/core/notification_center.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "japanese_text.h"
#include "run_until.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;
using State = ImportQueueItemState;
using JobKind = ProcessingQueueItemKind;
using nlohmann::json;

// A fragment with every marker of the pages the request's prompt names.
testing::FakeOllamaReply exportAnswer(const json& request) {
    // The page range and the format are both read from the second message of the request. Nothing
    // is kept between calls, so requests from several server threads can be answered in any order.
    const std::string prompt = request["messages"][1]["content"];
    // Compiled once: the fake answers on several server threads at once, and
    // compiling a pattern fills the locale's shared character tables.
    static const std::regex pagesLine("pages ([0-9]+)-([0-9]+)\\.\\n");
    std::smatch match;
    std::regex_search(prompt, match, pagesLine);
    // A prompt without this sentence is answered with HTML sections. If the wording of the
    // Markdown prompt changes, Markdown requests get HTML here and the export tests have to
    // follow.
    const bool markdown = prompt.find("Produce polished Markdown") != std::string::npos;
    std::string content;
    // Both ends are included, so "pages 5-8." gives the four pages 5, 6, 7 and 8. A prompt without
    // a page line leaves the match empty and std::stoll throws, so tests that send other prompts
    // set their own handler first.
    for (auto n = std::stoll(match[1]); n <= std::stoll(match[2]); ++n) {
        const auto page = std::to_string(n);
        content += markdown ? "<!-- tomelet-page=" + page + " -->\n\n頁" + page + "\n\n"
                            : "<section data-tomelet-page=\"" + page + "\"><p>頁" + page + "</p></section>\n";
    }
    // The model's text is itself a JSON object with one "content" key, so the fragment is escaped
    // by dump() rather than pasted into a string.
    return testing::FakeOllamaReply::answer(json{{"content", content}}.dump());
}

// Each test gets its own store files, settings, fake model and main actor. A test either calls a
// job method of the store directly or leaves the item to the queue worker. It then turns the
// manual actor until the job has ended and compares the queue entry, the activity log, the export
// cache and what the backend holds.
class QueueJobsTest : public testing::DevBackendTest {
protected:
    // The copies of the sources the backend client keeps go to one folder
    // for the suite: the process's source cache keeps the folder it first used.
    static void SetUpTestSuite() {
        DevBackendTest::SetUpTestSuite();
        // The folder has to exist before the variable, which takes its path. Both come before the
        // first client call of the suite, since the cache keeps the folder it sees first.
        dataFolder() = std::make_unique<testing::TemporaryDirectory>();
        dataVariable() = std::make_unique<testing::ScopedEnvironment>("XDG_DATA_HOME", dataFolder()->path().string());
    }
    static void TearDownTestSuite() {
        // The reverse of the set-up: the variable goes before the folder whose path it holds, and
        // the base class goes last.
        dataVariable().reset();
        dataFolder().reset();
        DevBackendTest::TearDownTestSuite();
    }
    // A function-local static, handed out by reference, lets SetUpTestSuite fill the pointer and
    // TearDownTestSuite empty it. Without that reset the folder would live until the process
    // exits.
    static std::unique_ptr<testing::TemporaryDirectory>& dataFolder() {
        static std::unique_ptr<testing::TemporaryDirectory> folder;
        return folder;
    }
    static std::unique_ptr<testing::ScopedEnvironment>& dataVariable() {
        static std::unique_ptr<testing::ScopedEnvironment> variable;
        return variable;
    }

    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    void SetUp() override {
        DevBackendTest::SetUp();
        // The shared main actor belongs to the whole process. The one found here, which may be
        // null, is kept and put back by TearDown; otherwise the process would go on pointing to
        // this fixture's actor after it is destroyed.
        previousActor = MainActor::sharedIfSet();
        MainActor::setShared(&actor);
        aiSettings->set(llm::settingsKeys::provider, "ollama");
        aiSettings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        aiSettings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
        // The default handler understands export prompts alone. Tests of the metadata job or of a
        // failing model replace it before they start the job.
        ollama.setChatHandler(exportAnswer);
    }

    void TearDown() override {
        // The store goes first, while its actor, client and caches still exist. Work it left on
        // the actor is then run before the shared actor is changed back, so nothing stays queued
        // on an actor that is about to be destroyed.
        store.reset();
        actor.runUntilIdle();
        MainActor::setShared(previousActor);
        DevBackendTest::TearDown();
    }

    // Builds a store on this fixture's files and on the given client. The store gets a raw pointer
    // to the repository, and each call replaces that repository, so an earlier store has to be
    // reset before the next call. The tests that loop do this at the end of each round, because in
    // "store = makeStore(api)" the right side runs first.
    std::unique_ptr<LibraryStore> makeStore(APIClient& client) {
        // The last argument runs the repository's work at once on the calling thread, so nothing
        // of it is left pending when a call returns. The caches are the fixture's own members,
        // which lets a test look into them directly after a job.
        repository = std::make_unique<TomeletContentRepository>(
            client,
            TomeletContentRepository::Stores{sources, documents, figureImages, searchable, readerContent, &exports},
            TomeletContentRepository::Account{[] { return std::string("http://backend.one"); },
                                              [] { return std::optional<std::string>("alice"); }},
            [](std::function<void()> work) { work(); });
        LibraryStore::Dependencies deps;
        deps.api = &client;
        deps.content = repository.get();
        deps.mainActor = &actor;
        deps.importQueueStore = &queueStore;
        deps.importFileStore = &fileStore;
        deps.importHandoffStore = &handoffStore;
        deps.launchArguments = &launch;
        deps.settings = settings;
        deps.activityLog = &activityLog;
        // The shared_ptr to the client is made from an empty owner, so it points to the client
        // without ever deleting it. The client must therefore outlive the ingestor. The
        // collaborators passed as null are not replaced by fakes; of the analyzers, the
        // bibliographic one is supplied.
        deps.makeIngestor = [this](APIClient& client, MainActor& mainActor) {
            return std::make_shared<PDFIngestor>(std::shared_ptr<IngestionAPI>(std::shared_ptr<void>(), &client),
                                                 nullptr, bibliography(), nullptr, nullptr,
                                                 LocalProcessingProfile(1, 0, {}), nullptr, nullptr, nullptr,
                                                 mainActor);
        };
        auto made = std::make_unique<LibraryStore>(std::move(deps));
        // Set after construction, so the export job uses the real generator with the fixture's
        // model settings. With these arguments the first test expects two chunks for a book of 13
        // pages.
        made->exportGenerator = std::make_shared<analysis::CodexBookExportGenerator>(12, 4, modelContext());
        return made;
    }

    // The context holds the same Settings object that SetUp filled, not a copy. The empty
    // environment and the fresh in-memory key ring keep variables and keys of the machine running
    // the tests out of the model selection.
    llm::ProviderSelectionContext modelContext() {
        llm::ProviderSelectionContext context;
        context.settings = llm::AISettingsSources{Environment::empty(), aiSettings};
        context.keyRing = std::make_shared<llm::MemoryKeyRing>();
        return context;
    }

    std::shared_ptr<analysis::BookBibliographicMetadataAnalyzer> bibliography() {
        return std::make_shared<analysis::BookBibliographicMetadataAnalyzer>(modelContext(), Environment::empty(),
                                                                             std::vector<Duration>{});
    }

    // A book titled "kawa_scan" with a one-page source and that page stored.
    Book scannedBook() {
        // The book is created first because its id goes into both uploads, the page record and the
        // path of the page image. No document is stored for it, and the reprocessing test depends
        // on that.
        const auto id = api.createBook("kawa_scan", "kawa_scan.pdf");
        api.uploadSource(id, file("source.pdf", testing::tinyPdf({{"0 0 595 842", {}, 0, "0 0 0 rg 50 50 200 100 re f"}})),
                         "kawa_scan.pdf");
        ReaderPage page;
        page.id = 1;
        page.bookId = id;
        page.pageNumber = 1;
        page.width = 60;
        page.height = 80;
        page.imageObject = "books/" + id + "/pages/1.webp";
        page.text = "奥付 見本書房 発行";
        PageAnalysis analysis;
        analysis.ocrEngine = "tesseract";
        analysis.embeddingModel = "hash-ngram";
        analysis.embeddingDimension = 4;
        // The size given with the image repeats the width and height of the page record, 60 by 80.
        // The image itself is a few placeholder bytes, so nothing that decodes page images can use
        // this book.
        api.uploadPages(id, {{1, 60, 80, file("page-1.webp", "RIFF 1")}}, {page}, analysis);
        // Fetched again after the uploads, so the caller gets the book as the service now holds it
        // and not as it was when created.
        return api.fetchBook(id);
    }

    // An item that already counts as processing, because the tests call the job method themselves
    // instead of waiting for the worker to pick it up. Passing no book id gives the job that can't
    // find its book.
    ImportQueueItem pipelineItem(JobKind kind, const std::optional<std::string>& bookId) {
        ImportQueueItem i;
        i.id = makeUUID();
        i.kind = kind;
        i.state = State::processing;
        i.bookId = bookId;
        i.filename = "kawa_scan";
        return i;
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned. A second call with the same name overwrites the file, which
        // is why newBook can be called again within a test once its upload has returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A book on the backend whose stored document has `pageCount` pages.
    Book newBook(int pageCount, const std::string& title = "川のある風景") {
        const auto id = api.createBook(title, "kawa.pdf");
        json pages = json::object();
        // The keys are the page numbers as text, counted from 1: newBook(2) stores "1" with
        // page_no 1 and "2" with page_no 2. The other parts of the bundle are empty objects, since
        // the tests need no more than the pages.
        for (int n = 1; n <= pageCount; ++n) pages[std::to_string(n)] = json{{"page_no", n}};
        LocalDoclingBundle b;
        b.baseDocumentURL = file("base.json", "{}");
        b.enrichmentURL = file("enrichment.json", "{}");
        b.documentURL = file("document.json", json{{"schema_name", "DoclingDocument"}, {"pages", pages}}.dump());
        b.analyticsRootURL = file("root.json", "{}");
        b.analyticsPagesURL = file("pages.json", "{}");
        b.pipeline = "{}";
        b.schemaName = "DoclingDocument";
        b.schemaVersion = "1.7.0";
        api.uploadDoclingBundle(id, b, std::nullopt);
        return api.fetchBook(id);
    }

    ImportQueueItem exportItem(const std::optional<std::string>& bookId, std::vector<BookExportFormat> formats) {
        ImportQueueItem i;
        i.id = makeUUID();
        i.kind = JobKind::generateBookExports;
        i.state = State::processing;
        i.bookId = bookId;
        // The same text as newBook's default title. A test that has to tell the item's name from
        // the book's title gives the book another title.
        i.filename = "川のある風景";
        i.message = "書き出しデータの生成を準備中";
        i.exportFormats = std::move(formats);
        return i;
    }

    // Puts the item into the queue and watches every state of it.
    void enqueue(const ImportQueueItem& item) {
        // Replaces the whole queue, so an item from an earlier call is gone. The watch is
        // connected after that, so the item's starting state is not recorded, but each later
        // change adds its progress and message. The list isn't cleared between calls, and a change
        // that removes the item adds nothing.
        store->importQueue = {item};
        watched = store->importQueue.changed.connect([this, id = item.id] {
            for (const auto& entry : store->importQueue.get())
                if (entry.id == id) seen.emplace_back(entry.progress, entry.message);
        });
    }

    // Returns a copy, so a test has to ask again to see a later state. An empty result means the
    // item has left the queue, which is how a job stopped by the user ends.
    std::optional<ImportQueueItem> entry(const std::string& id) {
        for (const auto& e : store->importQueue.get())
            if (e.id == id) return e;
        return std::nullopt;
    }

    // Starts a job and turns the actor until the job calls its Done callback; the job needs those
    // turns to go on. A failed ASSERT leaves this helper but not the calling test, which goes on
    // to its own checks.
    void run(const std::function<void(LibraryStore::Done)>& job) {
        bool done = false;
        job([&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }

    // The names come in the order of the log. Tests that compare the whole list therefore notice
    // an extra event as well as a missing one or a wrong order.
    std::vector<std::string> events(const std::string& jobId) {
        TomeletLogQuery query;
        query.jobId = jobId;
        std::vector<std::string> names;
        for (const auto& e : activityLog.entries(query)) names.push_back(e.event);
        return names;
    }

    // For jobs that log a varying number of progress events, where the whole list can't be written
    // down.
    bool hasEvent(const std::string& jobId, const std::string& event) {
        const auto names = events(jobId);
        return std::find(names.begin(), names.end(), event) != names.end();
    }

    // Lists the export jobs' work folders still on disk; tests expect none after success, failure
    // and a stop. TMPDIR has to be set, since a null from getenv can't become a path. Searching
    // backwards from position 0 matches the prefix at the start of the name and nowhere else.
    std::vector<std::string> workFolders() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(fs::path(std::getenv("TMPDIR"))))
            if (e.path().filename().string().rfind("tomelet-export-", 0) == 0) names.push_back(e.path().string());
        return names;
    }

    // Members are destroyed in reverse order, so what the store points to is declared above it.
    // The two folders come first, because the caches, queue files and settings below are built on
    // their paths.
    testing::TemporaryDirectory folder;
    testing::TemporaryDirectory stores;
    ManualMainActor actor;
    MainActor* previousActor = nullptr;
    SourcePDFCache sources{stores / "SourcePDF"};
    DoclingDocumentCache documents{stores / "DoclingDocument"};
    FigureImageCache figureImages{stores / "FigureImages"};
    SearchablePDFCache searchable{stores / "SearchablePDF"};
    ReaderContentCache readerContent{stores / "ReaderContent"};
    BookExportCache exports{stores / "BookExports"};
    TomeletImportQueueStore queueStore{{stores / "ImportQueue" / "state.json"}};
    TomeletImportFileStore fileStore{stores / "ImportSources"};
    TomeletImportHandoffStore handoffStore{stores / "ImportInbox"};
    LaunchImportArguments launch{{"tomelet"}, "run-1"};
    TomeletActivityLog activityLog{stores / "activity.jsonl"};
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(stores / "settings.json");
    std::shared_ptr<Settings> aiSettings = std::make_shared<Settings>(stores / "ai-settings.json");
    testing::FakeOllama ollama;
    std::unique_ptr<TomeletContentRepository> repository;
    // This runs when the fixture object is built, after SetUpTestSuite but before SetUp, so
    // backend() has to be usable by then.
    APIClient api = clientAt(backend().baseURL());
    std::unique_ptr<LibraryStore> store;
    // Progress and message of the watched item, one pair for each change of the queue in which the
    // item is present. The callback connected in enqueue writes here, so the list has to outlive
    // the store's changes.
    std::vector<std::pair<double, std::string>> seen;
    Connection watched;
};

TEST_F(QueueJobsTest, BothExportsAreGeneratedUploadedCachedAndAnnounced) {
    store = makeStore(api);
    // The title differs from the item's file name, so the status line checked below shows that the
    // job names the book and not the item.
    const auto book = newBook(13, "A/B");
    store->books = {book};
    // Markdown is asked for first, yet the saving steps and the log below are expected to put HTML
    // first. The order of the files thus doesn't come from the request.
    const auto item = exportItem(book.id, {BookExportFormat::markdown, BookExportFormat::html});
    enqueue(item);
    std::vector<std::string> announced;
    // The payload is the book's id as a std::string; any_cast throws if the sender ever changes
    // the type. The subscription is kept in a local variable so that it lasts until the end of the
    // test.
    auto subscription = NotificationCenter::shared().subscribe(
        kBookExportsDidChangeNotification,
        [&](const NotificationCenter::Payload& p) { announced.push_back(std::any_cast<std::string>(p)); });

    run([&](LibraryStore::Done done) { store->runBookExportJob(item, {}, done); });
    // Done can be called while other work is still waiting on the actor. That work runs here, so
    // the checks see the final state.
    actor.runUntilIdle();

    const auto end = entry(item.id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, State::completed);
    EXPECT_EQ(end->progress, 1.0);
    EXPECT_EQ(end->message, "書き出しデータの生成完了");
    EXPECT_EQ(store->statusMessage.get(), "書き出しデータを生成しました: A/B");
    EXPECT_EQ(announced, std::vector<std::string>{book.id});

    // Generation within 0.82, then one saving step per file: HTML first.
    const auto saving = [&](double progress, const std::string& message) {
        // Looks for an exact pair of progress and message among the recorded states. The doubles
        // are compared without tolerance, so the expected value has to be computed just as the job
        // computes it.
        return std::find(seen.begin(), seen.end(), std::pair{progress, message}) != seen.end();
    };
    EXPECT_TRUE(saving(0, "書き出しデータを準備中"));
    EXPECT_TRUE(saving(0.82, "書き出しデータを生成しました"));
    EXPECT_TRUE(saving(0.82, "HTMLを保存しています"));
    // The second of two files: 0.82 + 0.18 × 1/2 is 0.91. It is written as a sum because the
    // literal 0.91 could differ in the last bit and the exact comparison would then fail.
    EXPECT_TRUE(saving(0.82 + 0.18 / 2, "Markdownを保存しています"));
    for (const auto& [progress, message] : seen) EXPECT_LE(progress, 1.0) << message;

    // Both files are on the backend and in the cache with the backend's manifests.
    for (const auto format : {BookExportFormat::html, BookExportFormat::markdown}) {
        const auto manifest = api.fetchExportManifest(book.id, format);
        // The lookup takes the backend's manifest, so a hit means that the cached file belongs to
        // the version the backend now describes, not just that some file is there.
        const auto cached = exports.cachedExport(book.id, manifest);
        ASSERT_TRUE(cached) << label(format);
        const auto record = json::parse(manifest.pipeline.toJSON().dump());
        // Two chunks mean that the file was put together from more than one model answer, so the
        // test also covers joining them.
        EXPECT_EQ(record["chunkCount"], 2);
        EXPECT_EQ(record["format"], analysis::book_export::rawValue(format));
    }
    const auto markdown = exports.cachedExport(book.id, api.fetchExportManifest(book.id, BookExportFormat::markdown));
    // The title line comes from the book and the page marker from the fake's answer. The search at
    // position 0 checks that the file starts with them.
    EXPECT_EQ(markdown->data.rfind("# A/B\n\n\n\n<!-- tomelet-page=1 -->", 0), 0u);

    EXPECT_EQ(events(item.id), (std::vector<std::string>{"exports.started", "exports.completed"}));
    TomeletLogQuery query;
    query.jobId = item.id;
    EXPECT_EQ(activityLog.entries(query).front().metadata.at("formats"), "html,markdown");
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(QueueJobsTest, TheQueueWorkerRunsAnExportRequestThroughTheDefaultRunner) {
    store = makeStore(api);
    const auto book = newBook(2);
    store->books = {book};
    // No job method is called here: queueing the request is enough, and the store's own worker has
    // to start and finish the item.
    store->queueBookExports(book, {BookExportFormat::markdown});
    const auto finished = [&] {
        const auto& queue = store->importQueue.get();
        return !queue.empty() && queue.front().state == State::completed;
    };
    ASSERT_TRUE(runUntil(actor, finished)) << store->statusMessage.get();
    EXPECT_EQ(store->importQueue->front().kind, JobKind::generateBookExports);
    EXPECT_TRUE(exports.cachedExport(book.id, api.fetchExportManifest(book.id, BookExportFormat::markdown)));
    // HTML was not asked for, so the backend has no manifest for it and the fetch throws.
    EXPECT_THROW(api.fetchExportManifest(book.id, BookExportFormat::html), TomeletError);
}

TEST_F(QueueJobsTest, AnExportJobWithoutABookOrWithAFailingModelFails) {
    store = makeStore(api);
    // No book: nothing is started.
    const auto orphan = exportItem(std::nullopt, {BookExportFormat::markdown});
    enqueue(orphan);
    run([&](LibraryStore::Done done) { store->runBookExportJob(orphan, {}, done); });
    EXPECT_EQ(entry(orphan.id)->state, State::failed);
    EXPECT_EQ(entry(orphan.id)->message, "対象の本を確認できませんでした");
    // The job gives up before it logs its start, so a job without a book leaves no trace in the
    // log.
    EXPECT_TRUE(events(orphan.id).empty());

    // A book the service doesn't know either.
    const auto unknown = exportItem("no-such-book", {BookExportFormat::markdown});
    enqueue(unknown);
    run([&](LibraryStore::Done done) { store->runBookExportJob(unknown, {}, done); });
    EXPECT_EQ(entry(unknown.id)->message, "対象の本を確認できませんでした");
    EXPECT_TRUE(events(unknown.id).empty());

    // The model fails: the item fails with its text, nothing is left behind.
    ollama.setChatHandler([](const json&) { return testing::FakeOllamaReply::failure(500, "model crashed"); });
    // This book is not put into store->books, so the job has to find it through the service. The
    // exports.started event expected below shows that it did, and that the failure came later,
    // from the model.
    const auto book = newBook(1);
    const auto failing = exportItem(book.id, {BookExportFormat::markdown});
    enqueue(failing);
    run([&](LibraryStore::Done done) { store->runBookExportJob(failing, {}, done); });
    EXPECT_EQ(entry(failing.id)->state, State::failed);
    EXPECT_FALSE(entry(failing.id)->message.empty());
    EXPECT_EQ(store->statusMessage.get(), "書き出しデータの生成に失敗: 川のある風景");
    EXPECT_EQ(events(failing.id), (std::vector<std::string>{"exports.started", "exports.failed"}));
    EXPECT_TRUE(workFolders().empty());
    EXPECT_THROW(api.fetchExportManifest(book.id, BookExportFormat::markdown), TomeletError);
}

TEST_F(QueueJobsTest, UnderEnglishTheJobsShowNoJapanese) {
    setStringTableDirectory(dataDirectory() / "strings");
    // The language holds for the whole process. The local object below sets Japanese again even
    // when an ASSERT leaves the test early; later tests compare Japanese texts and would fail
    // without it.
    setInterfaceLanguage(InterfaceLanguage::english);
    struct Japanese {
        ~Japanese() { setInterfaceLanguage(InterfaceLanguage::japanese); }
    } restoreLanguage;
    store = makeStore(api);
    std::vector<std::string> shown;
    // The test's own items come in with a Japanese line and name; the jobs
    // set their own line.
    auto shownFromStart = [](ImportQueueItem item) {
        item.message.clear();
        item.filename = "book";
        return item;
    };
    // This watch sees the test's own assignments in enqueue too, so the items must not bring
    // Japanese text with them.
    auto queueWatch = store->importQueue.changed.connect([&] {
        for (const auto& i : store->importQueue.get()) shown.push_back(i.message);
    });
    auto statusWatch = store->statusMessage.changed.connect([&] { shown.push_back(store->statusMessage.get()); });

    // An export that completes, one whose model fails, one without a book.
    const auto book = newBook(2, "Done book");
    store->books = {book};
    const auto done = shownFromStart(exportItem(book.id, {BookExportFormat::markdown}));
    enqueue(done);
    run([&](LibraryStore::Done finished) { store->runBookExportJob(done, {}, finished); });
    EXPECT_EQ(entry(done.id)->state, State::completed);
    ollama.setChatHandler([](const json&) { return testing::FakeOllamaReply::failure(500, "model crashed"); });
    const auto failing = shownFromStart(exportItem(newBook(1, "Failing book").id, {BookExportFormat::markdown}));
    enqueue(failing);
    run([&](LibraryStore::Done finished) { store->runBookExportJob(failing, {}, finished); });
    EXPECT_EQ(entry(failing.id)->state, State::failed);
    const auto orphan = shownFromStart(exportItem(std::nullopt, {BookExportFormat::markdown}));
    enqueue(orphan);
    run([&](LibraryStore::Done finished) { store->runBookExportJob(orphan, {}, finished); });
    // The metadata and reprocessing jobs without a book.
    for (const auto kind : {JobKind::regenerateBibliographicMetadata, JobKind::reprocessBook}) {
        const auto item = pipelineItem(kind, std::nullopt);
        enqueue(item);
        run([&](LibraryStore::Done finished) {
            if (kind == JobKind::reprocessBook)
                store->runReprocessJob(item, {}, finished);
            else
                store->runBibliographicMetadataJob(item, {}, finished);
        });
        EXPECT_EQ(entry(item.id)->state, State::failed);
    }
    actor.runUntilIdle();

    // The book's own title is English here.
    const auto japanese = [](const std::string& text) { return testing::holdsJapanese(text); };
    // Without this check the loops below would pass on an empty list and prove nothing.
    ASSERT_FALSE(shown.empty());
    for (const auto& text : shown) EXPECT_FALSE(japanese(text)) << text;
    for (const auto& text : seen) EXPECT_FALSE(japanese(text.second)) << text.second;
}

TEST_F(QueueJobsTest, AStopBetweenTwoUploadsKeepsTheFirstFile) {
    // The same stop is tried twice: once asked for by the user, which removes the item, and once
    // as a plain interruption, which puts it back in the queue.
    for (const bool userAsked : {true, false}) {
        store = makeStore(api);
        const auto book = newBook(1);
        store->books = {book};
        const auto item = exportItem(book.id, {BookExportFormat::markdown, BookExportFormat::html});
        enqueue(item);
        // HTML is uploaded first, so once the Markdown upload is held the first file is complete
        // and the second is not. The hold must be set before the job starts, or the request could
        // slip past.
        const auto hold = backend().hold(
            {{"method", "POST"}, {"path", "/books/" + book.id + "/exports/markdown/uploads"}, {"count", 1}});
        std::stop_source stop;
        bool done = false;
        store->runBookExportJob(item, stop.get_token(), [&] { done = true; });
        std::atomic<bool> held{false};
        // Waiting for the held request blocks, so it gets its own thread while this one keeps
        // turning the actor. Waiting here instead could stop the job from ever reaching the
        // upload. The flag is atomic because it is set on one thread and read on the other.
        auto waiter = spawnThread([&] { held = backend().waitUntilHeld(hold); });
        ASSERT_TRUE(runUntil(actor, [&] { return held.load(); }));
        waiter.join();
        // The id has to be in the set before the stop is requested. The job tells a user's stop
        // from an interruption by this entry, and without it would queue the item again.
        if (userAsked) store->cancelRequestedImportIDs.insert(item.id);
        // The stop comes before the release, so it is already in force when the held upload gets
        // its answer.
        stop.request_stop();
        backend().release(hold);
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));

        if (userAsked) {
            EXPECT_FALSE(entry(item.id));
            EXPECT_EQ(store->statusMessage.get(), "書き出しデータの生成を中止しました: 川のある風景");
        } else {
            ASSERT_TRUE(entry(item.id));
            EXPECT_EQ(entry(item.id)->state, State::queued);
            EXPECT_EQ(entry(item.id)->message, "書き出しデータ生成の待機中");
        }
        EXPECT_FALSE(store->cancelRequestedImportIDs.contains(item.id));
        const auto html = api.fetchExportManifest(book.id, BookExportFormat::html);
        EXPECT_TRUE(exports.cachedExport(book.id, html)) << userAsked;
        // A stopped export logs neither a completion nor a failure, whoever stopped it.
        EXPECT_EQ(events(item.id), std::vector<std::string>{"exports.started"});
        EXPECT_TRUE(workFolders().empty());
        // The next round's makeStore replaces the repository this store points to, so the store
        // has to go first.
        store.reset();
    }
}

TEST_F(QueueJobsTest, AFormatAddedWhileTheJobRunsIsGeneratedBeforeItCompletes) {
    store = makeStore(api);
    const auto book = newBook(1);
    store->books = {book};
    const auto item = exportItem(book.id, {BookExportFormat::html});
    enqueue(item);
    // The HTML upload waits until the queue has merged a Markdown request in.
    const auto hold =
        backend().hold({{"method", "POST"}, {"path", "/books/" + book.id + "/exports/html/uploads"}, {"count", 1}});
    bool done = false;
    store->runBookExportJob(item, {}, [&] { done = true; });
    std::atomic<bool> held{false};
    auto waiter = spawnThread([&] { held = backend().waitUntilHeld(hold); });
    ASSERT_TRUE(runUntil(actor, [&] { return held.load(); }));
    waiter.join();
    // The running job was given a copy of the item that names HTML alone. The Markdown request
    // exists just in the queue's entry, so the job has to read the entry again before it
    // completes. The queue is copied, changed and assigned as a whole, which also tells its
    // watchers.
    auto queue = store->importQueue.get();
    queue.front().exportFormats = {BookExportFormat::html, BookExportFormat::markdown};
    store->importQueue = queue;
    backend().release(hold);
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));

    EXPECT_EQ(entry(item.id)->state, State::completed);
    for (const auto format : {BookExportFormat::html, BookExportFormat::markdown})
        EXPECT_TRUE(exports.cachedExport(book.id, api.fetchExportManifest(book.id, format))) << label(format);
    EXPECT_TRUE(workFolders().empty());
}

// A model answer for the metadata job with a title of the test's choice. Fields without a value
// are sent as null rather than left out; the tests look at the title alone.
json bibliographicAnswer(const std::string& title) {
    return {{"title", title},           {"authors", {"青木 みどり"}}, {"language", "ja"},
            {"publisher", "見本書房"},   {"publishedDate", nullptr},  {"isbn", nullptr},
            {"description", nullptr},   {"subjects", json::array()}, {"confidence", 0.8},
            {"evidence", json::array()}};
}

TEST_F(QueueJobsTest, TheMetadataJobShowsTheUpdatedTitleAndAnnouncesTheBook) {
    store = makeStore(api);
    const auto book = scannedBook();
    // Needed before the job starts: the default handler looks for a page range, which this answer
    // doesn't depend on.
    ollama.setChatHandler(
        [](const json&) { return testing::FakeOllamaReply::answer(bibliographicAnswer("川のある風景").dump()); });
    const auto item = pipelineItem(JobKind::regenerateBibliographicMetadata, book.id);
    enqueue(item);
    std::vector<Book> announced;
    auto subscription = NotificationCenter::shared().subscribe(
        kBibliographicMetadataDidChangeNotification,
        [&](const NotificationCenter::Payload& p) { announced.push_back(std::any_cast<Book>(p)); });

    run([&](LibraryStore::Done done) { store->runBibliographicMetadataJob(item, {}, done); });
    actor.runUntilIdle();

    EXPECT_EQ(entry(item.id)->state, State::completed);
    EXPECT_EQ(entry(item.id)->progress, 1.0);
    EXPECT_EQ(entry(item.id)->message, "書誌情報の生成完了");
    // The title the service now holds, not the item's name.
    EXPECT_EQ(store->statusMessage.get(), "書誌情報を生成しました: 川のある風景");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].id, book.id);
    EXPECT_EQ(announced[0].title, "川のある風景");
    // The shelf was reloaded before the job ended.
    const auto shelved = std::find_if(store->books->begin(), store->books->end(),
                                      [&](const Book& b) { return b.id == book.id; });
    // Stops the test before the iterator is used, since the end iterator can't be dereferenced.
    ASSERT_NE(shelved, store->books->end());
    EXPECT_EQ(shelved->title, "川のある風景");
    const auto names = events(item.id);
    // The number of progress events in between is not fixed, so the first and the last event are
    // checked by position and progress just by its presence.
    EXPECT_EQ(names.front(), "bibliographic-metadata.started");
    EXPECT_TRUE(hasEvent(item.id, "bibliographic-metadata.progress"));
    EXPECT_EQ(names.back(), "bibliographic-metadata.completed");
    // Every progress report was a fraction of the pipeline's counts.
    for (const auto& [progress, message] : seen) EXPECT_LE(progress, 1.0) << message;
}

TEST_F(QueueJobsTest, AStopWhileThePipelineRunsShowsNothingOfItsResult) {
    for (const bool userAsked : {true, false}) {
        store = makeStore(api);
        const auto book = scannedBook();
        // The shelf starts empty although the service has the book. A reload would put the book on
        // it, so a shelf still empty at the end shows that none took place.
        store->books = std::vector<Book>{};
        ollama.setChatHandler(
            [](const json&) { return testing::FakeOllamaReply::answer(bibliographicAnswer("川のある風景").dump()); });
        const auto item = pipelineItem(JobKind::regenerateBibliographicMetadata, book.id);
        enqueue(item);
        std::vector<Book> announced;
        auto subscription = NotificationCenter::shared().subscribe(
            kBibliographicMetadataDidChangeNotification,
            [&](const NotificationCenter::Payload& p) { announced.push_back(std::any_cast<Book>(p)); });
        // The update reaches the service; the stop comes while it answers.
        const auto hold = backend().hold({{"method", "PATCH"}, {"path", "/books/" + book.id}, {"count", 1}});
        std::stop_source stop;
        bool done = false;
        store->runBibliographicMetadataJob(item, stop.get_token(), [&] { done = true; });
        std::atomic<bool> held{false};
        auto waiter = spawnThread([&] { held = backend().waitUntilHeld(hold); });
        ASSERT_TRUE(runUntil(actor, [&] { return held.load(); }));
        waiter.join();
        if (userAsked) store->cancelRequestedImportIDs.insert(item.id);
        stop.request_stop();
        backend().release(hold);
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
        actor.runUntilIdle();

        if (userAsked) {
            EXPECT_FALSE(entry(item.id));
            // The line shows the old name, although the model had already proposed a new title and
            // the update had been sent.
            EXPECT_EQ(store->statusMessage.get(), "書誌情報の生成を中止しました: kawa_scan");
            // Unlike the export job, this one logs a cancellation, but just for a stop the user
            // asked for. An interrupted job will run again, so it isn't logged as cancelled.
            EXPECT_TRUE(hasEvent(item.id, "bibliographic-metadata.cancelled"));
        } else {
            EXPECT_EQ(entry(item.id)->state, State::queued);
            EXPECT_EQ(entry(item.id)->message, "書誌情報生成の待機中");
            EXPECT_FALSE(hasEvent(item.id, "bibliographic-metadata.cancelled"));
        }
        EXPECT_TRUE(announced.empty());
        EXPECT_TRUE(store->books->empty());  // not reloaded
        EXPECT_FALSE(hasEvent(item.id, "bibliographic-metadata.completed"));
        store.reset();
    }
}

TEST_F(QueueJobsTest, JobsWithoutABookFailWithTheirOwnText) {
    store = makeStore(api);
    // The two kinds fail for the same reason with different texts, so each is checked against its
    // own.
    const std::vector<std::pair<JobKind, std::string>> cases{
        {JobKind::regenerateBibliographicMetadata, "対象の本を確認できませんでした"},
        {JobKind::reprocessBook, "再解析する本を確認できませんでした"},
    };
    for (const auto& [kind, text] : cases) {
        const auto item = pipelineItem(kind, std::nullopt);
        enqueue(item);
        run([&](LibraryStore::Done done) {
            if (kind == JobKind::reprocessBook)
                store->runReprocessJob(item, {}, done);
            else
                store->runBibliographicMetadataJob(item, {}, done);
        });
        EXPECT_EQ(entry(item.id)->state, State::failed);
        EXPECT_EQ(entry(item.id)->message, text);
        EXPECT_TRUE(events(item.id).empty());
    }
}

TEST_F(QueueJobsTest, AReprocessingWithAnIssueNeedsReviewEvenWhenItsDocumentCantBeRefreshed) {
    // A model that can't be reached is one issue at the first stage; the book
    // has no stored document, so the refresh after the outcome fails too.
    testing::ScopedEnvironment provider("TOMELET_LLM_PROVIDER", "ollama");
    // The ingestor gets the fixture's settings just through its bibliographic analyzer. These
    // process variables steer the rest, so the connection fails although the fake server is
    // running.
    testing::ScopedEnvironment unreachable("TOMELET_OLLAMA_BASE_URL", "http://127.0.0.1:9");
    store = makeStore(api);
    const auto book = scannedBook();
    store->books = {book};
    const auto item = pipelineItem(JobKind::reprocessBook, book.id);
    enqueue(item);
    // The exports it queues stay queued.
    store->isImportQueuePaused = true;
    std::vector<std::string> statuses;
    // All status lines are kept because a later one can replace the line about the review before
    // the job ends.
    auto statusWatch = store->statusMessage.changed.connect([&] { statuses.push_back(store->statusMessage.get()); });

    run([&](LibraryStore::Done done) { store->runReprocessJob(item, {}, done); });

    const auto end = entry(item.id);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->state, State::needsReview);
    EXPECT_EQ(end->progress, 1.0);
    // The provider that could not be reached is named, not the PDF blamed.
    const auto ollamaName = llm::displayName(llm::BookAnalysisProvider::ollama);
    EXPECT_EQ(end->message,
              "AIの接続確認: " + ollamaName + "に接続できませんでした。起動しているかと、設定の接続先を確認してください。");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "処理結果を確認: kawa_scan"), statuses.end());
    ASSERT_TRUE(store->processingReviewBook.get());
    EXPECT_EQ(store->processingReviewBook.get()->id, book.id);
    // The failed refresh is logged but doesn't turn the result into a failure: the item still ends
    // in review, with its progress at 1.
    EXPECT_TRUE(hasEvent(item.id, "reprocess.document-refresh-failed"));
    EXPECT_FALSE(hasEvent(item.id, "reprocess.failed"));
    TomeletLogQuery query;
    query.jobId = item.id;
    const auto entries = activityLog.entries(query);
    EXPECT_EQ(entries.back().event, "reprocess.needs-review");
    // The count is stored as text. It covers the pipeline's own issue and not the document refresh
    // that failed afterwards.
    EXPECT_EQ(entries.back().metadata.at("issues"), "1");

    // Both exports are queued, issues or not.
    const auto& queue = store->importQueue.get();
    const auto exportJob = std::find_if(queue.begin(), queue.end(), [&](const ImportQueueItem& i) {
        return i.kind == JobKind::generateBookExports && i.bookId == book.id;
    });
    ASSERT_NE(exportJob, queue.end());
    EXPECT_EQ(exportJob->state, State::queued);
    ASSERT_TRUE(exportJob->exportFormats);
    // Compared as sets, so the order in which the two formats were queued doesn't matter.
    EXPECT_EQ(std::set<BookExportFormat>(exportJob->exportFormats->begin(), exportJob->exportFormats->end()),
              (std::set<BookExportFormat>{BookExportFormat::html, BookExportFormat::markdown}));
}

// Both methods are static and work on a plain queue item, so this test needs no fixture, backend
// or actor.
TEST(QueueJobEndsTest, AReprocessingEndsFromItsOutcome) {
    ProcessingIssue layout;
    layout.stage = "page-layout";
    ProcessingIssue figures;
    figures.stage = "figures";
    ProcessingOutcome withIssues;
    // Two issues, of which the first gives the message. The layout issue is listed first, so its
    // stage is the one expected below.
    withIssues.issues = {layout, figures};
    ImportQueueItem entry;
    LibraryStore::finishReprocessedQueueItem(entry, withIssues);
    EXPECT_EQ(entry.state, State::needsReview);
    EXPECT_EQ(entry.progress, 1.0);
    EXPECT_EQ(entry.message, pipelineStageLabel("page-layout") + ": " + pipelineStageReviewMessage("page-layout"));
    // An issue that says what went wrong is said in its own words, not as
    // the stage's general "try again".
    ProcessingIssue page;
    page.stage = "page-processing";
    page.message = "1ページ目の画像が描ける大きさを超えているため、このページを読み込めませんでした。";
    withIssues.issues = {page, layout};
    LibraryStore::finishReprocessedQueueItem(entry, withIssues);
    EXPECT_EQ(entry.message, pipelineStageLabel("page-processing") + ": " + page.message);
    // The same entry is used again on purpose of the check: it still holds the review state and
    // message, and an outcome without issues has to overwrite both.
    LibraryStore::finishReprocessedQueueItem(entry, ProcessingOutcome{});
    EXPECT_EQ(entry.state, State::completed);
    EXPECT_EQ(entry.message, "再解析完了");

    // Saving steps: 0.82 for one file; 0.82 then 0.91 for two.
    std::vector<BookExportArtifact> one(1), two(2);
    two[1].format = BookExportFormat::markdown;
    // The values fit 0.82 + 0.18 × index / count: 0 of 1 gives 0.82, and 1 of 2 gives 0.91. The
    // index stays below the count, so saving alone doesn't bring the progress to 1.
    LibraryStore::markExportSaving(entry, 0, one, BookExportFormat::html);
    EXPECT_DOUBLE_EQ(entry.progress, 0.82);
    EXPECT_EQ(entry.message, "HTMLを保存しています");
    LibraryStore::markExportSaving(entry, 1, two, BookExportFormat::markdown);
    EXPECT_DOUBLE_EQ(entry.progress, 0.91);
    EXPECT_EQ(entry.message, "Markdownを保存しています");
}

} // namespace
} // namespace tomelet
