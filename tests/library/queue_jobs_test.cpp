// The processing queue's export, metadata and reprocess jobs on a manual main
// actor against the development backend, with the real export generator
// asking a scripted Ollama server: progress, uploads and the export cache,
// the end states and their texts, stops and interruptions, and the
// notifications the open windows get.
#include "library/library_store.h"

#include "analysis/book_export_generator.h"
#include "analysis/book_export_prompt.h"
#include "dev_backend_fixture.h"
#include "fake_ollama.h"
#include "model/tomelet_error.h"
#include "platform/core/notification_center.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;
using State = ImportQueueItemState;
using Kind = ProcessingQueueItemKind;
using nlohmann::json;

// A fragment with every marker of the pages the request's prompt names.
testing::FakeOllamaReply exportAnswer(const json& request) {
    const std::string prompt = request["messages"][1]["content"];
    std::smatch match;
    std::regex_search(prompt, match, std::regex("pages ([0-9]+)-([0-9]+)\\.\\n"));
    const bool markdown = prompt.find("Produce polished Markdown") != std::string::npos;
    std::string content;
    for (auto n = std::stoll(match[1]); n <= std::stoll(match[2]); ++n) {
        const auto page = std::to_string(n);
        content += markdown ? "<!-- tomelet-page=" + page + " -->\n\n頁" + page + "\n\n"
                            : "<section data-tomelet-page=\"" + page + "\"><p>頁" + page + "</p></section>\n";
    }
    return testing::FakeOllamaReply::answer(json{{"content", content}}.dump());
}

class QueueJobsTest : public testing::DevBackendTest {
protected:
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    void SetUp() override {
        DevBackendTest::SetUp();
        previousActor = MainActor::sharedIfSet();
        MainActor::setShared(&actor);
        aiSettings->set(llm::settingsKeys::provider, "ollama");
        aiSettings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        aiSettings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
        ollama.setChatHandler(exportAnswer);
    }

    void TearDown() override {
        store.reset();
        actor.runUntilIdle();
        MainActor::setShared(previousActor);
        DevBackendTest::TearDown();
    }

    std::unique_ptr<LibraryStore> makeStore(APIClient& client) {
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
        auto made = std::make_unique<LibraryStore>(std::move(deps));
        llm::ProviderSelectionContext context;
        context.settings = llm::AISettingsSources{Environment::empty(), aiSettings};
        context.keyRing = std::make_shared<llm::MemoryKeyRing>();
        made->exportGenerator = std::make_shared<analysis::CodexBookExportGenerator>(12, 4, context);
        return made;
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A book on the backend whose stored document has `pageCount` pages.
    Book newBook(int pageCount, const std::string& title = "川のある風景") {
        const auto id = api.createBook(title, "kawa.pdf");
        json pages = json::object();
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
        i.kind = Kind::generateBookExports;
        i.state = State::processing;
        i.bookId = bookId;
        i.filename = "川のある風景";
        i.message = "書き出しデータの生成を準備中";
        i.exportFormats = std::move(formats);
        return i;
    }

    // Puts the item into the queue and watches every state of it.
    void enqueue(const ImportQueueItem& item) {
        store->importQueue = {item};
        watched = store->importQueue.changed.connect([this, id = item.id] {
            for (const auto& entry : store->importQueue.get())
                if (entry.id == id) seen.emplace_back(entry.progress, entry.message);
        });
    }

    std::optional<ImportQueueItem> entry(const std::string& id) {
        for (const auto& e : store->importQueue.get())
            if (e.id == id) return e;
        return std::nullopt;
    }

    void run(const std::function<void(LibraryStore::Done)>& job) {
        bool done = false;
        job([&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }

    std::vector<std::string> events(const std::string& jobId) {
        TomeletLogQuery query;
        query.jobId = jobId;
        std::vector<std::string> names;
        for (const auto& e : activityLog.entries(query)) names.push_back(e.event);
        return names;
    }

    bool hasEvent(const std::string& jobId, const std::string& event) {
        const auto names = events(jobId);
        return std::find(names.begin(), names.end(), event) != names.end();
    }

    std::vector<std::string> workFolders() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(fs::path(std::getenv("TMPDIR"))))
            if (e.path().filename().string().rfind("tomelet-export-", 0) == 0) names.push_back(e.path().string());
        return names;
    }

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
    APIClient api = clientAt(backend().baseURL());
    std::unique_ptr<LibraryStore> store;
    std::vector<std::pair<double, std::string>> seen;
    Connection watched;
};

TEST_F(QueueJobsTest, BothExportsAreGeneratedUploadedCachedAndAnnounced) {
    store = makeStore(api);
    const auto book = newBook(13, "A/B");
    store->books = {book};
    const auto item = exportItem(book.id, {BookExportFormat::markdown, BookExportFormat::html});
    enqueue(item);
    std::vector<std::string> announced;
    auto subscription = NotificationCenter::shared().subscribe(
        kBookExportsDidChangeNotification,
        [&](const NotificationCenter::Payload& p) { announced.push_back(std::any_cast<std::string>(p)); });

    run([&](LibraryStore::Done done) { store->runBookExportJob(item, {}, done); });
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
        return std::find(seen.begin(), seen.end(), std::pair{progress, message}) != seen.end();
    };
    EXPECT_TRUE(saving(0, "書き出しデータを準備中"));
    EXPECT_TRUE(saving(0.82, "書き出しデータを生成しました"));
    EXPECT_TRUE(saving(0.82, "HTMLを保存しています"));
    EXPECT_TRUE(saving(0.82 + 0.18 / 2, "Markdownを保存しています"));
    for (const auto& [progress, message] : seen) EXPECT_LE(progress, 1.0) << message;

    // Both files are on the backend and in the cache with the backend's manifests.
    for (const auto format : {BookExportFormat::html, BookExportFormat::markdown}) {
        const auto manifest = api.fetchExportManifest(book.id, format);
        const auto cached = exports.cachedExport(book.id, manifest);
        ASSERT_TRUE(cached) << label(format);
        const auto record = json::parse(manifest.pipeline.toJSON().dump());
        EXPECT_EQ(record["chunkCount"], 2);
        EXPECT_EQ(record["format"], analysis::book_export::rawValue(format));
    }
    const auto markdown = exports.cachedExport(book.id, api.fetchExportManifest(book.id, BookExportFormat::markdown));
    EXPECT_EQ(markdown->data.rfind("# A/B\n\n\n\n<!-- tomelet-page=1 -->", 0), 0u);

    EXPECT_EQ(events(item.id), (std::vector<std::string>{"exports.started", "exports.completed"}));
    TomeletLogQuery query;
    query.jobId = item.id;
    EXPECT_EQ(activityLog.entries(query).front().metadata.at("formats"), "html,markdown");
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(QueueJobsTest, AnExportJobWithoutABookOrWithAFailingModelFails) {
    store = makeStore(api);
    // No book: nothing is started.
    const auto orphan = exportItem(std::nullopt, {BookExportFormat::markdown});
    enqueue(orphan);
    run([&](LibraryStore::Done done) { store->runBookExportJob(orphan, {}, done); });
    EXPECT_EQ(entry(orphan.id)->state, State::failed);
    EXPECT_EQ(entry(orphan.id)->message, "対象の本を確認できませんでした");
    EXPECT_TRUE(events(orphan.id).empty());

    // A book the service doesn't know either.
    const auto unknown = exportItem("no-such-book", {BookExportFormat::markdown});
    enqueue(unknown);
    run([&](LibraryStore::Done done) { store->runBookExportJob(unknown, {}, done); });
    EXPECT_EQ(entry(unknown.id)->message, "対象の本を確認できませんでした");
    EXPECT_TRUE(events(unknown.id).empty());

    // The model fails: the item fails with its text, nothing is left behind.
    ollama.setChatHandler([](const json&) { return testing::FakeOllamaReply::failure(500, "model crashed"); });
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

TEST_F(QueueJobsTest, AStopBetweenTwoUploadsKeepsTheFirstFile) {
    for (const bool userAsked : {true, false}) {
        store = makeStore(api);
        const auto book = newBook(1);
        store->books = {book};
        const auto item = exportItem(book.id, {BookExportFormat::markdown, BookExportFormat::html});
        enqueue(item);
        const auto hold = backend().hold(
            {{"method", "POST"}, {"path", "/books/" + book.id + "/exports/markdown/uploads"}, {"count", 1}});
        std::stop_source stop;
        bool done = false;
        store->runBookExportJob(item, stop.get_token(), [&] { done = true; });
        std::atomic<bool> held{false};
        auto waiter = spawnThread([&] { held = backend().waitUntilHeld(hold); });
        ASSERT_TRUE(runUntil(actor, [&] { return held.load(); }));
        waiter.join();
        if (userAsked) store->cancelRequestedImportIDs.insert(item.id);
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
        EXPECT_EQ(events(item.id), std::vector<std::string>{"exports.started"});
        EXPECT_TRUE(workFolders().empty());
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

} // namespace
} // namespace tomelet
