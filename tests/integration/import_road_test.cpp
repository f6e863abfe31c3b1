// A picked PDF through the whole road: intake, queue, worker, the production
// pipeline and the import job's end, with the stored book, the cached
// document, the queued exports, the activity log and the queue file checked;
// a hand-off from a second process; and the two ways a run goes without a
// language model.
#include "import_road_fixture.h"

#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"
#include "ingest/tomelet_import_file_store.h"
#include "ingest/tomelet_import_queue_store.h"
#include "loopback_server.h"
#include "platform/core/uuid.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tomelet::testing {
namespace {

namespace fs = std::filesystem;
using State = ImportQueueItemState;
using Kind = ProcessingQueueItemKind;
using namespace std::chrono_literals;

TEST_F(ImportRoadTest, APickedPDFBecomesAReadyBookWithItsDocumentCachedAndItsExportsQueued) {
    // The queue file's revision each time the queue changed.
    std::vector<std::int64_t> revisions;
    Connection saved = store().importQueue.changed.connect(
        [&] { revisions.push_back(TomeletImportQueueStore::shared().load().revision); });

    const auto id = importFile(copyOf("fixtures/text-book-ja.pdf", "text-book-ja.pdf"));
    ASSERT_FALSE(id.empty());
    const auto staged = item(id)->url;
    ASSERT_TRUE(staged);
    ASSERT_TRUE(runUntilEnded(id));
    const auto* done = item(id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, State::completed) << done->message;
    EXPECT_EQ(done->progress, 1.0);
    EXPECT_EQ(done->message, "完了");
    ASSERT_TRUE(done->bookId);
    const auto bookId = *done->bookId;
    // The staged copy went with its job.
    EXPECT_FALSE(fs::exists(*staged));

    auto& api = APIClient::shared();
    const auto book = api.fetchBook(bookId);
    EXPECT_EQ(book.status, "ready");
    EXPECT_EQ(book.pageCount, 8);
    EXPECT_EQ(api.fetchPages(bookId).size(), 8u);

    // The cached document is the backend's current one.
    const auto manifest = api.fetchDoclingManifest(bookId, 30);
    const auto folder = DoclingDocumentCache::shared().bookDirectory(bookId);
    EXPECT_EQ(folder.parent_path().filename(), "DoclingDocument");
    EXPECT_EQ(folder.filename(), crypto::sha256Hex(bookId));
    const auto current = nlohmann::json::parse(files::readFile(folder / "current.json"));
    EXPECT_EQ(current.value("documentSha256", ""), manifest.documentSha256);
    const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
    ASSERT_TRUE(document);
    EXPECT_EQ(crypto::sha256Hex(document->data), manifest.documentSha256);
    const auto parsed = nlohmann::json::parse(document->data);
    EXPECT_FALSE(parsed["body"]["meta"]["tomelet__enrichment"]["figures"].empty());

    // The book's exports were queued: one job, both formats.
    std::vector<ImportQueueItem> exports;
    for (const auto& i : store().importQueue.get())
        if (i.kind == Kind::generateBookExports && i.bookId == bookId) exports.push_back(i);
    ASSERT_EQ(exports.size(), 1u);
    ASSERT_TRUE(exports[0].exportFormats);
    std::vector<std::string> formats;
    for (auto format : *exports[0].exportFormats) formats.emplace_back(json::rawValue(format));
    EXPECT_EQ(formats, (std::vector<std::string>{"html", "markdown"}));

    const auto logged = jobEvents(id);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "import.started"), logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "import.completed"), logged.end());
#ifdef TOMELET_EMBED_FIXTURES
    // The chunks got the embedding program's vectors (the small model's).
    const auto bookLogged = bookEvents(bookId);
    EXPECT_EQ(std::find(bookLogged.begin(), bookLogged.end(), "embedding.fallback"), bookLogged.end());
#endif

    ASSERT_GE(revisions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(revisions.begin(), revisions.end()));
    EXPECT_GT(revisions.back(), revisions.front());
}

TEST_F(ImportRoadTest, APDFHandedOffByASecondProcessIsQueuedOnceWithinTwoPolls) {
    // Paused, so the job waits in the queue instead of running.
    store().pauseImportQueue();
    actor_.runUntilIdle();
    const auto job = makeUUID();
    const auto folder = TomeletImportFileStore::shared().jobDirectory(job);
    ASSERT_TRUE(folder);
    const auto staged = *folder / "handed-off.pdf";

    // What an agent does: stage the file in the job's folder, then submit it.
    auto submit = [&] {
        process::Options options;
        options.arguments = {"/bin/sh", "-c",
                             "mkdir -p \"$1\" && cp \"$2\" \"$3\" && exec \"$4\" --agent-cli submit-import --job \"$5\" --file \"$3\"",
                             "stage-and-submit", folder->string(), testDataPath("fixtures/text-book-ja.pdf").string(),
                             staged.string(), binaryPath("tomelet").string(), job};
        options.standardInput = process::Redirect::discard;
        const auto result = process::run(options, {}, {}, std::chrono::seconds(60));
        ASSERT_TRUE(result.status.success()) << result.standardOutput << result.standardError;
        EXPECT_NE(result.standardOutput.find("submitted"), std::string::npos) << result.standardOutput;
    };
    auto count = [&] {
        return std::count_if(store().importQueue->begin(), store().importQueue->end(),
                             [&](const ImportQueueItem& i) { return i.id == job; });
    };
    // Each poll is 0.4 s on the main actor's clock; the stores' work it
    // awaits runs on threads of its own.
    auto poll = [&] {
        actor_.advance(400ms);
        runUntil([] { return false; }, std::chrono::seconds(2));
    };

    submit();
    for (int polls = 0; polls < 2 && count() == 0; ++polls) poll();
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(item(job)->state, State::queued);
    EXPECT_EQ(item(job)->url, staged);
    EXPECT_EQ(store().statusMessage.get(), "1冊を取込キューに追加しました");

    // The same job again while its file is still in place: nothing changes.
    submit();
    poll();
    poll();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(store().importQueue->size(), 1u);
    EXPECT_TRUE(store().isImportQueuePaused.get());
    EXPECT_EQ(item(job)->state, State::queued);
}

TEST_F(ImportRoadTest, AProviderThatIsNotThereFailsTheJobBeforeAnyBookExistsAndKeepsTheFile) {
    set("TOMELET_OLLAMA_BASE_URL", "http://127.0.0.1:9");
    backend().clearLog();
    const auto id = importFile(copyOf("fixtures/text-book-ja.pdf", "no-model.pdf"));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(runUntilEnded(id));
    const auto* failed = item(id);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->state, State::failed);
    EXPECT_FALSE(failed->bookId);
    EXPECT_FALSE(failed->message.empty());
    EXPECT_EQ(failed->message.find("127.0.0.1"), std::string::npos) << "a user-facing text: " << failed->message;
    // The staged copy stays for a retry; nothing was created on the backend.
    ASSERT_TRUE(failed->url);
    EXPECT_TRUE(fs::exists(*failed->url));
    EXPECT_TRUE(backend().logFor("POST", "/books").empty());
    for (const auto& i : store().importQueue.get()) EXPECT_NE(i.kind, Kind::generateBookExports);
}

TEST_F(ImportRoadTest, AProviderWhoseEveryAnswerFailsEndsTheImportForReviewWithTheStructureIssue) {
    // Ready by its model list and capabilities; every completion refused.
    LoopbackServer provider;
    provider
        .on("GET", "/api/tags",
            [](const httplib::Request&, httplib::Response& response) {
                response.set_content(
                    nlohmann::json{{"models", {{{"name", std::string(DevModelProcess::kModel) + ":latest"},
                                                {"model", std::string(DevModelProcess::kModel) + ":latest"}}}}}
                        .dump(),
                    "application/json");
            })
        .on("POST", "/api/show",
            [](const httplib::Request&, httplib::Response& response) {
                response.set_content(nlohmann::json{{"capabilities", {"completion", "vision"}}}.dump(),
                                     "application/json");
            })
        .on("POST", "/api/chat", [](const httplib::Request&, httplib::Response& response) {
            response.status = 400;
            response.set_content(R"({"error":"this model refuses every request"})", "application/json");
        });
    set("TOMELET_OLLAMA_BASE_URL", provider.baseURL());

    const auto id = importFile(copyOf("fixtures/text-book-ja.pdf", "refused.pdf"));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(runUntilEnded(id));
    const auto* ended = item(id);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, State::needsReview) << ended->message;
    ASSERT_TRUE(ended->bookId);
    for (const auto& i : store().importQueue.get()) EXPECT_NE(i.kind, Kind::generateBookExports);
    // The backend keeps the status the queue gives the book.
    EXPECT_EQ(APIClient::shared().fetchBook(*ended->bookId).status, "needs-review");

    // The issue reached the backend with the book.
    std::vector<std::string> stages;
    for (const auto& report : backend().logFor("POST", "/books/" + *ended->bookId + "/processing/failures")) {
        const auto body = nlohmann::json::parse(report.value("body", std::string("{}")));
        for (const auto& issue : body.value("issues", nlohmann::json::array())) stages.push_back(issue.value("stage", ""));
    }
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "structure-analysis"), 1) << nlohmann::json(stages).dump();
}

} // namespace
} // namespace tomelet::testing
