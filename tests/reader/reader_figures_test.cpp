// The figures of an open book: the jobs the store builds from the rendered
// pages, the writes it sends to the development backend with the document's
// digest (edits, uploaded images, deletions, a refused write), reading the
// figures again, and following a real figure queue whose jobs the
// development model describes.
#include "reader_store_fixture.h"

#include "dev_model_fixture.h"
#include "diagnostics/activity_log.h"
#include "library/figure_description_queue.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/image/bitmap_operations.h"
#include "platform/image/image_decoding.h"
#include "platform/pdf/pdf_document.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kConflictText =
    "ほかの端末か処理で本の内容が先に更新されたため、保存できませんでした。最新の内容を読み込み直したので、もう一度操作してください。";
constexpr const char* kInvalidImageText = "図表を整理できませんでした。もう一度お試しください。";

// An 8×8 PNG (from tests/backend/cover_image_cache_test.cpp).
const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x08\x08\x02\x00\x00"
    "\x00\x4b\x6d\x29\xdc\x00\x00\x00\x14\x49\x44\x41\x54\x78\x9c\x63\x3c\x91\x62\xc4\x80\x0d\x30\x61\x15\x1d\xb4\x12"
    "\x00\x16\x61\x01\x6e\x20\x40\x7b\xda\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    77);

BookFigure figureAt(const std::string& id, std::int64_t page, double y, double height, std::string number = "") {
    BookFigure f;
    f.id = id;
    f.pageNumber = page;
    f.kind = "図";
    f.number = std::move(number);
    f.title = "題" + id;
    f.caption = "説明" + id;
    f.crop = {0.1, y, 0.6, height};
    f.source = "detected";
    return f;
}

class ReaderFiguresTest : public testing::ReaderStoreTest {
protected:
    static void SetUpTestSuite() {
        DevBackendTest::SetUpTestSuite();
        if (!model_) model_ = std::make_unique<testing::DevModelProcess>();
    }
    static void TearDownTestSuite() {
        model_.reset();
        DevBackendTest::TearDownTestSuite();
    }

    void SetUp() override {
        ReaderStoreTest::SetUp();
        environment.push_back(std::make_unique<testing::ScopedEnvironment>("TOMELET_LLM_PROVIDER", "ollama"));
        environment.push_back(
            std::make_unique<testing::ScopedEnvironment>("TOMELET_OLLAMA_BASE_URL", model_->baseURL()));
        environment.push_back(
            std::make_unique<testing::ScopedEnvironment>("TOMELET_OLLAMA_MODEL", testing::DevModelProcess::kModel));
        activityLog.emplace(folder() / "activity.ndjson");
        queue = std::make_unique<FigureDescriptionQueue>(
            FigureDescriptionQueue::Dependencies{&actor, &*content, &notifications, &*activityLog, nullptr, nullptr});
    }

    void TearDown() override {
        finishQueue();
        queue.reset();
        ReaderStoreTest::TearDown();
        environment.clear();
    }

    // The text book with its pages, OCR and processed document, once per test.
    const testing::StoredBook& textBook() {
        if (!stored) stored = books.store();
        return *stored;
    }

    std::shared_ptr<NativeReaderStore> openTextBook() {
        auto s = services();
        s.figureQueue = queue.get();
        auto store = NativeReaderStore::create(api.fetchBook(textBook().id), 1, std::nullopt, SearchScope::all,
                                               ReaderDisplayMode::single, ReaderFitMode::fitPage, std::move(s));
        open(*store);
        settle();
        return store;
    }

    // Runs an operation that reports its end and waits for it.
    void await(const std::function<void(std::function<void()>)>& operation) {
        bool ended = false;
        operation([&] { ended = true; });
        ASSERT_TRUE(testing::runUntil(actor, [&] { return ended; }));
        settle();
    }

    void finishQueue() {
        if (!queue) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (queue->isRunning() && std::chrono::steady_clock::now() < deadline) {
            actor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle();
    }

    BookFigureRecord storeRecord(const std::string& id, std::int64_t page, std::optional<std::string> description) {
        BookFigureUpsert upsert;
        upsert.id = id;
        upsert.pageNumber = page;
        upsert.kind = "図";
        upsert.number = "9";
        upsert.title = "保存済みの図";
        upsert.caption = "保存済みの説明";
        upsert.crop = {0.1, 0.2, 0.5, 0.3};
        upsert.description = std::move(description);
        upsert.confidence = 0.5;
        upsert.source = "detected";
        return books.storeFigure(textBook().id, upsert);
    }

    std::vector<Json> requests(const std::string& method, const std::string& suffix = "") {
        return backend().logFor(method, "/books/" + textBook().id + "/figures" + suffix);
    }

    static Json body(const Json& entry) { return Json::parse(entry.at("body").get<std::string>()); }

    // Figure bundles left in the temporary folder.
    std::vector<fs::path> artifactFolders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(files::temporaryDirectory())) {
            if (entry.path().filename().string().starts_with("Tomelet-FigureArtifacts-")) found.push_back(entry.path());
        }
        return found;
    }

    static std::unique_ptr<testing::DevModelProcess> model_;
    std::vector<std::unique_ptr<testing::ScopedEnvironment>> environment;
    NotificationCenter notifications{&actor};
    std::optional<TomeletActivityLog> activityLog;
    std::unique_ptr<FigureDescriptionQueue> queue;
    std::optional<testing::StoredBook> stored;
};

std::unique_ptr<testing::DevModelProcess> ReaderFiguresTest::model_;

// Every job carries both pictures at 1600 pixels, the page's text (with the
// reader's instruction only when it says something), and its neighbours in
// reading order; `figures` keeps its own order.
TEST_F(ReaderFiguresTest, JobsFollowTheReadingOrderAndCarryTheInstructionOnlyWhenGiven) {
    auto store = openTextBook();
    // Page 2 first; on page 3 the crop reaching highest (y + height) first,
    // ties by id.
    const std::vector<BookFigure> shown{figureAt("b", 3, 0.1, 0.2, "3"), figureAt("c", 3, 0.5, 0.2, "1"),
                                        figureAt("a", 3, 0.2, 0.1, "2"), figureAt("d", 2, 0.1, 0.1, "0")};
    store->figures.set(shown);

    struct Case {
        std::string id;
        std::int64_t position;
        std::optional<std::string> previous;
        std::optional<std::string> next;
    };
    for (const auto& c : {Case{"d", 1, std::nullopt, "図1"}, Case{"c", 2, "図0", "図2"}, Case{"a", 3, "図1", "図3"},
                          Case{"b", 4, "図2", std::nullopt}}) {
        const auto figure = *std::find_if(shown.begin(), shown.end(), [&](const BookFigure& f) { return f.id == c.id; });
        const auto job = store->makeFigureJob(figure, "");
        ASSERT_TRUE(job) << c.id;
        EXPECT_EQ(job->sequencePosition, c.position) << c.id;
        EXPECT_EQ(job->sequenceTotal, 4) << c.id;
        EXPECT_EQ(job->previousLabel, c.previous) << c.id;
        EXPECT_EQ(job->nextLabel, c.next) << c.id;
    }
    EXPECT_EQ(store->figures.get(), shown);

    const auto pageText = store->pages().at(2).text;
    ASSERT_EQ(store->pages().at(2).pageNumber, 3);
    struct Instruction {
        std::string given;
        std::string context;
    };
    for (const auto& c : {Instruction{"", pageText}, Instruction{" \n\u3000\t", pageText},
                          Instruction{"\n 右の凡例まで含める \n", pageText + "\n\n[人間による図表調整指示]\n右の凡例まで含める"}}) {
        const auto job = store->makeFigureJob(shown[0], c.given);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->pageContext, c.context) << c.given;
    }

    const auto job = store->makeFigureJob(shown[0], "");
    const auto page = image::decodeJPEG(job->fullPageJPEG);
    const auto crop = image::decodeJPEG(job->jpeg);
    ASSERT_TRUE(page && crop);
    EXPECT_EQ(page->width, 1600);
    EXPECT_LT(crop->width, 1600);
    EXPECT_LT(crop->height, page->height);

    // Not among the figures: no place in the sequence.
    const auto outsider = store->makeFigureJob(figureAt("x", 3, 0.1, 0.2), "");
    ASSERT_TRUE(outsider);
    EXPECT_EQ(outsider->sequencePosition, std::nullopt);
    EXPECT_EQ(outsider->sequenceTotal, std::nullopt);
    EXPECT_EQ(outsider->previousLabel, std::nullopt);
    EXPECT_EQ(outsider->nextLabel, std::nullopt);
    // A page the book doesn't have: no job; a whole-book request left
    // without any job ends at once with the text for the current page.
    EXPECT_EQ(store->makeFigureJob(figureAt("y", 99, 0.1, 0.2), ""), std::nullopt);
    store->figures.set({figureAt("y", 99, 0.1, 0.2)});
    store->regenerateFigureDescriptions();
    settle();
    EXPECT_FALSE(store->isGeneratingFigureDescriptions.get());
    EXPECT_EQ(store->errorMessage.get(), "1ページ目を表示用に準備できませんでした。");
    EXPECT_EQ(queue->state(textBook().id), std::nullopt);
}

// An edit sends the corrected texts with the digest of the stored document:
// a blank kind keeps the figure's kind, blank texts go absent, caption and
// crop never change; the figures are read again afterwards.
TEST_F(ReaderFiguresTest, AnEditSendsTheCorrectedTextsWithTheDigestAndReloads) {
    storeRecord("stored-1", 3, "古い解説");
    auto store = openTextBook();
    ASSERT_TRUE(store->documentSha256());
    const auto digest = *store->documentSha256();
    auto figure = *std::find_if(store->figures.get().begin(), store->figures.get().end(),
                                [](const BookFigure& f) { return f.id == "stored-1"; });
    backend().clearLog();

    await([&](auto done) { store->updateFigure(figure, "  ", " 12 ", " 新しい題 ", " \n ", "", done); });
    EXPECT_EQ(store->errorMessage.get(), std::nullopt);
    const auto puts = requests("PUT", "/stored-1");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(puts[0].at("target").get<std::string>().find("replaceImage=false"), std::string::npos);
    const auto sent = body(puts[0]);
    EXPECT_EQ(sent.at("expectedDocumentSha256"), digest);
    EXPECT_EQ(sent.at("kind"), figure.kind);
    EXPECT_EQ(sent.at("number"), "12");
    EXPECT_EQ(sent.at("title"), "新しい題");
    EXPECT_EQ(sent.at("caption"), figure.caption);
    EXPECT_EQ(sent.at("crop"), figure.crop.toJSON());
    EXPECT_FALSE(sent.contains("description"));
    EXPECT_FALSE(sent.contains("purpose"));
    EXPECT_FALSE(sent.contains("imageSha256"));
    EXPECT_FALSE(requests("GET").empty()) << "the figures are read again";
    const auto edited = *std::find_if(store->figures.get().begin(), store->figures.get().end(),
                                      [](const BookFigure& f) { return f.id == "stored-1"; });
    EXPECT_EQ(edited.title, "新しい題");
    EXPECT_EQ(edited.description, std::nullopt);
}

// A write refused because the document changed elsewhere drops the book's
// figure images, fetches the document again, forgets the digest, reads the
// figures again and shows the conflict text.
TEST_F(ReaderFiguresTest, ARefusedWriteDropsTheImagesRefreshesTheDocumentAndReloads) {
    storeRecord("stored-1", 3, "古い解説");
    auto store = openTextBook();
    auto figure = store->figures.get().front();
    figureImages->imageData(textBook().id, "stored-1", std::string(64, 'a'), [&] {
        files::writeFileAtomically(folder() / "old.webp", "RIFF old");
        return folder() / "old.webp";
    });
    const auto imageFolder = figureImages->rootURL();
    ASSERT_FALSE(fs::is_empty(imageFolder));
    backend().clearLog();
    backend().addFault({{"method", "PUT"}, {"pathPrefix", "/books/" + textBook().id + "/figures/"}, {"status", 409},
                        {"body", R"({"error":"document changed"})"}, {"count", 1}});

    // The reload after the conflict is held, to see the digest forgotten.
    const auto hold = backend().hold({{"method", "GET"}, {"path", "/books/" + textBook().id + "/figures"}, {"count", 1}});
    bool ended = false;
    store->updateFigure(figure, "表", "", "題", "解説", "目的", [&] { ended = true; });
    std::atomic<bool> held{false};
    {
        // The write and the reload hop through the main actor meanwhile.
        std::jthread watcher([&] { held = backend().waitUntilHeld(hold); });
        ASSERT_TRUE(testing::runUntil(actor, [&] { return held.load() || ended; }));
    }
    ASSERT_TRUE(held && !ended) << backend().log().dump();
    actor.runUntilIdle();
    EXPECT_EQ(store->documentSha256(), std::nullopt);
    EXPECT_FALSE(ended);
    backend().release(hold);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return ended; }));
    settle();

    EXPECT_EQ(store->errorMessage.get(), kConflictText);
    EXPECT_FALSE(fs::exists(imageFolder) && !fs::is_empty(imageFolder)) << "the book's images are gone";
    const auto log = backend().log();
    std::vector<std::string> order;
    for (const auto& entry : log) order.push_back(entry.at("method").get<std::string>() + " " + entry.at("path").get<std::string>());
    const auto at = [&](const std::string& needle) {
        return std::find_if(order.begin(), order.end(), [&](const std::string& o) { return o.find(needle) != std::string::npos; }) -
               order.begin();
    };
    const auto put = at("PUT /books/" + textBook().id + "/figures/");
    const auto manifest = at("GET /books/" + textBook().id + "/documents/docling/manifest");
    ASSERT_LT(put, static_cast<long>(order.size()));
    EXPECT_LT(put, manifest) << "the document is fetched again after the refusal";
    // The reload brought the stored document's digest back.
    EXPECT_EQ(store->documentSha256(), textBook().document->documentSha256);
}

// An uploaded image must be an image; a PNG becomes a figure of the whole
// page with the typed text as caption and description, uploaded as a new
// image; the bundle's folder never outlives the operation.
TEST_F(ReaderFiguresTest, UploadedImagesAreCheckedStoredWithTheWholePageAndLeaveNoFolder) {
    auto store = openTextBook();
    backend().clearLog();

    for (const std::string& bytes : {std::string("not an image"), kPNG.substr(0, 40), std::string()}) {
        await([&](auto done) { store->addUploadedFigureImage(2, "題", "本文", bytes, done); });
        EXPECT_EQ(store->errorMessage.get(), kInvalidImageText);
    }
    EXPECT_TRUE(backend().log().empty()) << backend().log().dump();

    await([&](auto done) { store->addUploadedFigureImage(2, " \n", "  手で選んだ図の説明 ", kPNG, done); });
    EXPECT_EQ(store->errorMessage.get(), std::nullopt);
    EXPECT_TRUE(artifactFolders().empty());
    const auto puts = requests("PUT", "/manual-image-");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_NE(puts[0].at("target").get<std::string>().find("replaceImage=true"), std::string::npos);
    const auto sent = body(puts[0]);
    EXPECT_EQ(sent.at("expectedDocumentSha256"), textBook().document->documentSha256);
    EXPECT_EQ(sent.at("pageNumber"), 2);
    EXPECT_EQ(sent.at("kind"), "図表");
    EXPECT_EQ(sent.at("number"), "");
    EXPECT_EQ(sent.at("title"), "手動で追加した画像");
    EXPECT_EQ(sent.at("caption"), "手で選んだ図の説明");
    EXPECT_EQ(sent.at("description"), "手で選んだ図の説明");
    EXPECT_EQ(sent.at("source"), "human-image-upload");
    EXPECT_EQ(sent.at("crop"), (NormalizedRect{0, 0, 1, 1}).toJSON());
    EXPECT_EQ(sent.at("imageWidth"), 8);
    EXPECT_EQ(sent.at("imageHeight"), 8);
    const auto id = sent.at("id").get<std::string>();
    EXPECT_TRUE(id.starts_with("manual-image-"));
    EXPECT_EQ(id, text::lowercased(id));
    // The stored image is a lossless WebP of the picture.
    const auto stored = api.fetchFigures(textBook().id);
    const auto record = std::find_if(stored.begin(), stored.end(), [&](const BookFigureRecord& r) { return r.id == id; });
    ASSERT_NE(record, stored.end());
    ASSERT_TRUE(record->imageObject);
    const auto webp = backend().object(*record->imageObject);
    ASSERT_TRUE(webp);
    EXPECT_TRUE(image::isDecodableImage(*webp));
    EXPECT_NE(std::find_if(store->figures.get().begin(), store->figures.get().end(),
                           [&](const BookFigure& f) { return f.id == id; }),
              store->figures.get().end())
        << "the figures were read again";

    // A failed upload reports and removes the folder too.
    backend().clearLog();
    backend().addFault({{"method", "POST"}, {"pathPrefix", "/books/" + textBook().id + "/figures/uploads"},
                        {"status", 500}, {"body", "{}"}, {"count", 1}});
    await([&](auto done) { store->addUploadedFigureImage(2, "図の題", "", kPNG, done); });
    EXPECT_TRUE(store->errorMessage.get());
    EXPECT_TRUE(artifactFolders().empty());
    EXPECT_TRUE(requests("PUT").empty());
}

// A figure only the reader knows is removed from the list without a request;
// a stored one is deleted with the digest and the figures are read again.
TEST_F(ReaderFiguresTest, DeletingSendsNothingForAFigureWithoutAStoredRecord) {
    storeRecord("stored-1", 3, "解説");
    auto store = openTextBook();
    auto local = figureAt("local-only", 3, 0.1, 0.2);
    auto shown = store->figures.get();
    shown.push_back(local);
    store->figures.set(shown);
    backend().clearLog();

    await([&](auto done) { store->deleteFigure(local, done); });
    EXPECT_EQ(store->errorMessage.get(), std::nullopt);
    EXPECT_TRUE(backend().logFor("DELETE", "/").empty());
    for (const auto& f : store->figures.get()) EXPECT_NE(f.id, "local-only");
    EXPECT_EQ(store->figures.get().size(), shown.size() - 1);

    const auto stored = *std::find_if(shown.begin(), shown.end(), [](const BookFigure& f) { return f.id == "stored-1"; });
    backend().clearLog();
    await([&](auto done) { store->deleteFigure(stored, done); });
    EXPECT_EQ(store->errorMessage.get(), std::nullopt);
    const auto deletes = requests("DELETE", "/stored-1");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_NE(deletes[0].at("target").get<std::string>().find("expectedDocumentSha256=" +
                                                                 textBook().document->documentSha256),
              std::string::npos);
    for (const auto& f : store->figures.get()) EXPECT_NE(f.id, "stored-1");
    const auto after = requests("GET");
    EXPECT_FALSE(after.empty()) << "read again after the deletion";
}

// The two reads of a reload run at once: when one fails, the other is
// stopped rather than waited out, and nothing changes.
TEST_F(ReaderFiguresTest, AFailedReadStopsTheOtherAndChangesNothing) {
    storeRecord("stored-1", 3, "解説");
    auto store = openTextBook();
    const auto before = store->figures.get();
    readerContent->removeFigures(textBook().id);
    // The records fail only once the status read is surely under way.
    backend().addFault({{"method", "GET"}, {"path", "/books/" + textBook().id + "/figures"}, {"status", 500},
                        {"body", "{}"}, {"count", 10}, {"delayMilliseconds", 500}});
    const auto hold =
        backend().hold({{"method", "GET"}, {"path", "/books/" + textBook().id + "/figures/status"}, {"count", 1}});

    std::optional<std::shared_ptr<const Error>> outcome;
    store->reloadFigures([&](std::shared_ptr<const Error> error) { outcome = std::move(error); });
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    const bool ended = testing::runUntil(actor, [&] { return outcome.has_value(); });
    backend().release(hold);
    ASSERT_TRUE(ended) << "the held read was not stopped";
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(store->figures.get(), before);
    backend().clearFaults();
}

// While the book's job is queued or running every user operation does
// nothing; a completed job reloads once per call; a failed one shows the
// queue's own text.
TEST_F(ReaderFiguresTest, TheStoreFollowsTheFigureQueue) {
    storeRecord("stored-1", 3, "解説");
    auto store = openTextBook();
    store->followFigureQueue(notifications);
    ASSERT_FALSE(store->figures.get().empty());
    store->regenerateFigureDescriptions();
    EXPECT_TRUE(store->isGeneratingFigureDescriptions.get());
    // The pictures are drawn in the background, then the job is queued.
    ASSERT_TRUE(testing::runUntil(actor, [&] { return queue->state(textBook().id).has_value(); }));
    EXPECT_TRUE(store->isGeneratingFigureDescriptions.get());
    backend().clearLog();

    const auto figures = store->figures.get();
    const auto figure = figures.front();
    await([&](auto done) { store->updateFigure(figure, "表", "1", "題", "解説", "", done); });
    await([&](auto done) { store->deleteFigure(figure, done); });
    await([&](auto done) { store->addUploadedFigureImage(1, "", "", kPNG, done); });
    store->addManualFigure(2, {0.1, 0.1, 0.5, 0.5}, "指示");
    store->reviseFigureDescription(figure, std::nullopt, "指示");
    store->regenerateFigureDescriptions();
    EXPECT_EQ(queue->items->size(), 1u);
    EXPECT_EQ(store->figures.get(), figures);
    for (const auto& entry : backend().log()) {
        const auto path = entry.at("path").get<std::string>();
        EXPECT_EQ(path.find("/figures/"), std::string::npos) << path;
    }

    // The notification after completion reloads once.
    finishQueue();
    ASSERT_EQ(queue->state(textBook().id)->kind, FigureDescriptionQueue::State::Kind::completed)
        << queue->state(textBook().id)->failureText;
    EXPECT_FALSE(store->isGeneratingFigureDescriptions.get());
    EXPECT_EQ(store->errorMessage.get(), std::nullopt);
    backend().clearLog();
    await([&](auto done) { store->syncFigureQueueStatus(done); });
    EXPECT_EQ(requests("GET").size(), 2u) << "records and catalogue status, once each";
    for (const auto& f : store->figures.get()) EXPECT_TRUE(f.description && !f.description->empty()) << f.id;

    // A failed refinement: its text is shown as the queue gives it.
    backend().addFault({{"method", "PUT"}, {"pathPrefix", "/books/" + textBook().id + "/documents/docling"},
                        {"status", 500}, {"body", "{}"}, {"count", 100}});
    backend().addFault({{"method", "POST"}, {"pathPrefix", "/books/" + textBook().id + "/figures/uploads"},
                        {"status", 500}, {"body", "{}"}, {"count", 100}});
    store->reviseFigureDescription(store->figures.get().front(), std::nullopt, "もっと詳しく");
    EXPECT_TRUE(store->isGeneratingFigureDescriptions.get());
    finishQueue();
    const auto failed = queue->state(textBook().id);
    ASSERT_EQ(failed->kind, FigureDescriptionQueue::State::Kind::failed);
    await([&](auto done) { store->syncFigureQueueStatus(done); });
    EXPECT_FALSE(store->isGeneratingFigureDescriptions.get());
    EXPECT_EQ(store->errorMessage.get(), failed->failureText);
    backend().clearFaults();
}

// The command line's job: without force a book whose every record is
// described is left alone; a blank description makes it run through the
// development model; the queue logs its three events.
TEST_F(ReaderFiguresTest, TheCommandLineJobRunsOnlyWhenSomethingIsUndescribed) {
    storeRecord("stored-1", 3, "解説");
    auto store = openTextBook();
    using Result = std::optional<FigureDescriptionQueue::ProcessingResult>;
    auto generate = [&](bool force) {
        std::optional<std::pair<Result, std::shared_ptr<const Error>>> outcome;
        store->generateFigureDescriptions(force, [&](Result result, std::shared_ptr<const Error> error) {
            outcome.emplace(std::move(result), std::move(error));
        });
        EXPECT_TRUE(testing::runUntil(actor, [&] { return outcome.has_value(); }));
        settle();
        return outcome.value_or(std::pair<Result, std::shared_ptr<const Error>>{});
    };

    const auto unchanged = generate(false);
    ASSERT_FALSE(unchanged.second) << unchanged.second->description();
    EXPECT_EQ(unchanged.first, (FigureDescriptionQueue::ProcessingResult{textBook().id, "unchanged", 1, 0}));
    EXPECT_FALSE(fs::exists(activityLog->fileURL()) &&
                 files::readFile(activityLog->fileURL()).find("figures.queued") != std::string::npos);

    storeRecord("stored-2", 4, " \n ");
    const auto ran = generate(false);
    ASSERT_FALSE(ran.second) << ran.second->description();
    ASSERT_TRUE(ran.first);
    EXPECT_EQ(ran.first->status, "completed");
    EXPECT_GT(ran.first->figures, 0);
    const auto log = files::readFile(activityLog->fileURL());
    const auto queued = log.find("\"figures.queued\"");
    const auto started = log.find("\"figures.started\"");
    const auto completed = log.find("\"figures.completed\"");
    ASSERT_NE(completed, std::string::npos) << log;
    EXPECT_LT(queued, started);
    EXPECT_LT(started, completed);
    // Neither the store's state nor the queue's rows are touched.
    EXPECT_FALSE(store->isGeneratingFigureDescriptions.get());
    EXPECT_TRUE(queue->items->empty());
}

} // namespace
} // namespace tomelet
