// Reader stores opened on books of blank pages stored on the development
// backend, shown from their source file, with a reading-positions file of
// the test's own and no other devices unless a test gives a source.
#pragma once

#include "dev_backend_fixture.h"
#include "diagnostics/activity_log.h"
#include "library/figure_description_queue.h"
#include "library/tomelet_content_repository.h"
#include "platform/core/notification_center.h"
#include "offline/reading_position_store.h"
#include "platform/core/worker_pool.h"
#include "reader/native_reader_store.h"
#include "run_until.h"
#include "stored_books.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

namespace tomelet::testing {

class ReaderStoreTest : public DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        const auto stores = folder() / "stores";
        sources.emplace(stores / "SourcePDF");
        documents.emplace(stores / "DoclingDocument");
        figureImages.emplace(stores / "FigureImages");
        searchable.emplace(stores / "SearchablePDF");
        readerContent.emplace(stores / "ReaderContent");
        content.emplace(api, TomeletContentRepository::Stores{*sources, *documents, *figureImages, *searchable,
                                                              *readerContent},
                        TomeletContentRepository::Account{}, [](std::function<void()> work) { work(); });
        preferences = std::make_shared<ReaderDisplayPreferenceStore>(std::make_shared<Settings>(folder() / "settings.json"));
        positions.emplace(positionsFile());
        figureActivityLog.emplace(folder() / "figure-activity.ndjson");
        figureQueue = std::make_unique<FigureDescriptionQueue>(FigureDescriptionQueue::Dependencies{
            &actor, &*content, &figureNotifications, &*figureActivityLog, nullptr, nullptr});
    }

    // Every piece of background work has ended before the test's peers go.
    void TearDown() override {
        joinWorkers();
        figureQueue.reset();
        DevBackendTest::TearDown();
    }

    // Waits for the background work started so far; false when there was none.
    bool joinWorkers() {
        std::vector<std::jthread> running;
        {
            std::lock_guard lock(workersMutex);
            running.swap(workers);
        }
        return !running.empty();
    }

    // Runs the main actor and the background work until neither has anything
    // left, the views' detached work (thumbnails, pictures) included: it
    // posts to this test's main actor, which goes with the test.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (true) {
            actor.runUntilIdle();
            if (joinWorkers()) continue;
            if (detachedWorkInFlight() == 0 || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        actor.runUntilIdle();
    }

    std::filesystem::path folder() const { return std::filesystem::path(std::getenv("TMPDIR")); }
    std::filesystem::path positionsFile() const { return folder() / "reading-positions.json"; }

    // A book of `pages` blank pages, ready on the backend.
    Book bookWithPages(int pages) {
        const auto path = folder() / ("blank-" + std::to_string(pages) + "-" + std::to_string(++booksMade) + ".pdf");
        std::ofstream(path, std::ios::binary) << tinyPdf(std::vector<TinyPdfPage>(
            static_cast<std::size_t>(pages), TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
        StoredBookSpec spec;
        spec.sourcePDF = path;
        spec.uploadPages = false;
        spec.process = false;
        return api.fetchBook(books.store(spec).id);
    }

    NativeReaderStoreServices services(std::shared_ptr<RemoteReadingPositionSource> remote = nullptr) {
        NativeReaderStoreServices s;
        s.actor = &actor;
        s.content = &*content;
        s.displayPreferenceStore = preferences;
        s.largeSourceThreshold = 0;  // shown from the source file as it is
        s.positionStore = positionStore ? positionStore : &*positions;
        s.remotePositions = std::move(remote);
        // A window follows the book's figure queue once the book has loaded.
        s.figureQueue = figureQueue.get();
        s.runInBackground = [this](std::function<void()> work) {
            std::lock_guard lock(workersMutex);
            workers.push_back(spawnThread(std::move(work)));
        };
        return s;
    }

    std::shared_ptr<NativeReaderStore> makeStore(const Book& book, std::optional<std::int64_t> page = std::nullopt,
                                                 std::shared_ptr<RemoteReadingPositionSource> remote = nullptr) {
        return NativeReaderStore::create(book, page, std::nullopt, SearchScope::all, ReaderDisplayMode::single,
                                         ReaderFitMode::fitPage, services(std::move(remote)));
    }

    // Waits for the open and the resource load to end.
    void open(NativeReaderStore& store) {
        bool finished = false;
        store.load([&] { finished = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return finished && !store.isLoadingResources(); }));
        ASSERT_TRUE(store.document.get());
    }

    std::shared_ptr<NativeReaderStore> openStore(const Book& book, std::optional<std::int64_t> page = std::nullopt,
                                                 std::shared_ptr<RemoteReadingPositionSource> remote = nullptr) {
        auto store = makeStore(book, page, std::move(remote));
        open(*store);
        return store;
    }

    ManualMainActor actor;
    StoredBooks books{backend().baseURL()};
    APIClient api{backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};
    std::optional<SourcePDFCache> sources;
    std::optional<DoclingDocumentCache> documents;
    std::optional<FigureImageCache> figureImages;
    std::optional<SearchablePDFCache> searchable;
    std::optional<ReaderContentCache> readerContent;
    std::optional<TomeletContentRepository> content;
    std::shared_ptr<ReaderDisplayPreferenceStore> preferences;
    std::optional<ReadingPositionStore> positions;
    // Replaces the positions file's store when set.
    ReadingPositionStoring* positionStore = nullptr;
    // The figure queue the stores follow, on the test's own main actor.
    NotificationCenter figureNotifications{&actor};
    std::optional<TomeletActivityLog> figureActivityLog;
    std::unique_ptr<FigureDescriptionQueue> figureQueue;
    int booksMade = 0;
    std::mutex workersMutex;
    std::vector<std::jthread> workers;
};

} // namespace tomelet::testing
