// The reader store opening real books stored on the development backend:
// the searchable PDF built from the stored OCR and kept, the stored copy on
// the next open, the large-file route, the failures, the requested page and
// the resources of the stored DoclingDocument.
#include "reader/native_reader_store.h"

#include "dev_backend_fixture.h"
#include "diagnostics/user_facing_message.h"
#include "figures/detect/book_figure_detector.h"
#include "library/tomelet_content_repository.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "run_until.h"
#include "stored_books.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::StoredBook;
using testing::StoredBooks;
using testing::StoredBookSpec;

fs::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

class NativeReaderStoreTest : public testing::DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        stores = folder() / "stores";
        sources.emplace(stores / "SourcePDF");
        documents.emplace(stores / "DoclingDocument");
        figureImages.emplace(stores / "FigureImages");
        searchable.emplace(stores / "SearchablePDF");
        readerContent.emplace(stores / "ReaderContent");
        content.emplace(api, TomeletContentRepository::Stores{*sources, *documents, *figureImages, *searchable,
                                                              *readerContent},
                        TomeletContentRepository::Account{}, [](std::function<void()> work) { work(); });
        preferences = std::make_shared<ReaderDisplayPreferenceStore>(std::make_shared<Settings>(folder() / "settings.json"));
        positions.emplace(folder() / "reading-positions.json");
    }

    fs::path folder() const { return fs::path(std::getenv("TMPDIR")); }

    NativeReaderStoreServices services() {
        NativeReaderStoreServices s;
        s.actor = &actor;
        s.content = &*content;
        s.displayPreferenceStore = preferences;
        s.largeSourceThreshold = threshold;
        s.positionStore = &*positions;
        s.remotePositions = std::shared_ptr<RemoteReadingPositionSource>();
        // Background work is joined before the main actor it posts to goes.
        s.runInBackground = [this](std::function<void()> work) {
            std::lock_guard lock(workersMutex);
            workers.push_back(spawnThread(std::move(work)));
        };
        return s;
    }

    void TearDown() override {
        std::vector<std::jthread> running;
        {
            std::lock_guard lock(workersMutex);
            running.swap(workers);
        }
        running.clear();
        DevBackendTest::TearDown();
    }

    std::shared_ptr<NativeReaderStore> makeStore(const Book& book, std::optional<std::int64_t> page = std::nullopt,
                                                 ReaderDisplayMode layout = ReaderDisplayMode::single) {
        return NativeReaderStore::create(book, page, std::nullopt, SearchScope::all, layout, ReaderFitMode::fitPage,
                                         services());
    }

    // Opens the store and waits for the open and the resource load to end;
    // records every status text it showed.
    std::vector<std::string> open(NativeReaderStore& store) {
        std::vector<std::string> statuses;
        auto watch = store.statusMessage.changed.connect([&] { statuses.push_back(store.statusMessage.get()); });
        bool finished = false;
        store.load([&] { finished = true; });
        EXPECT_TRUE(testing::runUntil(actor, [&] { return finished && !store.isLoadingResources(); }));
        return statuses;
    }

    std::size_t requests(const std::string& suffix) {
        std::size_t n = 0;
        for (const auto& entry : backend().log()) {
            const std::string path = entry["path"];
            if (entry["method"] == "GET" && path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        }
        return n;
    }

    Book bookOf(const StoredBook& stored) { return api.fetchBook(stored.id); }

    std::vector<fs::path> storedSearchablePDFs() {
        std::vector<fs::path> files;
        if (!fs::exists(searchable->rootURL())) return files;
        for (const auto& entry : fs::recursive_directory_iterator(searchable->rootURL()))
            if (entry.path().extension() == ".pdf") files.push_back(entry.path());
        return files;
    }

    ManualMainActor actor;
    StoredBooks books{backend().baseURL()};
    APIClient api{backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    fs::path stores;
    std::optional<SourcePDFCache> sources;
    std::optional<DoclingDocumentCache> documents;
    std::optional<FigureImageCache> figureImages;
    std::optional<SearchablePDFCache> searchable;
    std::optional<ReaderContentCache> readerContent;
    std::optional<TomeletContentRepository> content;
    std::shared_ptr<ReaderDisplayPreferenceStore> preferences;
    std::optional<ReadingPositionStore> positions;
    std::int64_t threshold = 250'000'000;
    std::mutex workersMutex;
    std::vector<std::jthread> workers;
};

TEST_F(NativeReaderStoreTest, FirstOpenBuildsTheSearchablePDFAndTheNextOneReadsTheStoredCopy) {
    const auto stored = books.store({.process = false});
    const auto book = bookOf(stored);
    backend().clearLog();

    auto first = makeStore(book);
    EXPECT_EQ(first->statusMessage.get(), "本を開いています");
    EXPECT_EQ(open(*first), (std::vector<std::string>{"読書データを準備しています", "初回の読書データを準備しています",
                                                      "文字選択・コピー可能"}));
    ASSERT_TRUE(first->document.get());
    EXPECT_FALSE(first->errorMessage.get());
    EXPECT_FALSE(first->isLoading.get());
    EXPECT_EQ(first->logicalPageCount(), 8);
    ASSERT_TRUE(first->pdfTextSource() && first->pdfTextSource()->isData());
    EXPECT_EQ(requests("/source"), 1u);
    EXPECT_EQ(storedSearchablePDFs().size(), 1u);

    // The scanned-looking pages gained the stored OCR as their text layer:
    // a recognised line of page 3 is in the PDF's page text.
    ASSERT_EQ(first->pages().size(), 8u);
    const auto& page3 = first->pages()[2];
    ASSERT_FALSE(page3.ocr.lines.empty());
    const auto lineText = page3.ocr.lines[1].text;
    EXPECT_NE(first->document.get()->page(2)->string().find(lineText.substr(0, 9)), std::string::npos) << lineText;
    EXPECT_EQ(first->readerPage()->pageNumber, 1);

    backend().clearLog();
    auto second = makeStore(book, 3);
    EXPECT_EQ(open(*second), (std::vector<std::string>{"読書データを準備しています", "本を開いています", "文字選択・コピー可能"}));
    ASSERT_TRUE(second->document.get());
    EXPECT_EQ(second->currentPage.get(), 3);
    EXPECT_EQ(second->readerPage()->pageNumber, 3);
    EXPECT_EQ(requests("/source"), 0u);
}

TEST_F(NativeReaderStoreTest, ADamagedStoredCopyIsBuiltAgainAndAFailedStoreStillOpens) {
    const auto book = bookOf(books.store({.process = false}));
    open(*makeStore(book));
    auto files = storedSearchablePDFs();
    ASSERT_EQ(files.size(), 1u);
    files::writeFileAtomically(files[0], "%PDF-1.7\nnot really");

    backend().clearLog();
    auto rebuilt = makeStore(book);
    EXPECT_EQ(open(*rebuilt), (std::vector<std::string>{"読書データを準備しています", "初回の読書データを準備しています",
                                                        "文字選択・コピー可能"}));
    ASSERT_TRUE(rebuilt->document.get());
    ASSERT_EQ(storedSearchablePDFs().size(), 1u);
    EXPECT_NE(files::readFile(storedSearchablePDFs()[0]).substr(0, 20), "%PDF-1.7\nnot really");

    // Nothing can be stored (a file stands where the folder goes): the book
    // still opens, and the next open builds it again.
    fs::remove_all(searchable->rootURL());
    files::writeFileAtomically(searchable->rootURL(), "in the way");
    auto unstored = makeStore(book);
    open(*unstored);
    EXPECT_TRUE(unstored->document.get());
    EXPECT_FALSE(unstored->errorMessage.get());
    fs::remove(searchable->rootURL());
    auto again = makeStore(book);
    EXPECT_EQ(open(*again)[1], "初回の読書データを準備しています");
    EXPECT_EQ(storedSearchablePDFs().size(), 1u);
}

// The copy stored is the one of the page list it was built from: one under
// another list's version is neither shown nor kept.
TEST_F(NativeReaderStoreTest, ACopyOfAnotherPageListIsBuiltAgain) {
    const auto book = bookOf(books.store({.process = false}));
    open(*makeStore(book));
    const auto files = storedSearchablePDFs();
    ASSERT_EQ(files.size(), 1u);
    const auto other = files[0].parent_path() / (std::string(64, '0') + ".pdf");
    fs::rename(files[0], other);

    auto reopened = makeStore(book);
    EXPECT_EQ(open(*reopened), (std::vector<std::string>{"読書データを準備しています", "初回の読書データを準備しています",
                                                         "文字選択・コピー可能"}));
    ASSERT_TRUE(reopened->document.get());
    EXPECT_EQ(storedSearchablePDFs(), files);
    auto again = makeStore(book);
    EXPECT_EQ(open(*again)[1], "本を開いています");
}

TEST_F(NativeReaderStoreTest, ASourceAboveTheThresholdIsShownFromItsFile) {
    const auto book = bookOf(books.store({.process = false}));
    const auto size = static_cast<std::int64_t>(fs::file_size(StoredBookSpec::defaultSource()));

    threshold = size;  // exactly at the limit: read and converted
    auto atLimit = makeStore(book);
    open(*atLimit);
    ASSERT_TRUE(atLimit->pdfTextSource());
    EXPECT_TRUE(atLimit->pdfTextSource()->isData());
    EXPECT_EQ(storedSearchablePDFs().size(), 1u);

    fs::remove_all(searchable->rootURL());
    threshold = size - 1;
    auto large = makeStore(book);
    EXPECT_EQ(open(*large), (std::vector<std::string>{"読書データを準備しています", "初回の読書データを準備しています",
                                                      "大きな本を開いています", "文字選択・コピー可能"}));
    ASSERT_TRUE(large->document.get());
    ASSERT_TRUE(large->pdfTextSource() && large->pdfTextSource()->isFile());
    EXPECT_TRUE(fs::exists(large->pdfTextSource()->path()));
    EXPECT_TRUE(storedSearchablePDFs().empty());
    EXPECT_EQ(large->document.get()->pageCount(), 8);
}

TEST_F(NativeReaderStoreTest, FailuresShowTheirTextAndOpenNothing) {
    // No pages: the backend answers nothing and nothing is stored.
    {
        const auto book = bookOf(books.store({.process = false}));
        backend().addFault({{"method", "GET"}, {"pathSuffix", "/pages"}, {"status", 500}, {"body", "down"}});
        backend().clearLog();
        auto store = makeStore(book);
        EXPECT_EQ(open(*store), (std::vector<std::string>{"読書データを準備しています", "本を開けませんでした"}));
        EXPECT_FALSE(store->document.get());
        ASSERT_TRUE(store->errorMessage.get());
        EXPECT_FALSE(store->errorMessage.get()->empty());
        EXPECT_TRUE(store->pages().empty());
        EXPECT_EQ(requests("/figures"), 0u);  // no resource load
        EXPECT_EQ(requests("/figures/status"), 0u);
        backend().clearFaults();

        // Opening again, also after a failure, does nothing.
        bool done = false;
        store->load([&] { done = true; });
        actor.runUntilIdle();
        EXPECT_TRUE(done);
        EXPECT_EQ(requests("/pages"), 1u);
        EXPECT_FALSE(store->document.get());
    }

    // Sources that are no readable PDF.
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"encrypted.pdf", userFacingMessage(TomeletError::searchablePDFGenerationFailed(), "")},
        {"corrupt.pdf", userFacingMessage(TomeletError::searchablePDFGenerationFailed(), "")},
        {"not-a.pdf", userFacingMessage(TomeletError::invalidPDF(), "")},
    };
    for (const auto& c : cases) {
        // A stored book whose source is then replaced by the fixture.
        const auto book = bookOf(books.store({.process = false}));
        if (files::readFile(fixture(c.file)).starts_with("%PDF-")) {
            api.uploadSource(book.id, fixture(c.file), c.file);
        } else {
            // The client refuses to upload it; the backend hands it out instead.
            backend().addFault({{"method", "GET"}, {"pathSuffix", "/source"}, {"status", 200},
                                {"body", files::readFile(fixture(c.file))}});
        }
        auto store = makeStore(book);
        const auto statuses = open(*store);
        EXPECT_EQ(statuses.back(), "本を開けませんでした") << c.file;
        EXPECT_FALSE(store->document.get()) << c.file;
        EXPECT_EQ(store->errorMessage.get(), c.message) << c.file;
        backend().clearFaults();
    }
}

TEST_F(NativeReaderStoreTest, RequestedPagesAreClampedToTheBookAndThenToThePDF) {
    const auto stored = books.store({.process = false});
    auto book = bookOf(stored);  // an 8-page PDF

    struct Case {
        std::int64_t bookPageCount;
        std::optional<std::int64_t> requested;
        std::int64_t beforeOpen;
        std::int64_t afterOpen;
    };
    const Case cases[] = {
        {0, 5, 1, 1},              // unknown page count: page 1, the count 1 until the PDF is open
        {300, 500, 300, 8},        // clamped to the book, then to the PDF
        {300, 0, 1, 1},
        {300, -4, 1, 1},
        {300, std::nullopt, 1, 1}, // nothing stored
    };
    for (const auto& c : cases) {
        book.pageCount = c.bookPageCount;
        auto store = makeStore(book, c.requested);
        EXPECT_EQ(store->requestedPage(), c.beforeOpen);
        EXPECT_EQ(store->currentPage.get(), c.beforeOpen);
        EXPECT_EQ(store->logicalPageCount(), std::max<std::int64_t>(c.bookPageCount, 1));
        open(*store);
        EXPECT_EQ(store->currentPage.get(), c.afterOpen) << c.bookPageCount << " " << c.requested.value_or(-99);
        EXPECT_EQ(store->logicalPageCount(), 8);
    }

    // A stored position is where the book resumes, with its viewport; a
    // requested page wins but the furthest location is still taken.
    NativeReaderStoreServices s = services();
    positions->save({{6, ReaderViewport{std::nullopt, 0.1, 0.2}}, ReaderLocation{7, std::nullopt}, {}}, book.id);
    book.pageCount = 8;
    auto resumed = NativeReaderStore::create(book, std::nullopt, std::nullopt, SearchScope::all,
                                             ReaderDisplayMode::single, ReaderFitMode::fitPage, s);
    EXPECT_EQ(resumed->currentPage.get(), 6);
    EXPECT_EQ(resumed->readingPosition->current, (ReaderLocation{6, ReaderViewport{std::nullopt, 0.1, 0.2}}));
    auto requested = NativeReaderStore::create(book, 2, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                               ReaderFitMode::fitPage, s);
    EXPECT_EQ(requested->readingPosition->current, (ReaderLocation{2, std::nullopt}));
    EXPECT_EQ(requested->readingPosition->furthestRead, (ReaderLocation{7, std::nullopt}));

    // A query of spaces only keeps the search bar hidden.
    auto blank = NativeReaderStore::create(book, 1, std::string(" \n"), SearchScope::all, ReaderDisplayMode::single,
                                           ReaderFitMode::fitPage, s);
    EXPECT_FALSE(blank->searchBarVisible.get());
}

TEST_F(NativeReaderStoreTest, TheSpreadLayoutOpensWithTheBlankBackCoverPage) {
    // Three scanned pages: odd, so the last stands alone.
    StoredBookSpec spec;
    spec.sourcePDF = fixture("scanned-horizontal-ja.pdf");
    spec.process = false;
    auto odd = bookOf(books.store(spec));
    auto store = makeStore(odd, 3, ReaderDisplayMode::spread);
    open(*store);
    ASSERT_TRUE(store->document.get());
    EXPECT_TRUE(store->hasBackCoverAdjustmentPage());
    EXPECT_EQ(store->logicalPageCount(), 3);
    EXPECT_EQ(store->document.get()->pageCount(), 4);
    EXPECT_TRUE(store->document.get()->page(2)->isBlank());
    EXPECT_EQ(store->targetPageIndex.get(), 3);
}

TEST_F(NativeReaderStoreTest, ResourcesOfTheStoredDocumentArriveInOneStep) {
    const auto stored = books.store();  // processed by the real document processor
    const auto book = bookOf(stored);
    auto store = makeStore(book);
    int structureWrites = 0, labelWrites = 0, figureWrites = 0;
    auto a = store->doclingStructure.changed.connect([&] { ++structureWrites; });
    auto b = store->pageLabels.changed.connect([&] {
        ++labelWrites;
        // Applied together: the index is already there.
        EXPECT_TRUE(store->doclingSearchIndex());
    });
    auto c = store->figures.changed.connect([&] { ++figureWrites; });
    open(*store);
    ASSERT_TRUE(store->doclingSearchIndex());
    EXPECT_EQ(store->documentSha256(), stored.document->documentSha256);
    // The processed book has no sections: the structure stays as it was.
    EXPECT_EQ(structureWrites, 0);
    EXPECT_EQ(labelWrites, 1);
    // Captions, then the merge with the (empty) catalogue, then the resources.
    EXPECT_EQ(figureWrites, 3);
    EXPECT_FALSE(store->figureCatalogInitialized());
    // The text book prints 1 on its third page.
    EXPECT_EQ(store->pageLabels->label(3), "1");
    EXPECT_FALSE(store->doclingSearchIndex()->search("川の成り立ち", SearchScope::all).empty());

    // A stored figure record makes the catalogue authoritative: the records alone.
    BookFigureUpsert figure;
    figure.id = "fig-stored";
    figure.pageNumber = 4;
    figure.kind = "figure";
    figure.number = "9";
    figure.title = "手で加えた図";
    figure.caption = "説明";
    figure.crop = {0.1, 0.1, 0.5, 0.5};
    figure.source = "human";
    books.storeFigure(book.id, figure);
    readerContent->removeBook(book.id);  // not the copy stored by the first open
    auto withRecords = makeStore(book);
    open(*withRecords);
    EXPECT_TRUE(withRecords->figureCatalogInitialized());
    ASSERT_EQ(withRecords->figures->size(), 1u);
    EXPECT_EQ(withRecords->figures->front().id, "fig-stored");

    // The catalogue status can't be read: the records are used, but only to
    // complete the detected figures.
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/figures/status"}, {"status", 500}, {"body", "down"}});
    readerContent->removeBook(book.id);
    auto partial = makeStore(book);
    open(*partial);
    backend().clearFaults();
    EXPECT_FALSE(partial->figureCatalogInitialized());
    const auto detected = BookFigureDetector::detectFigures(
        BookFigureDetector::captionMatchesInPages(partial->pages()), stored.documentData);
    std::vector<std::string> ids;
    for (const auto& f : partial->figures.get()) ids.push_back(f.id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "fig-stored"), ids.end());
    for (const auto& f : detected) EXPECT_NE(std::find(ids.begin(), ids.end(), f.id), ids.end()) << f.id;
    EXPECT_EQ(ids.size(), detected.size() + 1);

    // Without a stored document: no labels, no structure, the caption figures kept.
    const auto bare = bookOf(books.store({.process = false}));
    auto without = makeStore(bare);
    open(*without);
    EXPECT_TRUE(without->document.get());
    EXPECT_TRUE(without->pageLabels->labels.empty());
    EXPECT_FALSE(without->doclingStructure.get());
    EXPECT_FALSE(without->doclingSearchIndex());
    EXPECT_EQ(without->figures.get(), BookFigureDetector::captionMatchesInPages(without->pages()));
}

TEST_F(NativeReaderStoreTest, ResourcesMayArriveBeforeOrAfterThePDF) {
    const auto book = bookOf(books.store());

    // After: the document's manifest waits until the book is shown.
    {
        const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"count", 1}});
        auto store = makeStore(book);
        bool finished = false;
        store->load([&] { finished = true; });
        ASSERT_TRUE(testing::runUntil(actor, [&] { return finished; }));
        EXPECT_TRUE(store->document.get());
        EXPECT_TRUE(store->isLoadingResources());
        EXPECT_TRUE(store->pageLabels->labels.empty());
        backend().release(hold);
        ASSERT_TRUE(testing::runUntil(actor, [&] { return !store->isLoadingResources(); }));
        EXPECT_EQ(store->pageLabels->label(3), "1");
        EXPECT_TRUE(store->doclingSearchIndex());
    }

    // Before: the source download waits until the resources are applied.
    fs::remove_all(sources->rootURL());
    fs::remove_all(searchable->rootURL());
    {
        const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/source"}, {"count", 1}});
        auto store = makeStore(book);
        bool finished = false;
        store->load([&] { finished = true; });
        ASSERT_TRUE(testing::runUntil(actor, [&] { return store->doclingSearchIndex() != nullptr; }));
        EXPECT_FALSE(store->document.get());
        EXPECT_TRUE(store->isLoading.get());
        EXPECT_EQ(store->pageLabels->label(3), "1");
        backend().release(hold);
        ASSERT_TRUE(testing::runUntil(actor, [&] { return finished; }));
        EXPECT_TRUE(store->document.get());
        EXPECT_EQ(store->pageLabels->label(3), "1");
    }
}

TEST_F(NativeReaderStoreTest, AStoreReleasedWhileOpeningIsLeftAlone) {
    const auto book = bookOf(books.store({.process = false}));
    backend().clearLog();
    const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/source"}, {"count", 1}});
    auto store = makeStore(book);
    bool finished = false;
    store->load([&] { finished = true; });
    store->load();  // while the first is running: nothing more
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store->statusMessage.get() == "初回の読書データを準備しています"; }));
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    ASSERT_TRUE(testing::runUntil(actor, [&] { return !store->isLoadingResources(); }));
    std::weak_ptr<NativeReaderStore> weak = store;
    store.reset();
    EXPECT_TRUE(weak.expired());

    // The download ends after the window closed: nothing is built or stored.
    backend().release(hold);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return sources->cachedSourcePDF(book.id); }));
    actor.runUntilIdle();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(storedSearchablePDFs().empty());
    EXPECT_EQ(requests("/pages"), 1u);
}

// A store released while its stored document loads goes at once, on the
// main actor: the load holds it weakly, so its last reference never drops on
// the loader thread, and the load's end updates nothing.
TEST_F(NativeReaderStoreTest, AStoreReleasedWhileItsDocumentLoadsIsDestroyedOnTheMainActor) {
    const auto book = bookOf(books.store());
    const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"count", 1}});
    // Goes with the store's services, so with the store: records the thread.
    struct DestructionProbe {
        explicit DestructionProbe(std::thread::id* on) : on(on) {}
        ~DestructionProbe() { *on = std::this_thread::get_id(); }
        std::thread::id* on;
    };
    std::thread::id destroyedOn;
    auto s = services();
    s.runInBackground = [probe = std::make_shared<DestructionProbe>(&destroyedOn),
                         run = s.runInBackground](std::function<void()> work) { run(std::move(work)); };
    auto store = NativeReaderStore::create(book, std::nullopt, std::nullopt, SearchScope::all,
                                           ReaderDisplayMode::single, ReaderFitMode::fitPage, std::move(s));
    bool finished = false;
    store->load([&] { finished = true; });
    ASSERT_TRUE(testing::runUntil(actor, [&] { return finished; }));
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    ASSERT_TRUE(store->isLoadingResources());

    std::weak_ptr<NativeReaderStore> weak = store;
    store.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());

    // The load ends after the window let go: it finds no store to update.
    backend().release(hold);
    std::vector<std::jthread> running;
    {
        std::lock_guard lock(workersMutex);
        running.swap(workers);
    }
    running.clear();
    actor.runUntilIdle();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST_F(NativeReaderStoreTest, TheAnnotationsModelIsMadeOnce) {
    const auto book = bookOf(books.store({.uploadPages = false, .process = false}));
    auto store = makeStore(book);
    auto& first = store->userAnnotations();
    EXPECT_EQ(&first, &store->userAnnotations());
    EXPECT_EQ(first.bookId(), book.id);
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// A reopen takes the search index stored before and reads the rest from the
// document's reading copy: what it builds is what the first open built from
// the whole document.
TEST(NativeReaderStoreResources, AReopenWithItsStoredIndexBuildsWhatTheFirstOpenBuilt) {
    for (const char* name : {"multi_page.json", "2305.03393v1-pg9.json", "picture_classification.json"}) {
        SCOPED_TRACE(name);
        auto root = nlohmann::json::parse(files::readFile(testing::testDataPath(std::string("docling/") + name)));
        // The recognised pages an import adds, which the reading copy leaves out.
        root["body"]["meta"]["tomelet__enrichment"] = {
            {"structure", {{"title", "本"}, {"sections", nlohmann::json::array({{{"id", "c1"}, {"level", 1}, {"title", "第1章"}, {"startPage", 1}, {"endPage", 1}}})}}},
            {"apple_ocr_pages", nlohmann::json::array({{{"pageNumber", 1}, {"width", 100}, {"height", 100}, {"lines", nlohmann::json::array({{{"text", "一行"}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.05}}})}}})},
            {"page_layouts", nlohmann::json::array()}};
        CachedDoclingDocument document;
        document.data = root.dump();
        document.manifest.documentSha256 = "test";
        const auto first = NativeReaderStore::makeDoclingResources(document, "本", 3, {}, {});
        const auto reopened = NativeReaderStore::makeDoclingResources(document, "本", 3, {}, {}, first.index);
        EXPECT_EQ(reopened.figures, first.figures);
        EXPECT_EQ(reopened.structure, first.structure);
        EXPECT_EQ(reopened.pictureRegions, first.pictureRegions);
        EXPECT_EQ(reopened.readingOrder.paragraphsByPage, first.readingOrder.paragraphsByPage);
        EXPECT_EQ(reopened.pageLabels.labels, first.pageLabels.labels);
        EXPECT_EQ(reopened.index, first.index);
    }
}

} // namespace
} // namespace tomelet
