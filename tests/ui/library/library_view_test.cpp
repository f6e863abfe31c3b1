// The library window offscreen with a real library store against the
// development backend: the shelf's cells and what a click on them opens, the
// lazy grid over a large library, the empty library, the search field, the
// series sheet and its backend calls, drops, the file picker and the
// window-modal alerts.
#include "library_test_support.h"
#include "queue_store_fixture.h"

#include "library/figure_description_queue.h"
#include "offline/cover_image_cache.h"
#include "platform/image/image_decoding.h"
#include "ui/library/book_cover_view.h"
#include "ui/library/library_shelf_view.h"
#include "ui/library/library_view.h"
#include "ui/library/series_actions.h"
#include "ui/library/series_detail_sheet.h"
#include "ui/library/series_stack_card.h"
#include "ui/shell/authenticated_remote_image.h"
#include "ui/qt/lazy_cell_grid.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>

namespace tomelet {
namespace {

using namespace tomelet::testing;
using namespace std::chrono_literals;

// Drives a LibraryView as a user would, then checks the widgets, the store and the requests the
// backend logged. SetUp builds cover loading, store, text search and figure queue before the view
// that is handed them. Tests assign books or state to the store or to the view's model, let Qt
// events and the main actor run, and look widgets up by object name. Routes meant for the reader
// collect in opened, and the file picker answers with whatever picked holds. State changes reach
// the widgets through the event loop, so a check on a widget usually follows processQtEvents or
// settle.
class LibraryViewTest : public QueueStoreTest {
protected:
    void SetUp() override {
        QueueStoreTest::SetUp();
        covers = std::make_unique<TestCoverLoading>(actor);
        store = makeStore();
        LibraryTextSearchModel::Dependencies searchDeps;
        // The stop token is passed on to the request, so that a search which is replaced or
        // abandoned can end its call.
        searchDeps.search = [this](const std::string& query, std::stop_token stop) {
            return api.searchLibrary(query, LibraryTextSearchModel::kBackendHitLimit, stop);
        };
        searchDeps.documentCache = &documents;
        searchDeps.mainActor = &actor;
        textSearch = std::make_unique<LibraryTextSearchModel>(std::move(searchDeps));
        figures = std::make_unique<FigureDescriptionQueue>(
            FigureDescriptionQueue::Dependencies{&actor, repository.get(), nullptr, &activityLog, nullptr, nullptr});
        LibraryView::Dependencies deps;
        deps.figureQueue = figures.get();
        deps.model.settings = std::make_shared<Settings>(stores / "window-settings.json");
        deps.model.mainActor = &actor;
        deps.model.textSearch = textSearch.get();
        // Returns picked as it stands when the picker is asked, so a test sets it before
        // triggering the import. An empty list plays the part of a cancelled dialog.
        deps.filePicker = [this](QWidget* parent) {
            pickerParents.push_back(parent);
            return picked;
        };
        deps.openReader = ReaderOpenAction{[this](const ReaderRoute& route) { opened.push_back(route); }};
        view = std::make_unique<LibraryView>(*store, std::move(deps));
        view->resize(1000, 760);
    }
    void TearDown() override {
        // The view goes first: it was given a reference to the store and a bare pointer to the
        // text search, and both must still exist while it is destroyed.
        view.reset();
        textSearch.reset();
        store.reset();
        covers.reset();
        QueueStoreTest::TearDown();
    }

    // Books b1... in that shelf order (newer createdAt first).
    static std::vector<Book> books(int count) {
        std::vector<Book> out;
        for (int i = 1; i <= count; ++i) {
            Book b = shelfBook("b" + std::to_string(i));
            b.createdAt = "2026-01-01T00:00:00Z";
            // The year falls as the number rises: b1 gets 2999, b2 gets 2998, and b2000 still has
            // the four digits of 1000. Counts much beyond that would give shorter years, which no
            // longer sort correctly as text.
            b.createdAt = std::to_string(3000 - i) + "-01-01T00:00:00Z";
            out.push_back(b);
        }
        return out;
    }
    // Call this after the store is filled. It refreshes the shelf directly and then runs a few
    // event passes, so cells exist and have their final geometry before a test clicks or measures
    // them.
    void showView() {
        view->show();
        settle(actor, [] { return true; });
        view->shelf().refreshNow();
        // Layouts settle upwards one event pass per level.
        for (int i = 0; i < 3; ++i) processQtEvents();
    }
    // The logged bodies are text. Parsing them lets tests compare JSON values without depending on
    // spacing or key order.
    std::vector<nlohmann::json> patchBodies(const std::string& bookId) {
        std::vector<nlohmann::json> out;
        for (const auto& entry : backend().logFor("PATCH", "/books/" + bookId))
            out.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
        return out;
    }
    // Waits for the running count to reach zero, then drains the actor and the Qt queue, so that
    // follow-up work reaches the store and the widgets. A failed assertion here leaves just this
    // helper; the calling test carries on.
    void waitForSeriesActions() {
        ASSERT_TRUE(settle(actor, [&] { return view->seriesActions().running() == 0; }));
        actor.runUntilIdle();
        processQtEvents();
    }
    // Two books of a series "全集" on the backend, loaded into the store.
    std::string makeSeries(std::vector<std::string>& ids) {
        // Fills the caller's vector in creation order, and the series is created from the same two
        // identifiers.
        ids = {api.createBook("一", "one.pdf"), api.createBook("二", "two.pdf")};
        auto series = api.createSeries("全集", ids);
        bool loaded = false;
        store->loadBooks([&] { loaded = true; });
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(runUntil(actor, [&] { return loaded; }));
        return series.id;
    }
    // Looks through the view's descendants and gives null when no push button has the name. A
    // hidden button is found too, so visibility needs its own check.
    QPushButton* button(const QString& name) const { return view->findChild<QPushButton*>(name); }

    std::unique_ptr<TestCoverLoading> covers;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibraryTextSearchModel> textSearch;
    std::unique_ptr<FigureDescriptionQueue> figures;
    std::unique_ptr<LibraryView> view;
    std::vector<ReaderRoute> opened;
    std::vector<QWidget*> pickerParents;
    std::vector<QUrl> picked;
    LibraryAppearanceScope light;
};

TEST_F(LibraryViewTest, ShelfCellsOpenTheReaderOrTheSeriesSheet) {
    auto shelf = books(10);
    // b3 and b8 share a series and lie apart on the shelf, so grouping has to bring them together.
    shelf[2].seriesId = shelf[7].seriesId = "s";
    shelf[2].seriesTitle = shelf[7].seriesTitle = "全集";
    store->books = shelf;
    showView();

    std::vector<std::string> ids;
    for (const auto& item : view->shelf().items()) ids.push_back(item.id());
    // Ten books with two in one series make eight single cells and one stack, nine items. The
    // stack stands at index 2, where b3, the first of its volumes, would have been.
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(ids[2], "series-s");
    ASSERT_NE(view->findChild<QWidget*>("library-grid"), nullptr);
    EXPECT_TRUE(view->findChild<QWidget*>("library-grid")->isVisible());

    auto* book = button("book-b1");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->accessibleName().toStdString(), "本 b1、A、未読、この端末にない");
    QTest::mouseClick(book, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    // A plain opening carries the book alone: no page, no query to highlight, and the default
    // scope.
    EXPECT_EQ(opened[0], (ReaderRoute{shelf[0], std::nullopt, std::nullopt, SearchScope::all}));

    auto* series = button("series-s");
    ASSERT_NE(series, nullptr);
    QTest::mouseClick(series, Qt::LeftButton);
    processQtEvents();
    auto* sheet = view->seriesSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName(), "series-detail-s");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(480, 540));
    EXPECT_EQ(sheet->volumes().size(), 2u);
    EXPECT_EQ(sheet->sheetTitle(), "全集");

    // Opening a volume closes the sheet and opens the book plainly.
    QTest::mouseClick(sheet->findChild<QPushButton*>("series-volume-b8"), Qt::LeftButton);
    processQtEvents();
    EXPECT_FALSE(view->model().selectedSeries->has_value());
    // The sheet is asked for again here, since the pointer taken before the click may no longer
    // point at a living widget.
    EXPECT_EQ(view->seriesSheet(), nullptr);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], (ReaderRoute{shelf[7], std::nullopt, std::nullopt, SearchScope::all}));

    // The list: the same cells as rows, in the tinted frame.
    view->model().setLayout(LibraryLayout::list);
    processQtEvents();
    processQtEvents();
    EXPECT_FALSE(view->findChild<QWidget*>("library-grid")->isVisible());
    auto* list = view->findChild<QWidget*>("library-list");
    EXPECT_TRUE(list->isVisible());
    // Looked up below the list frame and not below the view: a hidden grid cell of the same name
    // could otherwise be found in its place.
    ASSERT_NE(list->findChild<QPushButton*>("book-b2"), nullptr);
    EXPECT_TRUE(list->findChild<QPushButton*>("book-b2")->isVisible());
    EXPECT_TRUE(list->findChild<QPushButton*>("series-s")->isVisible());
}

TEST_F(LibraryViewTest, TwoThousandBooksNeverMakeTwoHundredCells) {
    store->books = books(2000);
    showView();
    auto* grid = view->shelf().grid();
    // Guards the upper bound below, which a grid that made no cells at all would also meet.
    EXPECT_GT(grid->cellsMade(), 0u);
    auto* scroll = view->findChild<QScrollArea*>("library-scroll");
    auto* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Steps by a seventh of the scroll range, with an event pass at each stop so the grid can fill
    // the newly visible rows. The range must be at least 7, or the step would be zero and the loop
    // would not end; two thousand books give far more.
    for (int value = 0; value < bar->maximum(); value += bar->maximum() / 7) {
        bar->setValue(value);
        processQtEvents();
    }
    // Integer division can leave the loop short of the end, so the bottom is visited explicitly;
    // the last book's cell is looked up there.
    bar->setValue(bar->maximum());
    processQtEvents();
    // Read after the whole trip, so cells added by scrolling count too. The bound is a tenth of
    // the number of books.
    EXPECT_LT(grid->cellsMade(), 200u);
    EXPECT_NE(button("book-b2000"), nullptr);
}

TEST_F(LibraryViewTest, AnAppearanceChangeRedrawsTheShelf) {
    store->books = books(3);
    showView();
    // Height and picture are both taken before the change, because the same grid and the same
    // button name are asked again afterwards.
    const int before = view->shelf().grid()->metrics().cellHeight;
    const QImage light = button("book-b1")->grab().toImage();
    // The this-> is needed: the local image named light hides the fixture's appearance member of
    // the same name.
    this->light.set({true, false, 1.6});
    processQtEvents();
    // Taller cells for the larger text, and other colours.
    EXPECT_GT(view->shelf().grid()->metrics().cellHeight, before);
    EXPECT_NE(button("book-b1")->grab().toImage(), light);
}

TEST_F(LibraryViewTest, NoBooksShowsTheShelfWhileLoadingElseTheEmptyLibrary) {
    // Set before the window shows, so that an empty shelf is first seen as one still loading and
    // not as an empty library.
    store->isLoading = true;
    showView();
    EXPECT_FALSE(view->shelf().showsEmptyLibrary());
    auto* line = view->findChild<QLabel*>("library-empty-filter");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "「すべての本」の本はありません。");

    // The book list stays empty; the loading flag alone switches the shelf from the filter line to
    // the empty library page.
    store->isLoading = false;
    processQtEvents();
    EXPECT_TRUE(view->shelf().showsEmptyLibrary());
    EXPECT_EQ(view->findChild<QLabel*>("library-empty-title")->text(), "本がありません");
    EXPECT_NE(view->findChild<QLabel*>("library-empty-description")->text().indexOf("Ctrl+,"), -1);
    auto* sample = button("restore-sample-book");
    // The button exists from the start and is merely hidden, so the same pointer serves the checks
    // below: shown once a sample is offered, disabled while one is being installed.
    EXPECT_FALSE(sample->isVisible());
    store->librarySamples = std::vector<LibrarySample>{{"k", "ja", "見本", {}, "available", std::nullopt}};
    processQtEvents();
    EXPECT_TRUE(sample->isVisible());
    EXPECT_TRUE(sample->isEnabled());
    store->isInstallingSample = true;
    processQtEvents();
    EXPECT_FALSE(sample->isEnabled());
}

TEST_F(LibraryViewTest, SearchFieldNarrowsAtOnceAndSearchesTextAfterAPause) {
    auto shelf = books(3);
    // Gives the three books distinct parts: b2 alone matches abc by title, b1 and b3 form a
    // series, and b3 has a reading record, which brings up the continue card.
    shelf[1].title = "abc の本";
    shelf[0].seriesId = shelf[2].seriesId = "s";
    shelf[2].reading = BookReadingRecord{2, "2026-03-01T10:00:00Z", std::nullopt, std::nullopt};
    store->books = shelf;
    // The books were assigned straight to the store, so the reading summaries are brought up to
    // date by hand before the window shows.
    store->refreshReadingSummaries();
    showView();
    ASSERT_NE(button("continue-reading"), nullptr);
    EXPECT_TRUE(button("continue-reading")->isVisible());
    EXPECT_EQ(view->findChild<QWidget*>("library-search")->property("placeholderText").toString(),
              "書名、著者、本文を検索");

    // Cleared after the window has shown, so that the request count below covers the typing alone.
    backend().clearLog();
    view->searchField()->setText("ab");
    // The clock moves 300 ms after ab and another 450 ms after abc. A single logged request at the
    // end shows that the second text replaced the first one's wait instead of adding a search of
    // its own.
    actor.advance(300ms);
    view->searchField()->setText("abc");
    view->shelf().refreshNow();
    // The shelf narrows at once, singly, without the continue card.
    EXPECT_EQ(view->shelf().items().size(), 1u);
    // The cell carries the book's own name, not a stack's: a query lists matching books one by
    // one.
    EXPECT_EQ(view->shelf().items()[0].id(), "book-b2");
    EXPECT_FALSE(button("continue-reading")->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("library-match-count")->text(), "書名・著者の一致 1冊");
    actor.advance(450ms);
    // The search is waited for through its phase, since the answer comes from the backend and not
    // from the advanced clock.
    ASSERT_TRUE(settle(actor, [&] { return textSearch->phase->kind == LibraryTextSearchPhase::Kind::finished; }));
    EXPECT_EQ(backend().logFor("POST", "/search/semantic").size(), 1u);
    processQtEvents();
    EXPECT_TRUE(view->findChild<QWidget*>("library-text-results")->isVisible());
    EXPECT_NE(view->findChild<QLabel*>("library-text-search-explanation"), nullptr);

    // A finished match opens its page with the query to highlight.
    LibraryTextSearchResult result{"abc", LibraryTextSearchSource::hybrid(), {}};
    // One group for b2 with one match on page 12. Book and page together form the button's name
    // below, library-text-match-b2-12.
    result.groups.push_back({shelf[1], {{"b2", 12, "abc です", std::string("abc")}}});
    // The finished phase is set by hand, so the click can be tested without the backend having to
    // return a hit.
    textSearch->phase = LibraryTextSearchPhase::finished(result);
    processQtEvents();
    auto* match = button("library-text-match-b2-12");
    ASSERT_NE(match, nullptr);
    QTest::mouseClick(match, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (ReaderRoute{shelf[1], 12, std::string("abc"), SearchScope::all}));

    // Only spaces: no search at all, the series grouped again.
    view->searchField()->setText("  ");
    processQtEvents();
    EXPECT_EQ(textSearch->phase->kind, LibraryTextSearchPhase::Kind::idle);
    EXPECT_FALSE(view->findChild<QWidget*>("library-text-results")->isVisible());
    // b1 and b3 are one stack again and b2 stands alone, which makes two items from three books.
    EXPECT_EQ(view->shelf().items().size(), 2u);
}

TEST_F(LibraryViewTest, SeriesSheetSendsVolumesStrictlyAndRenamesTrimmed) {
    std::vector<std::string> ids;
    const auto seriesId = makeSeries(ids);
    showView();
    view->model().selectedSeries = SeriesSheetSelection{seriesId};
    processQtEvents();
    auto* sheet = view->seriesSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->objectName().toStdString(), "series-detail-" + seriesId);

    // Two kinds of nothing are kept apart: an empty optional means that no request goes out, while
    // a JSON null means that a request goes out and clears the number.
    struct Case {
        const char* typed;
        std::optional<nlohmann::json> sent;  // none: no request
    };
    // Surrounding spaces are dropped, the ideographic U+3000 included, so both forms of 7 send 7.
    // Empty text sends null. Trailing characters, a full-width digit and a fraction send nothing.
    // Negative numbers and zero are valid volumes.
    const std::vector<Case> cases{
        {" 7 ", 7}, {"\u30007\u3000", 7}, {"", nullptr}, {"7巻", std::nullopt}, {"１", std::nullopt},
        {"1.5", std::nullopt}, {"-3", -3}, {"0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        backend().clearLog();
        // A copy, taken anew for each case, because an accepted change may alter the sheet's list.
        // The log is then asked for this identifier, whichever volume happens to be first.
        const Book target = sheet->volumes().front();
        auto* dialog = sheet->openVolumeDialog(target);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        dialog->findChild<QLineEdit*>("alert-field")->setText(QString::fromUtf8(c.typed));
        // The click starts the request without waiting for it, hence the wait before the log is
        // read. For refused text the same wait gives a wrongly sent request time to appear.
        QTest::mouseClick(dialog->findChild<QPushButton*>("alert-change"), Qt::LeftButton);
        waitForSeriesActions();
        const auto bodies = patchBodies(target.id);
        if (!c.sent) {
            EXPECT_TRUE(bodies.empty());
            continue;
        }
        ASSERT_EQ(bodies.size(), 1u);
        // The whole body is compared, so an additional field in the request would fail the case
        // too.
        EXPECT_EQ(bodies[0], (nlohmann::json{{"seriesVolume", *c.sent}}));
    }
    // Prefilled with the number the volume has, empty without one.
    for (const auto& volume : sheet->volumes()) {
        auto* prefilled = sheet->openVolumeDialog(volume);
        EXPECT_EQ(prefilled->findChild<QLineEdit*>("alert-field")->text(),
                  volume.seriesVolume ? QString::number(*volume.seriesVolume) : QString());
        QTest::mouseClick(prefilled->findChild<QPushButton*>("alert-cancel"), Qt::LeftButton);
        processQtEvents();
    }
    // The last case typed 0. The volume must hold the number zero here, which is not the same as
    // having no number.
    EXPECT_EQ(sheet->volumes().front().seriesVolume, 0);

    // Renaming sends the trimmed title, then the reload brings it to the sheet.
    for (const char* blank : {"   ", "\u3000\u3000"}) {
        backend().clearLog();
        // Calls the commit directly, without the dialog, to show that a title of nothing but
        // spaces is refused by the sheet itself.
        sheet->commitRename(QString::fromUtf8(blank));
        waitForSeriesActions();
        EXPECT_TRUE(backend().logFor("PATCH", "/series/").empty());
    }
    auto* rename = sheet->openRenameDialog();
    EXPECT_EQ(rename->findChild<QLineEdit*>("alert-field")->text(), "全集");
    rename->findChild<QLineEdit*>("alert-field")->setText(" 選集 ");
    QTest::mouseClick(rename->findChild<QPushButton*>("alert-change"), Qt::LeftButton);
    waitForSeriesActions();
    const auto renames = backend().logFor("PATCH", "/series/" + seriesId);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(renames[0]["body"].get<std::string>()), (nlohmann::json{{"title", "選集"}}));
    // The request has been answered by now, but the new title reaches the sheet with the reload,
    // which needs a wait of its own.
    ASSERT_TRUE(settle(actor, [&] { return sheet->sheetTitle() == "選集"; }));
}

TEST_F(LibraryViewTest, TakingVolumesOutReachesTheStoreAndTheLastOneClosesTheSheet) {
    std::vector<std::string> ids;
    const auto seriesId = makeSeries(ids);
    showView();
    view->model().selectedSeries = SeriesSheetSelection{seriesId};
    processQtEvents();
    auto* sheet = view->seriesSheet();
    ASSERT_NE(sheet, nullptr);

    // A failed call changes no book and keeps the status line.
    store->statusMessage = "前から";
    // The count of 1 uses the fault up on the first PATCH; the removals further down then reach
    // the backend normally.
    backend().addFault({{"method", "PATCH"}, {"pathPrefix", "/books/"}, {"status", 500}, {"count", 1}});
    // A full copy of the list, so the comparison after the failure covers every field of the books
    // and their order.
    const auto before = *store->books;
    view->seriesActions().removeBookFromSeries(sheet->volumes().back());
    waitForSeriesActions();
    EXPECT_EQ(*store->books, before);
    EXPECT_EQ(*store->statusMessage, "前から");
    ASSERT_TRUE(store->errorMessage->has_value());
    auto* alert = view->findChild<QMessageBox*>("library-error-alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // Dismissing the alert also clears the store's error, so the next failure can raise a new one.
    alert->buttons().front()->click();
    processQtEvents();
    EXPECT_FALSE(store->errorMessage->has_value());

    // One of two: the sheet stays with one row.
    view->seriesActions().removeBookFromSeries(sheet->volumes().back());
    waitForSeriesActions();
    ASSERT_EQ(sheet->volumes().size(), 1u);
    // Comparing the pointers shows that the open sheet was updated in place and not closed and
    // built again.
    EXPECT_EQ(view->seriesSheet(), sheet);

    // The last one: {"seriesId":null}, the sheet closes, the status line says so.
    backend().clearLog();
    // Copied, because the identifier and title are still needed after the sheet has closed and the
    // volume has left the series.
    const Book last = sheet->volumes().front();
    view->seriesActions().removeBookFromSeries(last);
    waitForSeriesActions();
    // The key has to be present with an explicit null. A body without the key would leave nothing
    // to tell the backend that the series is to be cleared.
    EXPECT_EQ(patchBodies(last.id), (std::vector<nlohmann::json>{{{"seriesId", nullptr}}}));
    EXPECT_EQ(view->seriesSheet(), nullptr);
    EXPECT_FALSE(view->model().selectedSeries->has_value());
    EXPECT_EQ(*store->statusMessage, "シリーズから外しました: " + last.title);
}

TEST_F(LibraryViewTest, AResultArrivesAfterTheSheetClosed) {
    std::vector<std::string> ids;
    const auto seriesId = makeSeries(ids);
    showView();
    view->model().selectedSeries = SeriesSheetSelection{seriesId};
    processQtEvents();
    // Copied while the sheet is open; the volume is needed again after the sheet is gone.
    const Book volume = view->seriesSheet()->volumes().front();
    // The hold keeps the request unanswered at the backend, which fixes the order: call sent,
    // sheet closed, answer delivered. Without it the answer could arrive before the click on the
    // close button.
    const auto hold = backend().hold({{"method", "PATCH"}, {"pathPrefix", "/books/"}, {"count", 1}});
    view->seriesActions().setVolume(volume, 5);
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    QTest::mouseClick(view->seriesSheet()->findChild<QPushButton*>("series-close"), Qt::LeftButton);
    processQtEvents();
    EXPECT_EQ(view->seriesSheet(), nullptr);
    backend().release(hold);
    waitForSeriesActions();
    // With the sheet closed, the store is the place where the result can be seen. The book is
    // searched by identifier, since its position in the list is not guaranteed.
    auto found = std::find_if(store->books->begin(), store->books->end(), [&](const Book& b) { return b.id == volume.id; });
    ASSERT_NE(found, store->books->end());
    EXPECT_EQ(found->seriesVolume, 5);
}

TEST_F(LibraryViewTest, ClosingTheWindowStopsACallStillRunning) {
    std::vector<std::string> ids;
    makeSeries(ids);
    showView();
    const auto hold = backend().hold({{"method", "PATCH"}, {"pathPrefix", "/books/"}, {"count", 1}});
    view->seriesActions().removeBookFromSeries(store->books->front());
    // Makes sure the call is really under way, so that closing the window meets a running request
    // and not one still waiting to start.
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    // Set after the call has started, so that a late success message would replace it and be
    // caught by the last check.
    store->statusMessage = "前から";
    view.reset();  // waits for the call, which its stop ends
    backend().release(hold);
    // Runs whatever the ended call may still have queued on the actor. Without this, the unchanged
    // status line would prove little.
    actor.runUntilIdle();
    EXPECT_EQ(*store->statusMessage, "前から");
}

// A book the backend completed after its pages were stored shows its first
// page on the shelf, fetched from the cover address and kept in the cover
// cache under the book's identifier and time of change; a book completed
// without pages keeps its drawn cover.
TEST_F(LibraryViewTest, ACompletedBookShowsItsFirstPageAsItsCover) {
    // Declared before the guard below, so it is destroyed after the guard has run. The guard takes
    // down the view and the loading hook that point at this cache.
    CoverImageCache cache(stores / "covers");
    setLibraryCoverLoading({&actor, &cache, [this](const std::string& path, std::stop_token stop) {
                                return api.send(path, "GET", std::nullopt, std::nullopt, APIClient::kRequestTimeout,
                                                stop, false, APIClient::kMaximumImageBytes);
                            }});
    // The shelf's covers load from the cache above: they go before it does.
    const auto ending = qScopeGuard([&] {
        view.reset();
        setLibraryCoverLoading({nullptr, nullptr, {}});
    });
    QImage page(120, 160, QImage::Format_RGB32);
    page.fill(QColor(20, 160, 60));
    const auto pageFile = stores / "page-1.webp";
    // Needs Qt's WebP image plugin; without it save returns false and the test stops here instead
    // of failing later on a missing cover.
    ASSERT_TRUE(page.save(QString::fromStdString(pageFile.string()), "WEBP"));
    std::ifstream pageIn(pageFile, std::ios::binary);
    // The encoded bytes are kept as written to disk, to be compared at the end with what the cache
    // holds.
    const std::string pageBytes(std::istreambuf_iterator<char>(pageIn), {});
    ASSERT_TRUE(image::isDecodableImage(pageBytes));
    const auto pictured = api.createBook("表紙のある本", "pictured.pdf");
    ReaderPage record;
    record.id = 1;
    record.bookId = pictured;
    record.pageNumber = 1;
    record.width = 120;
    record.height = 160;
    record.imageObject = "books/" + pictured + "/pages/000001.webp";
    api.uploadPages(pictured, {{1, 120, 160, pageFile}}, {record}, PageAnalysis{});
    // Completed after the upload, because the cover comes from a page that is already stored. The
    // second book is completed with zero pages and so gets no cover address.
    api.complete(pictured, 1);
    const auto plain = api.createBook("表紙のない本", "plain.pdf");
    api.complete(plain, 0);
    bool loaded = false;
    // Loaded once both books are complete, so the store sees the cover address from the start.
    store->loadBooks([&] { loaded = true; });
    ASSERT_TRUE(runUntil(actor, [&] { return loaded; }));
    showView();

    // Looks the cell up anew at each call, so no pointer is kept across a refresh that may rebuild
    // cells. Null means that the cell or its cover is not there yet.
    auto coverOf = [&](const std::string& id) -> BookCoverView* {
        auto* cell = view->findChild<QWidget*>(QString::fromStdString("book-" + id));
        if (!cell) return nullptr;
        // The cover view has no meta-object of its own to find it by.
        for (auto* widget : cell->findChildren<QWidget*>())
            if (auto* cover = dynamic_cast<BookCoverView*>(widget)) return cover;
        return nullptr;
    };
    ASSERT_TRUE(coverOf(pictured) && coverOf(plain));
    ASSERT_TRUE(settle(actor, [&] { return coverOf(pictured)->showsImage(); }));
    const QImage shown = coverOf(pictured)->grab().toImage();
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    // The tolerance of 12 allows for lossy encoding and scaling. It is still narrow enough to tell
    // the page's green from other artwork.
    EXPECT_NEAR(middle.green(), 160, 12);
    EXPECT_NEAR(middle.red(), 20, 12);
    EXPECT_EQ(coverOf(plain)->book().coverUrl, std::nullopt);
    EXPECT_FALSE(coverOf(plain)->showsImage());
    const auto& book = coverOf(pictured)->book();
    // The key joins the identifier and the time of change with a colon, so a book that changes
    // looks under a new key and does not get its old cover.
    const auto kept = cache.data(book.id + ":" + book.updatedAt);
    ASSERT_TRUE(kept.has_value());
    // The cache holds the bytes as the backend sent them, neither scaled nor encoded again.
    EXPECT_EQ(*kept, pageBytes);
}

// Covers are the books' first page images, some 1,500 × 2,200 pixels. The
// shelf holds each at the size of its card only, yet shows the books as
// before: their order, titles and state, and each cover as the whole page
// image scaled into the card; a click still opens the book.
TEST_F(LibraryViewTest, PageSizedCoversShowAsTheWholeImageAndStillOpenTheirBooks) {
    // Pages of their own: a colour band over a grey ramp, framed.
    std::map<std::string, std::string> pages;
    std::map<std::string, QImage> decoded;
    // A different band colour per book, so that covers swapped between cards would show up in the
    // pixel comparison.
    const QColor bands[] = {QColor(200, 40, 30), QColor(30, 150, 60), QColor(30, 60, 200)};
    auto shelf = books(3);
    for (std::size_t i = 0; i < shelf.size(); ++i) {
        QImage page(1500, 2200, QImage::Format_RGB32);
        QPainter painter(&page);
        for (int y = 0; y < page.height(); y += 10) {
            // The grey rises down the page in strips ten pixels high: 40 at the top, 40 + 180 *
            // 1100 / 2200 = 130 halfway, 219 in the last strip. A cover that is shifted or
            // stretched therefore differs from the expected picture.
            const int grey = 40 + 180 * y / page.height();
            painter.fillRect(0, y, page.width(), 10, QColor(grey, grey, grey));
        }
        painter.fillRect(0, 300, page.width(), 500, bands[i]);
        painter.setPen(QPen(Qt::black, 40));
        // A pen 40 wide is centred on its line, so an inset of 20 makes the frame reach exactly to
        // the page's edge. Cropping at a side would change it visibly.
        painter.drawRect(page.rect().adjusted(20, 20, -20, -20));
        // Painting must be finished before the image is saved.
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(page.save(&buffer, "WEBP", 90));
        const std::string path = "/books/" + shelf[i].id + "/cover";
        shelf[i].coverUrl = path;
        pages[path] = bytes.toStdString();
        // Decoded from the encoded bytes and not copied from the painted page, so that compression
        // losses are the same on both sides of the comparison.
        ASSERT_TRUE(decoded[shelf[i].id].loadFromData(bytes));
    }
    CoverImageCache cache(stores / "covers");
    // Captures pages by reference. The map is declared before the guard, so it outlives the view
    // and the hook that use it.
    setLibraryCoverLoading({&actor, &cache, [&pages](const std::string& path, std::stop_token) {
                                return pages.at(path);
                            }});
    const auto ending = qScopeGuard([&] {
        view.reset();
        setLibraryCoverLoading({nullptr, nullptr, {}});
    });
    store->books = shelf;
    showView();

    std::vector<std::string> ids;
    for (const auto& item : view->shelf().items()) ids.push_back(item.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"book-b1", "book-b2", "book-b3"}));
    auto coverOf = [&](const std::string& id) -> BookCoverView* {
        auto* cell = view->findChild<QWidget*>(QString::fromStdString("book-" + id));
        if (!cell) return nullptr;
        for (auto* widget : cell->findChildren<QWidget*>())
            if (auto* cover = dynamic_cast<BookCoverView*>(widget)) return cover;
        return nullptr;
    };
    // Covers load independently, so the condition holds once all three cells exist and show their
    // image.
    ASSERT_TRUE(settle(actor, [&] {
        for (const auto& book : shelf)
            if (!coverOf(book.id) || !coverOf(book.id)->showsImage()) return false;
        return true;
    }));
    processQtEvents();
    for (const auto& book : shelf) {
        SCOPED_TRACE(book.id);
        EXPECT_EQ(button(QString::fromStdString("book-" + book.id))->accessibleName().toStdString(),
                  book.title + "、A、未読、この端末にない");
        auto* cover = coverOf(book.id);
        AuthenticatedRemoteImage* image = nullptr;
        CoverImageFill* fill = nullptr;
        // Takes the first widget of each type below the cover: one tells the size of the pixels
        // held, the other draws them.
        for (auto* widget : cover->findChildren<QWidget*>()) {
            if (!image) image = dynamic_cast<AuthenticatedRemoteImage*>(widget);
            if (!fill) fill = dynamic_cast<CoverImageFill*>(widget);
        }
        ASSERT_TRUE(image && fill);
        // Held at the card's size in device pixels, just covering it.
        const double ratio = cover->devicePixelRatioF();
        // Rounded up, so that a fraction of a device pixel is covered too: a card 151 wide at a
        // ratio of 1.25 needs 188.75 pixels and counts as 189.
        const QSize card(int(std::ceil(cover->width() * ratio)), int(std::ceil(cover->height() * ratio)));
        const QSize held = image->shownPixelSize();
        EXPECT_GE(held.width(), card.width());
        EXPECT_GE(held.height(), card.height());
        // Scaled to cover, one side fits exactly and the other may run over. A page of 1500 by
        // 2200 for a card of 150 by 200 becomes 150 by 220. With neither side equal, more pixels
        // would be held than needed.
        EXPECT_TRUE(held.width() == card.width() || held.height() == card.height());
        // A quarter of the page's width is 375 pixels, which rules out that the full page is kept.
        EXPECT_LT(held.width(), 1500 / 4);
        // Drawn as the whole page image drawn into the same card.
        CoverImageFill whole(QPixmap::fromImage(decoded[book.id]), 7);
        // The reference must have the same size as the real one, or scale and crop would differ
        // and the images could not be compared pixel by pixel.
        whole.resize(fill->size());
        // Both pictures are brought to the same format without alpha, so the loop below compares
        // plain colours.
        const QImage expected = whole.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = fill->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), expected.size());
        double difference = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
                difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                              std::abs(qBlue(a) - qBlue(b));
            }
        }
        // The mean difference per colour channel must stay below 3 of 255. For 150 by 200 pixels
        // that is 90,000 channel values and a sum below 270,000. An exact match is not asked for,
        // since one side was scaled down in advance.
        EXPECT_LT(difference / (3.0 * shown.width() * shown.height()), 3.0);
    }

    QTest::mouseClick(button("book-b2"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (ReaderRoute{shelf[1], std::nullopt, std::nullopt, SearchScope::all}));
}

TEST_F(LibraryViewTest, AFailedCoverInTheSheetShowsTheArtwork) {
    auto shelf = books(2);
    shelf[0].seriesId = shelf[1].seriesId = "s";
    // Gives b1 an address whose load fails, so its thumbnail has to fall back; b2 has no address
    // at all.
    shelf[0].coverUrl = "/covers/missing";
    store->books = shelf;
    showView();
    view->model().selectedSeries = SeriesSheetSelection{"s"};
    processQtEvents();
    auto* thumbnail = view->seriesSheet()->findChild<SeriesCoverFront*>("series-thumbnail-b1");
    ASSERT_NE(thumbnail, nullptr);
    // Waiting for the spinner to end matters: during loading no image shows either, and the next
    // check would pass before the load had failed.
    ASSERT_TRUE(settle(actor, [&] { return !thumbnail->showsSpinner(); }));
    EXPECT_FALSE(thumbnail->showsImage());
    // The thumbnail's artwork is what shows, with no symbol on it.
    EXPECT_FALSE(thumbnail->showsSymbol());
}

TEST_F(LibraryViewTest, DropsStageOnlyLocalPDFsAndTheOverlayFollowsTheDrag) {
    restore(*store);
    // The queue is paused so that a staged file stays in it and can be counted.
    store->pauseImportQueue();
    showView();
    const auto pdf = makePDF("a.pdf");
    const auto notes = folder / "b.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is dragged.
    std::ofstream(notes) << "text\n";

    // The drag events keep a pointer to this object, so it has to live as long as they do.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(pdf.string())),
                  QUrl::fromLocalFile(QString::fromStdString(notes.string()))});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the overlay can be checked without an event pass in between.
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    auto* overlay = view->findChild<QWidget*>("library-drop-target");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    // The overlay lies above the shelf and must let the mouse through, or it would come between
    // the drag and the window.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    QDragLeaveEvent leave;
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(overlay->isVisible());

    // The drag enters again because the leave above ended it; the drop then has to hide the
    // overlay by itself.
    QApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_FALSE(overlay->isVisible());
    // Of the two files dropped, the text file is refused and counted, while the PDF is still
    // staged.
    EXPECT_EQ(*store->statusMessage, "PDFではない1件のファイルは追加しませんでした");
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == 1; }));

    // Only what isn't a local PDF: nothing staged, the error alert.
    view->dropURLs({QUrl("https://example.com/c.pdf"), QUrl::fromLocalFile(QString::fromStdString(notes.string()))});
    processQtEvents();
    actor.runUntilIdle();
    // The one entry is from the first drop. The web address is refused although it ends in .pdf,
    // because it is not a local file.
    EXPECT_EQ(store->importQueue->size(), 1u);
    auto* alert = view->findChild<QMessageBox*>("library-error-alert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "追加できるのはPDFだけです。");
}

TEST_F(LibraryViewTest, ThePickerIsInjectedAndStagesWhatItReturns) {
    restore(*store);
    store->pauseImportQueue();
    showView();
    // Set before the flag below, since the picker returns this list when it is called.
    picked = {QUrl::fromLocalFile(QString::fromStdString(makePDF("p.pdf").string()))};
    view->model().showingImporter = true;
    processQtEvents();
    ASSERT_EQ(pickerParents.size(), 1u);
    EXPECT_EQ(pickerParents[0], view.get());
    // The view puts the flag back after the picker returns, so setting it a second time counts as
    // a change and asks the picker again.
    EXPECT_FALSE(*view->model().showingImporter);
    ASSERT_TRUE(runUntil(actor, [&] { return store->importQueue->size() == 1; }));

    // Cancelled: nothing more.
    picked.clear();
    view->model().showingImporter = true;
    processQtEvents();
    actor.runUntilIdle();
    // The actor has run until idle, so a file staged by mistake would already have raised the
    // count.
    EXPECT_EQ(store->importQueue->size(), 1u);
}

// Return and Escape cancel the book's, the collection's and the account's
// deletion: nothing is deleted and the dialog goes; only a click deletes.
TEST_F(LibraryViewTest, ReturnAndEscapeCancelEveryDeletion) {
    const auto id = api.createBook("残す本", "kept.pdf");
    bool loaded = false;
    store->loadBooks([&] { loaded = true; });
    ASSERT_TRUE(runUntil(actor, [&] { return loaded; }));
    // A copy of the loaded book. The identifier must be in the list, which the completed load
    // above provides, as the iterator is dereferenced unchecked.
    const auto target = *std::find_if(store->books->begin(), store->books->end(), [&](const Book& b) { return b.id == id; });
    LibraryCollection shelfCollection{"c1", "棚", {}, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"};
    store->collections = std::vector<LibraryCollection>{shelfCollection};
    showView();
    // Pairs a dialog's object name with the model change that brings it up, so one loop can serve
    // the three deletions.
    struct Case {
        const char* box;
        std::function<void()> ask;
    };
    const std::vector<Case> cases = {
        {"book-deletion", [&] { view->model().bookPendingDeletion = target; }},
        {"collection-deletion", [&] { view->model().collectionPendingDeletion = shelfCollection; }},
        {"account-deletion", [&] { view->model().showingAccountDeletion = true; }},
    };
    for (const auto& c : cases) {
        // The question is asked anew for each key, because the previous key has closed the dialog.
        for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
            c.ask();
            processQtEvents();
            auto* box = view->findChild<QMessageBox*>(c.box);
            ASSERT_NE(box, nullptr) << c.box;
            // Return presses the default button, so that button has to be the cancelling one.
            EXPECT_TRUE(box->defaultButton() && box->defaultButton()->text() == "キャンセル") << c.box;
            QTest::keyClick(box, key);
            processQtEvents();
            actor.runUntilIdle();
            // Looked up by name again, because the earlier pointer may be dangling once the dialog
            // has closed.
            EXPECT_EQ(view->findChild<QMessageBox*>(c.box), nullptr) << c.box << " " << key;
        }
    }
    EXPECT_FALSE(view->model().bookPendingDeletion->has_value());
    EXPECT_FALSE(view->model().collectionPendingDeletion->has_value());
    EXPECT_FALSE(*view->model().showingAccountDeletion);
    // Goes through the whole log and not one path, so a deletion of the wrong thing would be
    // caught as well.
    for (const auto& entry : backend().log()) EXPECT_NE(entry["method"], "DELETE") << entry.dump();
    EXPECT_EQ(api.fetchBook(id).id, id);
}

TEST_F(LibraryViewTest, ConfirmationsAreWindowModalAndClearTheirStateFirst) {
    auto shelf = books(1);
    // A title with markup: as rich text the tags would vanish and the words turn italic, so the
    // dialog has to use plain text.
    shelf[0].title = "<i>題</i>";
    store->books = shelf;
    showView();
    view->model().bookPendingDeletion = shelf[0];
    processQtEvents();
    auto* box = view->findChild<QMessageBox*>("book-deletion");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "「<i>題</i>」を削除しますか？");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Cancel clears the pending book.
    for (auto* b : box->buttons()) {
        if (b->text() == "キャンセル") b->click();
    }
    processQtEvents();
    EXPECT_FALSE(view->model().bookPendingDeletion->has_value());
    EXPECT_EQ(view->findChild<QMessageBox*>("book-deletion"), nullptr);

    // Finds the dialog by name and presses the button with that label. A failed assertion in here
    // leaves just the lambda, so the test itself goes on to its next check.
    auto click = [&](const char* box, const QString& label) {
        auto* dialog = view->findChild<QMessageBox*>(box);
        ASSERT_NE(dialog, nullptr);
        for (auto* b : dialog->buttons()) {
            if (b->text() == label) {
                b->click();
                // Leaves right after the click, as it can close the dialog whose buttons are being
                // walked.
                return;
            }
        }
        FAIL() << "no button " << label.toStdString();
    };

    // Confirmed: the dialog's state goes at once, the book once the store
    // has deleted it.
    const auto id = api.createBook("消す本", "gone.pdf");
    bool loaded = false;
    store->loadBooks([&] { loaded = true; });
    ASSERT_TRUE(runUntil(actor, [&] { return loaded; }));
    const auto target = *std::find_if(store->books->begin(), store->books->end(), [&](const Book& b) { return b.id == id; });
    view->model().bookPendingDeletion = target;
    processQtEvents();
    click("book-deletion", "本を削除");
    // Checked without running the actor, which shows that the pending state is cleared on the
    // click itself and not when the deletion finishes.
    EXPECT_FALSE(view->model().bookPendingDeletion->has_value());
    auto onShelf = [&] {
        return std::any_of(store->books->begin(), store->books->end(), [&](const Book& b) { return b.id == id; });
    };
    // The book is still in the store because the actor has not run since the click; the wait that
    // follows lets the deletion go through.
    EXPECT_TRUE(onShelf());
    ASSERT_TRUE(runUntil(actor, [&] { return !onShelf(); }));
    EXPECT_EQ(backend().logFor("DELETE", "/books/" + id).size(), 1u);

    // The selected collection: cleared before the request, still cleared
    // after it failed, and the failure in the error alert.
    LibraryCollection shelfCollection{"c1", "棚", {}, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"};
    store->collections = std::vector<LibraryCollection>{shelfCollection};
    // The same collection is both selected and pending, so that confirming the deletion has a
    // selection to clear.
    view->model().selectedCollectionId = std::string("c1");
    view->model().collectionPendingDeletion = shelfCollection;
    processQtEvents();
    EXPECT_EQ(view->findChild<QMessageBox*>("collection-deletion")->text(), "コレクション「棚」を削除しますか？");
    backend().addFault({{"method", "DELETE"}, {"path", "/collections/c1"}, {"status", 500}, {"body", "down"}});
    click("collection-deletion", "コレクションを削除");
    EXPECT_FALSE(view->model().selectedCollectionId->has_value());
    ASSERT_TRUE(runUntil(actor, [&] { return store->errorMessage->has_value(); }));
    processQtEvents();
    // Asked a second time after the failure has arrived, since error handling could have put the
    // old selection back.
    EXPECT_FALSE(view->model().selectedCollectionId->has_value());
    EXPECT_NE(view->findChild<QMessageBox*>("library-error-alert"), nullptr);
}

} // namespace
} // namespace tomelet
