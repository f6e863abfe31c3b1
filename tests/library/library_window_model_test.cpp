// The library window's model on a manual main actor with a real library
// store against the development backend: the stored shelf settings, the
// derived shelf lists, the debounced text search on the virtual clock, the
// on-device refresh, the collection selection, the deletion dialogs and
// files dropped on the window.
#include "library/library_window_model.h"

#include "queue_store_fixture.h"

#include <chrono>

namespace tomelet {
namespace {

using namespace tomelet::testing;
using namespace std::chrono_literals;
using Kind = LibraryTextSearchPhase::Kind;

// The books share status, page count and creation time, so differences in shelf order or filtering
// come from the id, the title, the series or what a test sets in the store.
Book windowBook(std::string id, std::optional<std::string> seriesId = std::nullopt) {
    Book b;
    b.id = std::move(id);
    b.title = "本 " + b.id;
    b.status = "ready";
    b.pageCount = 10;
    b.seriesId = std::move(seriesId);
    b.createdAt = "2026-01-01T00:00:00Z";
    return b;
}

LibraryCollection collection(std::string id, std::vector<std::string> bookIds = {}) {
    // Filled by position, so the order of the fields in LibraryCollection matters. The id is
    // copied, not moved, because the title in the same list still reads it.
    return {id, "棚 " + id, std::move(bookIds), "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"};
}

// The window holds a reference to the store and a raw pointer to the text search, so both must
// outlive it. SetUp creates the window last and TearDown destroys it first, before the base
// fixture takes down what the store was built on.
class LibraryWindowModelTest : public QueueStoreTest {
protected:
    void SetUp() override {
        QueueStoreTest::SetUp();
        store = makeStore();
        LibraryTextSearchModel::Dependencies searchDeps;
        // The search goes through the fixture's API client, so a query ends up as a request that
        // searchedQueries can read from the backend's log. The stop token is handed on so that a
        // cancelled search can also end its request.
        searchDeps.search = [this](const std::string& query, std::stop_token stop) {
            return api.searchLibrary(query, LibraryTextSearchModel::kBackendHitLimit, stop);
        };
        searchDeps.documentCache = &documents;
        searchDeps.mainActor = &actor;
        textSearch = std::make_unique<LibraryTextSearchModel>(std::move(searchDeps));
        window = makeWindow();
    }
    void TearDown() override {
        window.reset();
        textSearch.reset();
        store.reset();
        QueueStoreTest::TearDown();
    }

    // Each window made here shares the same settings, store and text search, which lets a test
    // open a second window and see what the first one stored.
    std::unique_ptr<LibraryWindowModel> makeWindow() {
        LibraryWindowModel::Dependencies deps;
        deps.settings = windowSettings;
        deps.mainActor = &actor;
        deps.textSearch = textSearch.get();
        return std::make_unique<LibraryWindowModel>(*store, std::move(deps));
    }

    // Reads the queries back from the logged request bodies, in log order. The list starts again
    // from empty after clearLog.
    std::vector<std::string> searchedQueries() {
        std::vector<std::string> out;
        for (const auto& entry : backend().logFor("POST", "/search/semantic"))
            out.push_back(nlohmann::json::parse(entry["body"].get<std::string>())["query"]);
        return out;
    }
    // Call this once the typing delay has run out. While the phase is still idle the condition
    // already holds, and the helper would return before the search began. A failed ASSERT here
    // leaves only this helper, not the calling test.
    void runSearchToItsEnd() {
        ASSERT_TRUE(runUntil(actor, [&] { return textSearch->phase->kind != Kind::searching; }));
    }

    // Initialised when the fixture object is constructed, before SetUp runs, so the stores path
    // has to be ready by then.
    std::shared_ptr<Settings> windowSettings = std::make_shared<Settings>(stores / "window-settings.json");
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryTextSearchModel> textSearch;
    std::unique_ptr<LibraryWindowModel> window;
};

TEST_F(LibraryWindowModelTest, StoredSettingsReadUnknownTextAsTheDefault) {
    struct Case {
        std::optional<nlohmann::json> layout, sort;
        LibraryLayout expectedLayout;
        LibrarySortOrder expectedSort;
    };
    // The stored words are matched exactly, so "List" is unknown and falls back to the grid. A
    // value of the wrong JSON type, such as 5 or an array, is treated the same way instead of
    // throwing.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, LibraryLayout::grid, LibrarySortOrder::recentlyRead},
        {"list", "author", LibraryLayout::list, LibrarySortOrder::author},
        {"List", "bogus", LibraryLayout::grid, LibrarySortOrder::recentlyRead},
        {5, nlohmann::json::array({"title"}), LibraryLayout::grid, LibrarySortOrder::recentlyRead},
    };
    for (const auto& c : cases) {
        // Both keys are removed first, or a row without a value would read what the row before it
        // stored. The window was created before these writes, so layout() and sort() must read the
        // settings on each call and not keep a copy from construction.
        windowSettings->remove(LibraryWindowModel::kLayoutKey);
        windowSettings->remove(LibraryWindowModel::kSortKey);
        if (c.layout) windowSettings->set(LibraryWindowModel::kLayoutKey, *c.layout);
        if (c.sort) windowSettings->set(LibraryWindowModel::kSortKey, *c.sort);
        EXPECT_EQ(window->layout(), c.expectedLayout);
        EXPECT_EQ(window->sort(), c.expectedSort);
    }
    int redraws = 0;
    auto watch = window->settingsChanged.connect([&] { ++redraws; });
    window->setLayout(LibraryLayout::list);
    window->setSort(LibrarySortOrder::title);
    // One signal for each setter.
    EXPECT_EQ(redraws, 2);
    EXPECT_EQ(windowSettings->string(LibraryWindowModel::kLayoutKey), "list");
    EXPECT_EQ(windowSettings->string(LibraryWindowModel::kSortKey), "title");
    // Another window of the same user reads them.
    EXPECT_EQ(makeWindow()->layout(), LibraryLayout::list);
}

// The delay is 450 ms from the last change. "ab" waits 300 ms and is replaced; "abc" then waits
// 449 ms without a request, although 749 ms have passed since the first change. One more
// millisecond starts the search, and "ab" is never sent.
TEST_F(LibraryWindowModelTest, TheBodyTextIsSearchedOnceTypingPauses) {
    window->appeared();
    backend().clearLog();
    window->searchText = "ab";
    actor.advance(300ms);
    window->searchText = "abc";
    actor.advance(449ms);
    EXPECT_TRUE(searchedQueries().empty());
    EXPECT_EQ(textSearch->phase->kind, Kind::idle);
    actor.advance(1ms);
    runSearchToItsEnd();
    EXPECT_EQ(searchedQueries(), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(textSearch->phase->kind, Kind::finished);

    // The same text again is the same key: nothing runs.
    window->searchText = "abc";
    // Longer than the delay, so a search wrongly scheduled for the unchanged text would have shown
    // up in the log.
    actor.advance(1s);
    EXPECT_EQ(searchedQueries().size(), 1u);

    // Switching to the offline copy of the list runs the query again.
    store->isShowingOfflineLibrary = true;
    // The text hasn't changed, so it must be the offline flag that makes the key differ. It goes
    // through the same delay as typing.
    actor.advance(450ms);
    runSearchToItsEnd();
    EXPECT_EQ(searchedQueries(), (std::vector<std::string>{"abc", "abc"}));

    // Blank text: idle at once, without waiting.
    window->searchText = " \n\u3000";
    // Checked without advancing the clock. The text includes U+3000, the ideographic space, which
    // has to count as blank like the ASCII ones.
    EXPECT_EQ(textSearch->phase->kind, Kind::idle);
    EXPECT_FALSE(window->isSearching());

    // Off screen, a pending search is dropped.
    window->searchText = "xyz";
    window->disappeared();
    actor.advance(1s);
    actor.runUntilIdle();
    EXPECT_EQ(searchedQueries().size(), 2u);
}

TEST_F(LibraryWindowModelTest, OnDeviceStateIsRefreshedWhenShownNavigatedOrReactivated) {
    int refreshes = 0;
    // Counts change signals of the store's set of on-device books as a measure of refreshes.
    auto watch = store->locallyAvailableBookIDs.changed.connect([&] { ++refreshes; });
    window->setAppearsActive(true);  // off screen: nothing yet
    actor.runUntilIdle();
    EXPECT_EQ(refreshes, 0);
    window->appeared();
    ASSERT_TRUE(runUntil(actor, [&] { return refreshes == 1; }));
    // The key is the depth of the navigation path and the active flag. A refresh runs when the key
    // changes while the window is shown, so assigning another empty path below does nothing, while
    // pushing one route turns it into "1-false".
    EXPECT_EQ(window->onDeviceTaskKey(), "0-true");
    window->setAppearsActive(true);  // same key
    store->navigationPath = std::vector<ReaderRoute>{};
    actor.runUntilIdle();
    EXPECT_EQ(refreshes, 1);
    window->setAppearsActive(false);
    ASSERT_TRUE(runUntil(actor, [&] { return refreshes == 2; }));
    store->navigationPath = std::vector<ReaderRoute>{ReaderRoute{windowBook("b1"), {}, {}, SearchScope::all}};
    ASSERT_TRUE(runUntil(actor, [&] { return refreshes == 3; }));
    EXPECT_EQ(window->onDeviceTaskKey(), "1-false");
}

TEST_F(LibraryWindowModelTest, DerivedShelfListsFollowTheViewState) {
    // The order is mixed on purpose. b2 moves to the front because it alone has a reading time,
    // and s1 and s2 fold into one entry for series "s".
    store->books = std::vector<Book>{windowBook("b1"), windowBook("s1", "s"), windowBook("b2"), windowBook("s2", "s")};
    BookReadingSummary reading;
    reading.state = BookReadingSummary::State::reading;
    reading.percent = 10;
    reading.lastReadAt = SystemTime{} + std::chrono::hours(1);
    store->readingSummaries = std::map<std::string, BookReadingSummary>{{"b2", reading}};
    store->collections = std::vector<LibraryCollection>{collection("c1", {"b1", "s1"})};

    auto itemIds = [&] {
        std::vector<std::string> out;
        for (const auto& item : window->shelfItems()) out.push_back(item.id());
        return out;
    };
    EXPECT_EQ(itemIds(), (std::vector<std::string>{"book-b2", "book-b1", "series-s"}));
    ASSERT_TRUE(window->continueReading());
    EXPECT_EQ(window->continueReading()->id, "b2");

    // A filter or a collection hides the continue card.
    window->filter = LibraryFilter::unread;
    EXPECT_FALSE(window->continueReading());
    window->filter = LibraryFilter::all;
    window->selectedCollectionId = "c1";
    EXPECT_FALSE(window->continueReading());
    // The collection holds only s1 of the series, and it is listed as a book of its own, not as
    // "series-s".
    EXPECT_EQ(itemIds(), (std::vector<std::string>{"book-b1", "book-s1"}));
    // A selection of a collection the store doesn't have hides the card too,
    // but doesn't narrow the shelf.
    window->selectedCollectionId = "gone";
    EXPECT_FALSE(window->continueReading());
    EXPECT_EQ(window->visibleBooks().size(), 4u);
    window->selectedCollectionId = std::nullopt;

    // While searching: every visible book singly, no continue card.
    window->searchText = " 本 s";
    // True at once, without the delay that the body text search waits for: the shelf is filtered
    // by title as the text changes. The query is trimmed, so " 本 s" matches "本 s1" and "本 s2" but
    // not "本 b1".
    EXPECT_TRUE(window->isSearching());
    EXPECT_EQ(itemIds(), (std::vector<std::string>{"book-s1", "book-s2"}));
    EXPECT_FALSE(window->continueReading());
    window->searchText = "";

    // No books: the shelf area while loading, else the empty library.
    store->books = std::vector<Book>{};
    store->isLoading = true;
    EXPECT_TRUE(window->showsShelfArea());
    store->isLoading = false;
    EXPECT_FALSE(window->showsShelfArea());
}

TEST_F(LibraryWindowModelTest, ASelectedCollectionThatGoesAwayIsDeselected) {
    store->collections = std::vector<LibraryCollection>{collection("c1"), collection("c2")};
    window->selectedCollectionId = "c1";
    // c1 changes its position and its books but keeps its id, and that is enough to stay selected.
    // Only the next list, which has no c1, clears the selection.
    store->collections = std::vector<LibraryCollection>{collection("c2"), collection("c1", {"b9"})};
    EXPECT_EQ(window->selectedCollectionId.get(), "c1");
    store->collections = std::vector<LibraryCollection>{collection("c2")};
    EXPECT_EQ(window->selectedCollectionId.get(), std::nullopt);

    // Deleting the selected collection clears the selection before the
    // request, and it stays cleared when the request fails.
    store->collections = std::vector<LibraryCollection>{collection("c1")};
    window->selectedCollectionId = "c1";
    window->collectionPendingDeletion = collection("c1");
    EXPECT_EQ(window->collectionDeletionTitle(), "コレクション「棚 c1」を削除しますか？");
    // Makes the backend answer this deletion with a 500, so that the failure path runs.
    backend().addFault({{"method", "DELETE"}, {"path", "/collections/c1"}, {"status", 500}, {"body", "down"}});
    backend().clearLog();
    window->confirmCollectionDeletion();
    // Checked before the actor runs again, so both values must be cleared within
    // confirmCollectionDeletion itself and not when the answer arrives.
    EXPECT_EQ(window->selectedCollectionId.get(), std::nullopt);
    EXPECT_EQ(window->collectionPendingDeletion.get(), std::nullopt);
    // The error arrives with the failed answer, so the selection is looked at again only after
    // this wait; earlier, it couldn't show whether the failure brings it back.
    ASSERT_TRUE(runUntil(actor, [&] { return store->errorMessage->has_value(); }));
    EXPECT_EQ(backend().logFor("DELETE", "/collections/c1").size(), 1u);
    EXPECT_EQ(window->selectedCollectionId.get(), std::nullopt);
    window->dismissError();
    EXPECT_EQ(store->errorMessage.get(), std::nullopt);
}

TEST_F(LibraryWindowModelTest, BookDeletionDialogTitleAndCancel) {
    // With no book pending the title still reads as a sentence, using a general word for the book.
    EXPECT_EQ(window->bookDeletionTitle(), "「この書籍」を削除しますか？");
    auto pending = windowBook("b1");
    pending.title = "  <b>題</b>  ";
    window->bookPendingDeletion = pending;
    // The title is inserted as it is: spaces aren't trimmed and markup isn't escaped.
    EXPECT_EQ(window->bookDeletionTitle(), "「  <b>題</b>  」を削除しますか？");
    window->cancelBookDeletion();
    EXPECT_EQ(window->bookPendingDeletion.get(), std::nullopt);
}

TEST_F(LibraryWindowModelTest, OnlyLocalFilesOfADropReachTheImport) {
    restore(*store);
    // Paused before the first drop, so that added jobs stay in the queue and its size can be used
    // to count them.
    store->pauseImportQueue();
    // Expects an absolute path and does no percent-encoding, so the file names used here have to
    // be plain.
    auto url = [](const fs::path& p) { return "file://" + p.string(); };
    const auto pdf = makePDF("a.pdf");
    const auto notes = folder / "b.txt";
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before it is dropped.
    std::ofstream(notes) << "text\n";

    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::size_t staged;
        std::optional<std::string> status, error;
    };
    // When at least one PDF is accepted, the rest are only counted in the status message; when
    // none is, there is an error and no status. A web address counts as not a PDF even if it ends
    // in ".pdf".
    const std::vector<Case> cases{
        {"a PDF and a text file", {url(pdf), url(notes)}, 1, "PDFではない1件のファイルは追加しませんでした", std::nullopt},
        {"a text file alone", {url(notes)}, 0, std::nullopt, "追加できるのはPDFだけです。"},
        {"a web address", {"https://example.com/a.pdf"}, 0, std::nullopt, "追加できるのはPDFだけです。"},
        {"a PDF and a web address", {url(pdf), "https://example.com/c.pdf"}, 1,
         "PDFではない1件のファイルは追加しませんでした", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The queue isn't emptied between cases, so growth is measured. The last case drops a.pdf
        // again and still expects one more job, so a repeated file isn't merged with the earlier
        // one.
        const auto before = store->importQueue->size();
        store->statusMessage = "";
        store->errorMessage = std::nullopt;
        window->isDropTargeted = true;
        window->drop(c.urls);
        // The drop highlight ends within drop itself, before the import has staged anything.
        EXPECT_FALSE(*window->isDropTargeted);
        if (c.status) {
            EXPECT_EQ(store->statusMessage.get(), *c.status);
        }
        EXPECT_EQ(store->errorMessage.get(), c.error);
        if (c.staged > 0) {
            // Staging finishes later on the actor, so the size is waited for. Running the actor
            // until idle afterwards lets an unwanted extra job appear before the final count.
            ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == before + c.staged; }));
        }
        actor.runUntilIdle();
        EXPECT_EQ(store->importQueue->size(), before + c.staged);
    }
}

} // namespace
} // namespace tomelet
