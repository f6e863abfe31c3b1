// The chip bars, the collection and series name dialogs and the book
// context menu, over a real library store against the development backend.
#include "library_tools_fixture.h"

#include "platform/core/localization.h"
#include "ui/library/book_context_menu.h"
#include "ui/library/collection_editor_alert.h"
#include "ui/library/library_chip_bars.h"
#include "ui/library/library_shelf_view.h"
#include "ui/library/name_alert.h"
#include "ui/library/series_actions.h"
#include "ui/library/series_creation_alert.h"
#include "ui/library/shelf_pieces.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace tomelet {
namespace {

using namespace tomelet::testing;

// Nothing checks that the ids in bookIds belong to stored books, so a test can name books that
// don't exist. Both timestamps are the same fixed value; tests tell collections apart by id, title
// and bookIds.
LibraryCollection collection(std::string id, std::string title, std::vector<std::string> bookIds) {
    return LibraryCollection{std::move(id), std::move(title), std::move(bookIds), "2026-01-01T00:00:00Z",
                             "2026-01-01T00:00:00Z"};
}

// The visible entries of a menu: texts, "-" for a separator.
QStringList entries(QMenu* menu) {
    // Goes through the menu's own actions in order. A submenu counts as one entry under its title
    // and isn't descended into, so comparing the list pins both the texts and their order at one
    // level.
    QStringList out;
    for (auto* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

// Searches depth first by object name: an action is tested before its submenu, and the first match
// wins. So named(menu, "book-collection-c1") finds an entry of the collections submenu from the
// top menu. The result is nullptr when nothing matches, which tests use to show that an entry
// isn't offered.
QAction* named(QMenu* menu, const char* name) {
    for (auto* action : menu->actions()) {
        if (action->objectName() == QLatin1String(name)) return action;
        if (auto* sub = action->menu()) {
            if (auto* found = named(sub, name)) return found;
        }
    }
    return nullptr;
}

// Adds shorthands to the shared fixture. They look things up again on each call and keep nothing,
// so a result reflects the store and view at that moment and has to be fetched again after a
// change.
class LibraryMenusTest : public LibraryToolsTest {
protected:
    // Loads the books the backend holds into the store.
    void load() {
        // The callback writes to this local, so the wait below has to happen before the method
        // returns. A failed ASSERT leaves only this helper, not the test that called it.
        bool loaded = false;
        store->loadBooks([&] { loaded = true; });
        ASSERT_TRUE(settleUntil([&] { return loaded; }));
    }
    // Returns a copy, which later store changes don't touch; call it again to see a new reading
    // state or series. An unknown id records a failure and gives a default Book, so the test runs
    // on instead of crashing.
    Book stored(const std::string& id) {
        for (const auto& book : *store->books) {
            if (book.id == id) return book;
        }
        ADD_FAILURE() << "no book " << id;
        return {};
    }
    // Fills a new menu from the store's present state. The menu has no parent, so the unique_ptr
    // owns it alone: assigning another menu to the same variable deletes the old one, along with
    // submenu pointers taken from it.
    std::unique_ptr<QMenu> menuFor(const Book& book) {
        auto menu = std::make_unique<QMenu>();
        view->fillBookContextMenu(menu.get(), book);
        return menu;
    }
    // The result is null when no chip has that object name, so a chip that depends on store data
    // is asserted before it is used.
    LibraryChip* chip(const char* name) { return view->chipBars().findChild<LibraryChip*>(name); }
    NameAlert* collectionAlert() { return view->collectionEditorAlert().alert(); }
    NameAlert* seriesAlert() { return view->seriesCreationAlert().alert(); }
};

TEST_F(LibraryMenusTest, BarsReflectTheWindowStateAndTheStoreCollections) {
    // The state is written straight into the store, with no backend call. Only b1 exists as a
    // book; the two other ids in the collection are there for the count, which is 3 and not 1.
    store->books = std::vector<Book>{shelfBook("b1")};
    store->collections = std::vector<LibraryCollection>{collection("c1", "漫画", {"b1", "gone-1", "gone-2"})};
    showView();
    processQtEvents();
    auto& bars = view->chipBars();
    EXPECT_EQ(bars.filterRow()->objectName(), "library-filter-row");
    EXPECT_EQ(bars.filterRow()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(bars.collectionRow()->objectName(), "library-collection-row");
    ASSERT_NE(chip("library-collection-c1"), nullptr);
    // Counted over the ids, even of books the library doesn't hold.
    EXPECT_EQ(chip("library-collection-c1")->accessibleName(), "漫画 3");
    EXPECT_TRUE(chip("library-filter-all")->isChecked());
    EXPECT_TRUE(chip("library-collection-all")->isChecked());
    // isVisibleTo asks whether the heading would show if the bars did, so the answer doesn't
    // depend on the window really being on screen.
    EXPECT_FALSE(bars.heading()->isVisibleTo(&bars));

    QTest::mouseClick(chip("library-filter-finished"), Qt::LeftButton);
    processQtEvents();
    EXPECT_EQ(*view->model().filter, LibraryFilter::finished);
    EXPECT_TRUE(chip("library-filter-finished")->isChecked());
    QTest::mouseClick(chip("library-collection-c1"), Qt::LeftButton);
    processQtEvents();
    EXPECT_EQ(*view->model().selectedCollectionId, std::optional<std::string>("c1"));
    EXPECT_EQ(*view->model().filter, LibraryFilter::finished);  // the two apply together
    ASSERT_TRUE(bars.heading()->isVisibleTo(&bars));
    EXPECT_EQ(bars.headingMenuButton()->objectName(), "collection-actions");

    // The chip's menu and the heading's menu carry the same two actions.
    QMenu chipMenu;
    // Filled by hand into a local menu, which then serves as the reference for the heading's menu
    // and later supplies the rename action.
    bars.fillCollectionActions(&chipMenu, (*store->collections)[0]);
    EXPECT_EQ(entries(&chipMenu), (QStringList{"名前を変更…", "コレクションを削除…"}));
    // Emitting the signal by hand runs whatever is connected to it, so the entries can be read
    // without a popup opening and taking over the event loop.
    Q_EMIT bars.headingMenuButton()->menu()->aboutToShow();
    EXPECT_EQ(entries(bars.headingMenuButton()->menu()), entries(&chipMenu));
    named(bars.headingMenuButton()->menu(), "collection-delete")->trigger();
    EXPECT_EQ(view->model().collectionPendingDeletion->value().id, "c1");
    // Triggering the entry only recorded which collection to delete. Resetting that drops the
    // request, so c1 is still there for the rename below.
    view->model().collectionPendingDeletion = std::nullopt;

    // Rename is prefilled; confirming it unchanged sends nothing.
    backend().clearLog();
    named(&chipMenu, "collection-rename")->trigger();
    processQtEvents();
    ASSERT_TRUE(collectionAlert()->isVisible());
    EXPECT_EQ(collectionAlert()->field()->text(), "漫画");
    EXPECT_EQ(collectionAlert()->confirmButton()->text(), "変更");
    QTest::mouseClick(collectionAlert()->confirmButton(), Qt::LeftButton);
    // A request that is not sent leaves no state to wait for, so the condition is simply true; the
    // checks below then look for absence.
    settleUntil([] { return true; });
    EXPECT_FALSE(collectionAlert()->isVisible());
    EXPECT_FALSE(view->model().collectionEditor->has_value());
    EXPECT_TRUE(collectionAlert()->field()->text().isEmpty());
    EXPECT_TRUE(backend().logFor("PATCH", "/collections").empty());

    // The collection going away clears the selection and the heading.
    store->collections = std::vector<LibraryCollection>{};
    settleUntil([] { return true; });
    processQtEvents();
    EXPECT_FALSE(view->model().selectedCollectionId->has_value());
    EXPECT_FALSE(bars.heading()->isVisibleTo(&bars));
}

TEST_F(LibraryMenusTest, CreatingFromTheBarSelectsFromABookMenuKeepsTheSelection) {
    const auto id = api.createBook("海辺の本", "a.pdf");
    load();
    showView();
    QTest::mouseClick(chip("library-collection-create"), Qt::LeftButton);
    processQtEvents();
    ASSERT_TRUE(collectionAlert()->isVisible());
    EXPECT_EQ(collectionAlert()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(collectionAlert()->field()->text().isEmpty());
    EXPECT_EQ(collectionAlert()->field()->objectName(), "collection-name-field");
    // The spaces around the name are there to be trimmed: the created title is expected to be
    // "新刊".
    collectionAlert()->field()->setText("  新刊  ");
    QTest::mouseClick(collectionAlert()->confirmButton(), Qt::LeftButton);
    // The selection is set only once the collection exists, so waiting for it covers the request
    // and its result together.
    ASSERT_TRUE(settleUntil([&] { return view->model().selectedCollectionId->has_value(); }));
    const auto created = store->collection(*view->model().selectedCollectionId);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->title, "新刊");

    // From a book's menu: the book goes in, the selection stays.
    auto menu = menuFor(stored(id));
    named(menu.get(), "book-collection-create")->trigger();
    processQtEvents();
    ASSERT_TRUE(collectionAlert()->isVisible());
    EXPECT_EQ(collectionAlert()->message()->text(), "「海辺の本」を入れるコレクションの名前を入力してください。");
    collectionAlert()->field()->setText("旅");
    QTest::mouseClick(collectionAlert()->confirmButton(), Qt::LeftButton);
    // The store already holds 新刊 from the first half, so the second creation shows as a size of 2.
    ASSERT_TRUE(settleUntil([&] { return store->collections->size() == 2; }));
    settleUntil([] { return true; });
    // Compared with the id from the first creation: had the new collection been selected, as
    // happens from the bar, this would hold the id of 旅.
    EXPECT_EQ(*view->model().selectedCollectionId, created->id);
    // Looks the new collection up by title, so the test doesn't depend on the order in which the
    // store keeps them.
    for (const auto& c : *store->collections) {
        if (c.title == "旅") {
            EXPECT_EQ(c.bookIds, std::vector<std::string>{id});
        }
    }

    // Cancel empties the field; another dismissal keeps it.
    QTest::mouseClick(chip("library-collection-create"), Qt::LeftButton);
    collectionAlert()->field()->setText("途中");
    QTest::mouseClick(collectionAlert()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(view->model().collectionEditor->has_value());
    EXPECT_TRUE(collectionAlert()->field()->text().isEmpty());
}

TEST_F(LibraryMenusTest, BookMenuEntriesFollowTheStoreWhenItOpens) {
    // The store receives copies of this book. Changing the local one later has no effect there
    // until the books are assigned again.
    Book book = shelfBook("b1");
    store->books = std::vector<Book>{book};
    showView();
    // Unread, no collections, not on this computer.
    auto menu = menuFor(book);
    EXPECT_NE(named(menu.get(), "book-mark-finished"), nullptr);
    EXPECT_EQ(named(menu.get(), "book-mark-unread"), nullptr);
    auto* collections = menu->findChild<QMenu*>("book-collections-menu");
    ASSERT_NE(collections, nullptr);
    // With no collections there is no divider either, just the entry that creates one.
    EXPECT_EQ(entries(collections), QStringList{"新しいコレクションに入れる…"});
    EXPECT_TRUE(named(menu.get(), "book-device-save")->isEnabled());
    EXPECT_TRUE(named(menu.get(), "book-delete")->isEnabled());

    // Finished, in two of three collections, offline, being deleted.
    book.reading = BookReadingRecord{std::nullopt, std::nullopt, BookReadingRecord::Status::finished,
                                     "2026-01-01T10:00:00Z"};
    store->books = std::vector<Book>{book};
    // Comes after the books are replaced, so the summaries are taken from the copy that carries
    // the finished record.
    store->refreshReadingSummaries();
    // b1 is first in c1, missing from c2 and second in c3, behind an id with no book. Membership
    // therefore has to be found anywhere in the list, not just at its start.
    store->collections = std::vector<LibraryCollection>{collection("c1", "一", {"b1"}), collection("c2", "二", {}),
                                                        collection("c3", "三", {"x", "b1"})};
    store->isShowingOfflineLibrary = true;
    store->deletingBookIDs = std::set<std::string>{"b1"};
    menu = menuFor(book);
    EXPECT_EQ(named(menu.get(), "book-mark-finished"), nullptr);
    EXPECT_NE(named(menu.get(), "book-mark-unread"), nullptr);
    // Fetched again because the previous submenu went away with the menu that was just replaced.
    collections = menu->findChild<QMenu*>("book-collections-menu");
    EXPECT_EQ(entries(collections), (QStringList{"一", "二", "三", "-", "新しいコレクションに入れる…"}));
    EXPECT_TRUE(named(menu.get(), "book-collection-c1")->property("isMember").toBool());
    EXPECT_FALSE(named(menu.get(), "book-collection-c2")->property("isMember").toBool());
    EXPECT_TRUE(named(menu.get(), "book-collection-c3")->property("isMember").toBool());
    EXPECT_FALSE(named(menu.get(), "book-device-save")->isEnabled());
    EXPECT_FALSE(named(menu.get(), "book-delete")->isEnabled());

    // Downloading: shown and greyed out; on this computer: removal stays
    // available offline.
    store->deletingBookIDs = std::set<std::string>{};
    store->downloadingBookIDs = std::set<std::string>{"b1"};
    menu = menuFor(book);
    ASSERT_NE(named(menu.get(), "book-device-downloading"), nullptr);
    EXPECT_FALSE(named(menu.get(), "book-device-downloading")->isEnabled());
    store->downloadingBookIDs = std::set<std::string>{};
    store->locallyAvailableBookIDs = std::set<std::string>{"b1"};
    menu = menuFor(book);
    ASSERT_NE(named(menu.get(), "book-device-remove"), nullptr);
    // The store is still marked offline from the block above, which is what makes this the offline
    // case; saving was disabled under the same flag.
    EXPECT_TRUE(named(menu.get(), "book-device-remove")->isEnabled());

    // Deleting only asks.
    named(menu.get(), "book-delete")->trigger();
    EXPECT_EQ(view->model().bookPendingDeletion->value().id, "b1");
}

// A failed book, or a ready one whose processing left issues, can be
// reviewed from its menu (just above the deletion's divider); a book
// without issues offers no review.
TEST_F(LibraryMenusTest, BooksWithProcessingIssuesOfferTheirReview) {
    Book failed = shelfBook("failed");
    failed.status = "failed";
    Book withIssues = shelfBook("issues");
    // One recorded issue is enough. This book's status is left as shelfBook sets it, so the review
    // entry can only come from the metadata, while the books before and after it rely on their
    // status.
    withIssues.metadata["processingIssues"] = JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{
        {"id", "i1"}, {"stage", "figure-description"}, {"stageLabel", "図表説明"}, {"target", "1"}, {"message", "m"},
        {"canRetry", false}, {"canExclude", true}, {"occurredAt", "2025-01-01T00:00:00Z"}})});
    Book needsReview = shelfBook("needs-review");
    needsReview.status = "needs-review";
    Book clean = shelfBook("clean");
    store->books = std::vector<Book>{failed, withIssues, needsReview, clean};
    showView();
    for (const auto* book : {&failed, &withIssues, &needsReview}) {
        auto menu = menuFor(*book);
        auto* review = named(menu.get(), "book-processing-review");
        ASSERT_NE(review, nullptr) << book->id;
        const auto shown = entries(menu.get());
        // The slice below starts at size minus 3, so a shorter menu has to stop the test first.
        // With 8 entries, for example, it takes indexes 5 to 7.
        ASSERT_GE(shown.size(), 3);
        EXPECT_EQ(shown.mid(shown.size() - 3), (QStringList{"処理結果を確認…", "-", "本を削除…"})) << book->id;
        review->trigger();
        processQtEvents();
        ASSERT_TRUE(store->processingReviewBook->has_value());
        EXPECT_EQ(store->processingReviewBook->value().id, book->id);
        EXPECT_NE(view->failureReview(), nullptr) << "the review is presented";
        // Ends this review before the next book's turn, so each round starts with none pending and
        // has to set it anew.
        store->processingReviewBook = std::nullopt;
        processQtEvents();
    }
    // The temporary menu lives until the end of the full expression, so the lookup runs on a live
    // menu.
    EXPECT_EQ(named(menuFor(clean).get(), "book-processing-review"), nullptr);
}

TEST_F(LibraryMenusTest, ASecondaryClickOnABookCellOpensItsMenu) {
    store->books = std::vector<Book>{shelfBook("b1")};
    showView();
    // Brings the shelf up to date at once, so that the cell for b1 exists when it is looked up.
    view->shelf().refreshNow();
    processQtEvents();
    QWidget* cell = view->findChild<QWidget*>("book-b1");
    ASSERT_NE(cell, nullptr);
    QStringList shown;
    // Has to be scheduled before the event is sent. Sending it doesn't return while the menu is
    // open, so the timer fires inside the menu's own event loop, reads the entries and closes the
    // popup. Without it the test would hang there.
    QTimer::singleShot(50, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = entries(menu);
            menu->close();
        }
    });
    // The event carries the same point twice, in the cell's coordinates and in screen coordinates,
    // as a real click would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), cell->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(cell, &event);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), "読了にする");
    EXPECT_EQ(shown.last(), "本を削除…");
}

TEST_F(LibraryMenusTest, ReadingStatusAndMembershipReachTheBackend) {
    const auto id = api.createBook("本", "a.pdf");
    load();
    showView();
    bool created = false;
    store->createCollection("棚", std::nullopt, [&](std::optional<LibraryCollection>) { created = true; });
    ASSERT_TRUE(settleUntil([&] { return created; }));
    auto menu = menuFor(stored(id));
    named(menu.get(), "book-mark-finished")->trigger();
    // The book is read from the store again on each poll, so the condition sees the updated copy
    // and not the one the menu was built from.
    ASSERT_TRUE(settleUntil([&] { return store->readingSummary(stored(id)).state == BookReadingSummary::State::finished; }));
    const auto shelfId = (*store->collections)[0].id;
    menu = menuFor(stored(id));
    // The id is known only at run time. The joined string is a temporary that lives to the end of
    // the statement, so the pointer from c_str() stays valid for the whole lookup.
    named(menu.get(), ("book-collection-" + shelfId).c_str())->trigger();
    ASSERT_TRUE(settleUntil([&] { return (*store->collections)[0].bookIds == std::vector<std::string>{id}; }));
    // Clicking the checked entry takes the book out again.
    menu = menuFor(stored(id));
    // The menu was refilled after the change, so isMember now reports true. The same entry that
    // added the book then removes it.
    EXPECT_TRUE(named(menu.get(), ("book-collection-" + shelfId).c_str())->property("isMember").toBool());
    named(menu.get(), ("book-collection-" + shelfId).c_str())->trigger();
    ASSERT_TRUE(settleUntil([&] { return (*store->collections)[0].bookIds.empty(); }));
}

TEST_F(LibraryMenusTest, SeriesCreationSendsOneBookReloadsThenReports) {
    const auto id = api.createBook("一巻", "a.pdf");
    load();
    showView();
    auto menu = menuFor(stored(id));
    auto* series = menu->findChild<QMenu*>("book-series-menu");
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->title(), "シリーズに追加");
    EXPECT_EQ(entries(series), QStringList{"新しいシリーズを作成…"});
    EXPECT_EQ(named(menu.get(), "series-remove"), nullptr);
    named(menu.get(), "series-create")->trigger();
    processQtEvents();
    ASSERT_TRUE(seriesAlert()->isVisible());
    EXPECT_EQ(seriesAlert()->message()->text(), "「一巻」を追加するシリーズの名前を入力してください。");
    seriesAlert()->field()->setText(" X ");
    backend().clearLog();
    QTest::mouseClick(seriesAlert()->confirmButton(), Qt::LeftButton);
    // Checked straight after the click, with no events processed in between: the dialog closes and
    // the model is cleared at once, without waiting for the backend's reply.
    EXPECT_FALSE(seriesAlert()->isVisible());
    EXPECT_FALSE(view->model().seriesCreationBook->has_value());
    // The status message is the last step, after the creation and the reload. Once it matches, the
    // requests are in the log and the stored book already has its series title, so the checks
    // below need no further wait.
    ASSERT_TRUE(settleUntil([&] { return *store->statusMessage == "シリーズを作成しました: X"; }));
    const auto posts = backend().logFor("POST", "/series");
    ASSERT_EQ(posts.size(), 1u);
    // Compared as parsed JSON, so key order and spacing don't matter. The title is "X", although "
    // X " was typed.
    EXPECT_EQ(nlohmann::json::parse(posts[0]["body"].get<std::string>()),
              (nlohmann::json{{"bookIds", {id}}, {"title", "X"}}));
    EXPECT_FALSE(backend().logFor("GET", "/books").empty());
    EXPECT_EQ(stored(id).seriesTitle, std::optional<std::string>("X"));

    // The book is in the only series: nothing else to move to.
    menu = menuFor(stored(id));
    series = menu->findChild<QMenu*>("book-series-menu");
    EXPECT_EQ(series->title(), "別のシリーズへ移動");
    EXPECT_EQ(entries(series), QStringList{"新しいシリーズを作成…"});
    ASSERT_NE(named(menu.get(), "series-remove"), nullptr);
    EXPECT_EQ(entries(menu.get()).last(3), (QStringList{"シリーズから外す", "-", "本を削除…"}));

    // A failure shows the alert and loads nothing.
    backend().addFault({{"method", "POST"}, {"path", "/series"}, {"status", 500}, {"body", "down"}});
    backend().clearLog();
    // Setting the model's book is enough to open the dialog; the menu entry isn't needed for it.
    view->model().seriesCreationBook = stored(id);
    seriesAlert()->field()->setText("Y");
    QTest::mouseClick(seriesAlert()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return store->errorMessage->has_value(); }));
    // Still the message from the first creation, which shows that the failed one reported no
    // success.
    EXPECT_EQ(*store->statusMessage, "シリーズを作成しました: X");
    EXPECT_TRUE(backend().logFor("GET", "/books").empty());
    processQtEvents();
    EXPECT_NE(view->findChild<QMessageBox*>("library-error-alert"), nullptr);
    // The backend is shared with other tests, and a fault left in place could answer their POST to
    // /series with a 500.
    backend().clearFaults();
}

TEST_F(LibraryMenusTest, AssignMovesABookAndRemovalTakesItOut) {
    const auto a = api.createBook("甲", "a.pdf");
    const auto b = api.createBook("乙", "b.pdf");
    const auto c = api.createBook("丙", "c.pdf");
    // The titles are chosen for the order check below: one has a capital and the smaller number,
    // the other a lower-case initial and the larger number.
    const auto first = api.createSeries("series 10", {a});
    const auto second = api.createSeries("Series 2", {b});
    load();
    showView();
    // Blank names send nothing.
    view->model().seriesCreationBook = stored(c);
    // Only whitespace, so nothing is left after trimming. Confirming still closes the matter like
    // any other name: the field is emptied, just without a request.
    seriesAlert()->field()->setText(" \n ");
    backend().clearLog();
    QTest::mouseClick(seriesAlert()->confirmButton(), Qt::LeftButton);
    settleUntil([] { return true; });
    EXPECT_TRUE(backend().logFor("POST", "/series").empty());
    EXPECT_TRUE(seriesAlert()->field()->text().isEmpty());

    // Escape keeps the typed name for the next showing; "キャンセル" empties it.
    view->model().seriesCreationBook = stored(c);
    seriesAlert()->field()->setText("途中");
    QTest::keyClick(seriesAlert(), Qt::Key_Escape);
    EXPECT_FALSE(seriesAlert()->isVisible());
    EXPECT_FALSE(view->model().seriesCreationBook->has_value());
    // Opened for a different book on purpose: the kept text belongs to the dialog, not to the book
    // it was typed for.
    view->model().seriesCreationBook = stored(b);
    EXPECT_EQ(seriesAlert()->field()->text(), "途中");
    QTest::mouseClick(seriesAlert()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(view->model().seriesCreationBook->has_value());
    view->model().seriesCreationBook = stored(c);
    EXPECT_TRUE(seriesAlert()->field()->text().isEmpty());
    // Clearing the model hides the dialog, just as setting it shows the dialog. No button is
    // involved.
    view->model().seriesCreationBook = std::nullopt;
    EXPECT_FALSE(seriesAlert()->isVisible());
    // The log was last cleared before the blank name, so this covers that confirmation and each
    // dismissal since.
    EXPECT_TRUE(backend().logFor("POST", "/series").empty());

    // The backend is shared with the suite's other tests, which may have
    // left series of their own.
    auto menu = menuFor(stored(c));
    auto offered = entries(menu->findChild<QMenu*>("book-series-menu"));
    ASSERT_TRUE(offered.contains("Series 2") && offered.contains("series 10"));
    // Expects 2 before 10. A caseless comparison character by character would give the reverse,
    // since '1' sorts before '2'.
    EXPECT_LT(offered.indexOf("Series 2"), offered.indexOf("series 10"));
    EXPECT_EQ(offered.last(2), (QStringList{"-", "新しいシリーズを作成…"}));
    menu = menuFor(stored(a));
    offered = entries(menu->findChild<QMenu*>("book-series-menu"));
    EXPECT_TRUE(offered.contains("Series 2"));
    // The series the book is already in is left out, as moving there would change nothing.
    EXPECT_FALSE(offered.contains("series 10"));
    named(menu.get(), ("series-choice-" + second.id).c_str())->trigger();
    menu.reset();  // the call outlives the menu
    ASSERT_TRUE(settleUntil([&] { return *store->statusMessage == "シリーズに追加しました: 甲"; }));
    EXPECT_EQ(stored(a).seriesId, std::optional<std::string>(second.id));

    menu = menuFor(stored(a));
    named(menu.get(), "series-remove")->trigger();
    ASSERT_TRUE(settleUntil([&] { return *store->statusMessage == "シリーズから外しました: 甲"; }));
    EXPECT_FALSE(stored(a).seriesId.has_value());

    // The English interface says the same in English, the title as it stands.
    const auto language = currentInterfaceLanguage();
    setInterfaceLanguage(InterfaceLanguage::english);
    menu = menuFor(stored(a));
    named(menu.get(), ("series-choice-" + second.id).c_str())->trigger();
    menu.reset();
    // The previous message was in Japanese, so a match can't be left over from the earlier steps.
    EXPECT_TRUE(settleUntil([&] { return *store->statusMessage == "Added to series: 甲"; })) << *store->statusMessage;
    menu = menuFor(stored(a));
    named(menu.get(), "series-remove")->trigger();
    EXPECT_TRUE(settleUntil([&] { return *store->statusMessage == "Removed from series: 甲"; })) << *store->statusMessage;
    setInterfaceLanguage(language);
    (void)first;
}

} // namespace
} // namespace tomelet
