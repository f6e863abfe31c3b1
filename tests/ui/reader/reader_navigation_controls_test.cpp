// The reader window's controls for moving through the book, on real stores
// of books stored on the development backend: the toolbar entries, the page
// bar (indicator, slider, progress line), the sheets bound to the view's
// flags with what the window does with their reports, and the error alert.
#include "reader_view_fixture.h"
#include "test_support.h"
#include "ui/editing/book_figure_gallery_view.h"
#include "ui/editing/book_structure_inspector_view.h"
#include "ui/qt/accessible_value.h"
#include "ui/reader/book_contents_view.h"
#include "ui/reader/reader_error_alert.h"
#include "ui/reader/reader_go_to_page_view.h"
#include "ui/reader/reader_navigation_controls.h"
#include "ui/reader/reader_page_bar_controls.h"
#include "ui/reader/reader_page_turn_button.h"
#include "ui/reader/reader_search_bar.h"
#include "ui/reader/reader_view.h"
#include "ui/reader/reader_window_search.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace tomelet {
namespace {

using Sheet = ReaderView::Sheet;

// Builds a section whose title comes from its id, so tests can predict the text a row shows: id
// "D" gives 第D章. Without a label, startPageLabel stays empty and the contents row names the page
// number instead of a printed one.
BookSection section(std::string id, std::int64_t level, std::int64_t start, std::int64_t end,
                    std::optional<std::string> label = std::nullopt) {
    BookSection s;
    // The id is copied rather than moved because the title still needs it on the next line.
    s.id = id;
    s.title = "第" + id + "章";
    s.level = level;
    s.startPage = start;
    s.endPage = end;
    s.startPageLabel = std::move(label);
    return s;
}

// Keeps the sections in the order the caller passes them. The contents sheet test depends on this:
// it hands them over unsorted and expects the sheet to put them in order.
BookStructureDocument structureOf(std::vector<BookSection> sections) {
    BookStructureDocument structure;
    structure.sections = std::move(sections);
    return structure;
}

// Joins the reader fixture to the navigation controls. Tests drive the controls or the sheet
// callbacks and then read the result from the store. Return entries are mostly compared as a count
// before and after a step, so entries left by earlier steps don't matter.
class ReaderNavigationControlsTest : public testing::ReaderViewFixture {
protected:
    // A shown view of a book of `pages` blank pages, loaded.
    ReaderView& loadedView(int pages) {
        // makeView gives a view that has not loaded its book yet. Tests that check the state
        // before loading call the two steps themselves and look in between.
        auto& view = makeView(bookWithPages(pages));
        showAndLoad(view);
        return view;
    }

    // The result is dereferenced at once, so the view must already have its controls attached.
    static ReaderNavigationControls& controls(ReaderView& view) { return *ReaderNavigationControls::of(view); }
    // An action has no widget of its own; this is the button the toolbar made for it. QToolBar
    // returns null for an action that was not added to it.
    static QWidget* button(ReaderView& view, QAction* action) { return view.toolbar()->widgetForAction(action); }
    static std::size_t backEntries(ReaderView& view) {
        return view.store().readingPosition.get().returnHistory.back.size();
    }
};

// ---- toolbar

TEST_F(ReaderNavigationControlsTest, ToolbarFollowsStructureFiguresAndDocument) {
    auto& view = makeView(bookWithPages(5));
    auto& c = controls(view);
    // Before the book has loaded: no contents, figures disabled and plain.
    EXPECT_FALSE(c.contentsAction()->isVisible());
    EXPECT_FALSE(c.figuresAction()->isEnabled());
    EXPECT_EQ(c.figuresAction()->text(), "図表");
    // From here the document is open. The figures button becomes enabled through that alone,
    // before the test has put any figure in the store.
    showAndLoad(view);
    EXPECT_TRUE(c.figuresAction()->isEnabled());

    auto& store = view.store();
    // The checks after these assignments run no event loop in between, so the toolbar has to
    // follow the store within the assignment itself.
    store.doclingStructure = structureOf({});
    EXPECT_FALSE(c.contentsAction()->isVisible()) << "a structure without sections offers no contents";
    store.doclingStructure = structureOf({section("1", 1, 1, 5)});
    EXPECT_TRUE(c.contentsAction()->isVisible());
    EXPECT_EQ(c.contentsAction()->toolTip(), "目次（Ctrl+Alt+T）");
    store.doclingStructure = std::nullopt;
    EXPECT_FALSE(c.contentsAction()->isVisible());

    // Twelve figures with distinct ids f0 to f11. The button text must then carry the count, where
    // it was the bare word before loading.
    std::vector<BookFigure> figures(12);
    for (std::size_t i = 0; i < figures.size(); ++i) figures[i].id = "f" + std::to_string(i);
    store.figures = figures;
    EXPECT_EQ(c.figuresAction()->text(), "図表 12");
    // The object name and the accessible description are read from the toolbar's button, not from
    // the action, as that is what assistive tools and findChild see.
    EXPECT_EQ(button(view, c.figuresAction())->objectName(), "book-figures-button");
    EXPECT_EQ(button(view, c.searchAction())->accessibleDescription(), "本の中の語句を探します");
}

TEST_F(ReaderNavigationControlsTest, SearchButtonShowsTheBarThenRefocusesItsField) {
    auto& view = loadedView(3);
    auto& c = controls(view);
    // A plain block with a single line edit takes the place of the search bar, so the test covers
    // just the button's part: show the block, then put the focus in its field.
    auto* block = new QWidget();
    auto* field = new QLineEdit(block);
    view.setSearchBlock(block);
    view.window()->activateWindow();
    // activateWindow() is a request the desktop may answer later or not at all. Setting the active
    // window directly lets hasFocus() become true, since a widget has the focus only inside the
    // active window.
    QApplication::setActiveWindow(view.window());

    c.searchAction()->trigger();
    EXPECT_TRUE(view.store().searchBarVisible.get());
    // The first press also has to bring up the bar, so the focus is checked after Qt's events have
    // run. The second press finds the bar already there and is checked at once.
    testing::processQtEvents();
    EXPECT_TRUE(field->hasFocus());

    // Takes the focus away, and the assertion below confirms it. Without that, the last check
    // could pass on focus left over from the first press.
    view.setFocus();
    ASSERT_FALSE(field->hasFocus());
    c.searchAction()->trigger();
    // A second press must not act as a toggle: the bar stays visible and just its field gets the
    // focus back.
    EXPECT_TRUE(view.store().searchBarVisible.get());
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(ReaderNavigationControlsTest, SearchButtonOpensTheWindowsSearchBarAndTheGridButtonsJoinTheBars) {
    auto& view = loadedView(3);
    auto& c = controls(view);
    // No block is set by this test, so the button must reach the search bar the window has by
    // itself.
    auto* search = ReaderWindowSearch::of(view);
    ASSERT_NE(search, nullptr);
    ASSERT_NE(search->searchBar(), nullptr);
    view.window()->activateWindow();
    QApplication::setActiveWindow(view.window());

    c.searchAction()->trigger();
    EXPECT_TRUE(view.store().searchBarVisible.get());
    // The actor's queue is drained first and Qt's events second, so Qt events that the actor's
    // work posts are handled before the focus is checked.
    actor.runUntilIdle();
    testing::processQtEvents();
    EXPECT_TRUE(search->searchBar()->field()->hasFocus());
    view.setFocus();
    c.searchAction()->trigger();
    EXPECT_TRUE(search->searchBar()->field()->hasFocus());

    EXPECT_NE(view.toolbar()->findChild<QWidget*>("reader-page-grid-button"), nullptr);
    EXPECT_NE(view.findChild<QWidget*>("reader-page-grid-bar-button"), nullptr);
}

TEST_F(ReaderNavigationControlsTest, DisplaySettingsButtonClosesOrReplacesThePanel) {
    auto& view = loadedView(3);
    auto& c = controls(view);
    auto& store = view.store();
    c.displaySettingsAction()->trigger();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::displaySettings);
    c.displaySettingsAction()->trigger();
    EXPECT_EQ(store.inspectorPanel.get(), std::nullopt);
    // With another panel open, the button replaces it instead of closing it. The store holds one
    // optional panel, so setting the display settings takes the place of the page grid and two
    // panels can't be open together.
    store.inspectorPanel = ReaderInspectorPanel::pageGrid;
    c.displaySettingsAction()->trigger();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::displaySettings);
}

TEST_F(ReaderNavigationControlsTest, StructureInspectorGetsTheWindowsStateAndItsOverlaySwitchTintsTheButton) {
    auto& view = loadedView(3);
    auto& c = controls(view);
    std::optional<BookStructureInspectorInput> given;
    // The maker must be replaced before the action is triggered, because the sheet is made then.
    // It copies the input before moving it into the real maker, so the test sees what the window
    // passes and can call the same callbacks as the sheet while a real inspector is open.
    c.sheetMakers.structure = [&](BookStructureInspectorInput input, QWidget* parent) {
        given = input;
        return makeBookStructureInspector(std::move(input), parent);
    };
    view.store().doclingStructure = structureOf({section("1", 1, 1, 3)});
    c.structureAction()->trigger();
    ASSERT_TRUE(given);
    EXPECT_TRUE(view.isShowingSheet(Sheet::structureInspector));
    EXPECT_EQ(given->book.id, view.displayedBook().id);
    ASSERT_TRUE(given->structure);
    EXPECT_EQ(given->structure->sections.size(), 1u);
    EXPECT_FALSE(c.structureAction()->property("tinted").toBool());
    EXPECT_FALSE(given->structureOverlayEnabled());
    // The callbacks work on the live store, not on a snapshot: the getter copied when the sheet
    // opened reports the new value right after the setter ran, and the button's "tinted" property
    // changes with it.
    given->setStructureOverlayEnabled(true);
    EXPECT_TRUE(view.store().structureOverlayEnabled);
    EXPECT_TRUE(given->structureOverlayEnabled());
    EXPECT_TRUE(c.structureAction()->property("tinted").toBool());
    given->setStructureOverlayEnabled(false);
    EXPECT_FALSE(c.structureAction()->property("tinted").toBool());
}

// ---- sheets

TEST_F(ReaderNavigationControlsTest, ContentsChoiceClampsJumpsAndClosesTheSheet) {
    auto& view = loadedView(5);
    auto& c = controls(view);
    auto& store = view.store();
    store.doclingStructure = structureOf({section("1", 1, 1, 2), section("2", 1, 3, 5)});
    struct Case {
        std::int64_t chosen, page;
        std::size_t newEntries;
    };
    // Page 0 goes to 1 (the current page: no entry); past the end to the last.
    const std::vector<Case> cases{{0, 1, 0}, {99, 5, 1}, {3, 3, 1}, {3, 3, 0}};
    // The cases share one view and run in order, so each starts on the page the previous one left:
    // 1, 1, 5 and then 3. That is why choosing 3 adds an entry the first time and none the second;
    // reordering the table changes the expected counts.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.chosen);
        c.contentsAction()->trigger();
        ASSERT_TRUE(view.isShowingSheet(Sheet::contents));
        // The controls hand out a sheet by its base type. The cast gives access to the concrete
        // view and also yields null if the wrong kind of sheet, or none, is open.
        auto* sheet = dynamic_cast<BookContentsView*>(c.sheet(Sheet::contents));
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(view.isPresentingSheet());
        // While a sheet covers the window, the store must not count the reader as visible,
        // although the book is still open behind it.
        EXPECT_FALSE(store.isReaderVisible());
        const auto before = backEntries(view);
        // Calls what a chosen row reports to, which lets the test pass pages no row offers, such
        // as 0 and 99.
        c.openContentsPage(k.chosen);
        EXPECT_EQ(store.currentPage.get(), k.page);
        EXPECT_EQ(backEntries(view) - before, k.newEntries);
        EXPECT_FALSE(view.isShowingSheet(Sheet::contents));
        // The controls let go of the sheet within the same call, so the pointer taken above must
        // not be used after the choice.
        EXPECT_EQ(c.sheet(Sheet::contents), nullptr);
        if (k.newEntries) {
            EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().reason, ReaderJumpReason::contents);
        }
    }
    // Closing it another way clears the flag too.
    c.contentsAction()->trigger();
    // Closes the sheet from its own side, with no page chosen. The view's flag has to follow, or
    // the view would go on counting the sheet as shown.
    c.sheet(Sheet::contents)->reject();
    EXPECT_FALSE(view.isShowingSheet(Sheet::contents));
}

TEST_F(ReaderNavigationControlsTest, ContentsSheetMarksTheCurrentSectionAndFollowsThePage) {
    auto& view = loadedView(60);
    auto& c = controls(view);
    auto& store = view.store();
    // The sections are nested and deliberately unsorted: A covers 1 to 50, B 10 to 20, C 12 to 14
    // and D just 13. Page 13 lies in all four, so the deepest, D, is the current one and A, B and
    // C are its ancestors. The rows are expected by start page: A, B, C, D.
    store.doclingStructure = structureOf({section("C", 3, 12, 14), section("A", 1, 1, 50), section("B", 2, 10, 20),
                                          section("D", 4, 13, 13, "xiii")});
    store.goToPage(13);
    // Opens the sheet through the view's flag instead of the toolbar action; the controls must
    // react to the flag whoever sets it.
    view.setShowingSheet(Sheet::contents, true);
    auto* sheet = dynamic_cast<BookContentsView*>(c.sheet(Sheet::contents));
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->minimumWidth(), 380);
    EXPECT_GE(sheet->minimumHeight(), 460);
    ASSERT_EQ(sheet->rows().size(), 4u);
    std::vector<QString> names;
    for (auto* row : sheet->rows()) names.push_back(row->objectName());
    // The current row gives up its id-based name for "book-contents-current", so D is missing from
    // the names. Code that looks up a row by its id name will not find the current one.
    EXPECT_EQ(names, (std::vector<QString>{"book-contents-A", "book-contents-B", "book-contents-C",
                                           "book-contents-current"}));
    // The spoken name joins the title, the place and, for the current row, the reading position. D
    // has a printed label, so "xiii" is read; A has none, so its viewer page is read.
    EXPECT_EQ(sheet->rows()[3]->accessibleName(), "第D章、xiii、読んでいる位置");
    EXPECT_EQ(sheet->rows()[0]->accessibleName(), "第A章、1ページ");
    // isVisibleTo() asks whether the label would show if its row did, so the result does not
    // depend on the row being scrolled into view.
    EXPECT_TRUE(sheet->rows()[3]->findChild<QLabel*>("book-contents-here")->isVisibleTo(sheet->rows()[3]));
    EXPECT_FALSE(sheet->rows()[0]->findChild<QLabel*>("book-contents-here")->isVisibleTo(sheet->rows()[0]));
    // Level 4 indents 54 points more than level 1.
    EXPECT_EQ(sheet->rows()[3]->layout()->contentsMargins().left() - sheet->rows()[0]->layout()->contentsMargins().left(), 54);
    // Ancestors are in the heading font; a deeper row that isn't one is not.
    auto titleBold = [&](int i) { return sheet->rows()[i]->findChild<QLabel*>("book-contents-title")->font().bold(); };
    // Titles come from the book, so characters such as "<" have to appear as they are instead of
    // being taken for markup.
    EXPECT_EQ(sheet->rows()[0]->findChild<QLabel*>("book-contents-title")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(titleBold(0));
    EXPECT_TRUE(titleBold(1));
    EXPECT_TRUE(titleBold(2));
    // D is the current section here and is still not bold: being current is shown by the mark and
    // the name, while bold goes to its ancestors.
    EXPECT_FALSE(titleBold(3));

    // The marks follow the page while the sheet is open.
    store.goToPage(30);
    // Page 30 lies outside B, C and D, leaving A. C is then no longer an ancestor of the current
    // section, so its title must lose the bold font.
    EXPECT_EQ(sheet->currentId(), "A");
    EXPECT_EQ(sheet->rows()[0]->objectName(), "book-contents-current");
    EXPECT_FALSE(titleBold(2));
    // Page 55 is beyond A's end at 50, so no section contains it. Of the starts 1, 10, 12 and 13
    // the latest is D's, and D becomes current.
    store.goToPage(55);
    EXPECT_EQ(sheet->currentId(), "D") << "past every end the latest start counts";

    // A click on a row chooses its start page, also for the current section.
    const auto row = sheet->rows()[3];
    // The reader is on page 55 with D marked as current, so this click is on the current row and
    // must still go to its start, page 13.
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(store.currentPage.get(), 13);
    EXPECT_FALSE(view.isShowingSheet(Sheet::contents));
}

TEST_F(ReaderNavigationControlsTest, ContentsSheetOpensWithTheCurrentRowCentred) {
    auto& view = loadedView(80);
    auto& c = controls(view);
    auto& store = view.store();
    std::vector<BookSection> sections;
    // One section per page makes the list far longer than the sheet, so the current row can be
    // centred only by scrolling. Page p has row p - 1, hence row 59 for page 60.
    for (int p = 1; p <= 80; ++p) sections.push_back(section(std::to_string(p), 1, p, p));
    store.doclingStructure = structureOf(sections);
    store.goToPage(60);
    view.setShowingSheet(Sheet::contents, true);
    auto* sheet = dynamic_cast<BookContentsView*>(c.sheet(Sheet::contents));
    ASSERT_NE(sheet, nullptr);
    // Row positions are final only after the pending layout and scroll events have run; the
    // geometry below must not be read earlier.
    testing::processQtEvents();
    QWidget* current = sheet->rows()[59];
    ASSERT_EQ(current->objectName(), "book-contents-current");
    // Mapping into the viewport gives the row's place as it appears after scrolling. One row
    // height of tolerance is allowed around the middle.
    const QPoint centre = current->mapTo(sheet->list()->viewport(), current->rect().center());
    EXPECT_NEAR(centre.y(), sheet->list()->viewport()->height() / 2, current->height());

    // Before every section nothing is marked and the list stays at the top.
    view.setShowingSheet(Sheet::contents, false);
    // The reader is still on page 60 and the only section starts at 70. Unlike a page past every
    // end, a page before every start has no section to fall back on, so there is no current id and
    // the row keeps its own name.
    std::vector<BookSection> late{section("late", 1, 70, 80)};
    store.doclingStructure = structureOf(late);
    view.setShowingSheet(Sheet::contents, true);
    auto* early = dynamic_cast<BookContentsView*>(c.sheet(Sheet::contents));
    ASSERT_NE(early, nullptr);
    testing::processQtEvents();
    EXPECT_EQ(early->currentId(), std::nullopt);
    EXPECT_EQ(early->rows()[0]->objectName(), "book-contents-late");
}

TEST_F(ReaderNavigationControlsTest, FigureGalleryGetsTheStoreAndStaysOpenOnPageChoices) {
    auto& view = loadedView(6);
    auto& c = controls(view);
    auto& store = view.store();
    std::optional<BookFigureGalleryInput> given;
    // Keeps a copy of the input and still opens the real gallery, so the callbacks can be called
    // directly while the sheet is on screen.
    c.sheetMakers.figures = [&](BookFigureGalleryInput input, QWidget* parent) {
        given = input;
        return makeBookFigureGallery(std::move(input), parent);
    };
    BookFigure figure;
    figure.id = "fig-1";
    figure.pageNumber = 4;
    store.figures = std::vector<BookFigure>{figure};
    store.goToPage(2);
    c.figuresAction()->trigger();
    ASSERT_TRUE(given);
    EXPECT_EQ(given->figures.size(), 1u);
    EXPECT_EQ(given->currentPage, 2);
    EXPECT_EQ(given->pageCount, 6);
    EXPECT_FALSE(given->isGeneratingDescriptions);
    // The callback takes a page counted from 1 and returns a document with an index counted from
    // 0: page 4 gives index 3. A page past the end is first limited to the last one, so 99 becomes
    // 6 and gives index 5.
    const auto fourth = given->pageForLogicalPage(4);
    ASSERT_TRUE(fourth);
    // The page must refer to the document the store already has open, not to a second copy opened
    // for the gallery.
    EXPECT_EQ(fourth->document, store.document.get()->pdf());
    EXPECT_EQ(fourth->index, 3);
    const auto beyond = given->pageForLogicalPage(99);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->index, 5) << "clamped into the book";

    const auto before = backEntries(view);
    // Three choices leave two return entries: from 2 to 4 is a jump, 4 again goes nowhere, and 4
    // to 6 is a jump. Unlike the contents sheet, the gallery stays open throughout.
    given->selectPage(4);
    given->selectPage(4);
    given->selectPage(6);
    EXPECT_EQ(store.currentPage.get(), 6);
    EXPECT_EQ(backEntries(view) - before, 2u);
    EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().reason, ReaderJumpReason::figure);
    EXPECT_TRUE(view.isShowingSheet(Sheet::figures));
    EXPECT_NE(c.sheet(Sheet::figures), nullptr);
    EXPECT_FALSE(store.isReaderVisible());

    // The gallery closes with "閉じる", which clears the flag.
    auto* close = c.sheet(Sheet::figures)->findChild<QPushButton*>("figure-gallery-close");
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(view.isShowingSheet(Sheet::figures));

    // The figure tasks are posted to the main actor and outlive the sheet:
    // excluding a figure only the reader knows drops it from the store.
    given->excludeFigure(figure);
    // The call has only queued the work: the figure is still in the store until the actor runs,
    // which the next line makes it do.
    EXPECT_EQ(store.figures.get().size(), 1u);
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store.figures.get().empty(); }));
}

// An open gallery follows the store's figures and its figure work at once;
// an inspector opened before the structure and the page record arrive shows
// them when they do.
TEST_F(ReaderNavigationControlsTest, OpenSheetsFollowTheStore) {
    auto& view = loadedView(6);
    auto& c = controls(view);
    auto& store = view.store();
    c.figuresAction()->trigger();
    auto* gallery = dynamic_cast<BookFigureGalleryView*>(c.sheet(Sheet::figures));
    ASSERT_NE(gallery, nullptr);
    // The count label and the button are looked up once and used through all the changes below, so
    // an update has to keep these two widgets and not rebuild them.
    auto* count = gallery->findChild<QLabel*>("figure-gallery-count");
    auto* generate = gallery->findChild<QPushButton*>("generate-figure-descriptions-button");
    ASSERT_TRUE(count && generate);
    EXPECT_EQ(count->text(), "0件");
    // Collects the label texts anew on every call, because a change to the figures may replace the
    // labels that show them.
    const auto titles = [&] {
        QStringList out;
        for (auto* label : gallery->findChildren<QLabel*>()) out << label->text();
        return out;
    };

    BookFigure figure;
    figure.id = "fig-1";
    figure.pageNumber = 4;
    figure.kind = "図";
    figure.number = "1";
    figure.title = "川の地図";
    store.figures = std::vector<BookFigure>{figure};  // added
    testing::processQtEvents();
    EXPECT_EQ(count->text(), "1件");
    EXPECT_TRUE(titles().filter("川の地図").size() >= 1) << titles().join("|").toStdString();
    figure.title = "川と町の地図";  // edited
    // The id and the number of figures are the same as before and only the title differs. A
    // gallery that compared just ids or counts would miss this edit.
    store.figures = std::vector<BookFigure>{figure};
    testing::processQtEvents();
    EXPECT_TRUE(titles().filter("川と町の地図").size() >= 1) << titles().join("|").toStdString();
    EXPECT_TRUE(generate->isEnabled());
    store.isGeneratingFigureDescriptions = true;  // a run starts
    // The button is checked without running events, so it has to follow the flag at once; the
    // changes to the figure list are given a turn of the event loop first.
    EXPECT_FALSE(generate->isEnabled());
    store.isGeneratingFigureDescriptions = false;
    EXPECT_TRUE(generate->isEnabled());
    store.figures = std::vector<BookFigure>{};  // deleted
    testing::processQtEvents();
    EXPECT_EQ(count->text(), "0件");

    // Clears the structure so that the inspector opens in its empty state whatever loading has put
    // in the store.
    view.store().doclingStructure = std::nullopt;
    c.structureAction()->trigger();
    auto* inspector = dynamic_cast<BookStructureInspectorView*>(c.sheet(Sheet::structureInspector));
    ASSERT_NE(inspector, nullptr);
    EXPECT_NE(inspector->findChild<QWidget*>("structure-document-empty"), nullptr);
    store.doclingStructure = structureOf({section("1", 1, 1, 3), section("2", 1, 4, 6)});
    testing::processQtEvents();
    auto* sections = inspector->findChild<QWidget*>("structure-section-count");
    ASSERT_NE(sections, nullptr) << "the structure arrived";
    EXPECT_EQ(inspector->findChild<QWidget*>("structure-document-empty"), nullptr);
}

// The page record arrives after the inspector opened: its page tab shows it.
TEST_F(ReaderNavigationControlsTest, AnInspectorOpenedBeforeThePageRecordShowsItOnArrival) {
    const auto path = folder() / "pages.pdf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete on disk before the book is stored from it.
    std::ofstream(path, std::ios::binary)
        << testing::tinyPdf(std::vector<testing::TinyPdfPage>(3, testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
    testing::StoredBookSpec spec;
    spec.sourcePDF = path;
    spec.process = false;
    const auto book = api.fetchBook(books.store(spec).id);
    // The page records wait until the inspector is open.
    const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/pages"}, {"count", 1}});
    auto& view = makeView(book);
    // Just shown, not waited for: the wait for the load comes after the release, since the page
    // request is being held.
    view.show();
    auto& c = controls(view);
    // Makes sure the request is really under way, so the inspector opens in the middle of the load
    // and not before it began.
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    c.structureAction()->trigger();
    auto* inspector = dynamic_cast<BookStructureInspectorView*>(c.sheet(Sheet::structureInspector));
    ASSERT_NE(inspector, nullptr);
    EXPECT_NE(inspector->findChild<QWidget*>("structure-page-loading"), nullptr);
    backend().release(hold);
    waitForLoad(view);
    ASSERT_TRUE(view.store().readerPage());
    EXPECT_EQ(inspector->findChild<QWidget*>("structure-page-loading"), nullptr);
    EXPECT_NE(inspector->findChild<QWidget*>("structure-region-count"), nullptr);
}

TEST_F(ReaderNavigationControlsTest, MetadataSaveRetitlesTheWindowAndTheStoresBook) {
    auto& view = loadedView(3);
    auto& c = controls(view);
    std::optional<BookMetadataEditorInput> given;
    c.sheetMakers.metadata = [&](BookMetadataEditorInput input, QWidget* parent) {
        given = input;
        return makeBookMetadataEditor(std::move(input), parent);
    };
    c.metadataAction()->trigger();
    ASSERT_TRUE(given);
    EXPECT_TRUE(view.isShowingSheet(Sheet::metadata));
    EXPECT_EQ(given->book.id, view.displayedBook().id);
    Book saved = given->book;
    saved.title = "新しい題名";
    // The details are optional. They are created only when missing, so details the book already
    // has keep their other values when the binding is changed.
    if (!saved.details) saved.details.emplace();
    saved.details->bindingDirection = BookBindingDirection::right;
    // Reports a save the way the editor would, without going through its fields. The window title,
    // the store's book and the fixture's list of updated books must all take the new title from
    // this one call.
    given->didSave(saved);
    EXPECT_EQ(view.windowTitle(), "新しい題名");
    EXPECT_EQ(view.store().book().title, "新しい題名");
    ASSERT_EQ(updatedBooks.size(), 1u);
    EXPECT_EQ(updatedBooks.back().title, "新しい題名");
    // The binding changes at once: the slider runs from the right.
    EXPECT_TRUE(c.slider()->invertedAppearance());
}

// ---- go to page

TEST_F(ReaderNavigationControlsTest, GoToPageWithoutPrintedNumbering) {
    auto& view = loadedView(5);
    auto& c = controls(view);
    view.store().goToPage(3);
    view.setShowingSheet(Sheet::goToPage, true);
    auto* sheet = dynamic_cast<ReaderGoToPageView*>(c.sheet(Sheet::goToPage));
    ASSERT_NE(sheet, nullptr);
    // No page labels are set, so there is nothing to choose between: the sheet leaves out the
    // picker, is 200 high instead of the 240 it has with one, and counts by viewer pages.
    EXPECT_EQ(sheet->kindPicker(), nullptr);
    EXPECT_EQ(sheet->size(), QSize(360, 200));
    EXPECT_EQ(sheet->kind(), ReaderPageNumberKind::viewer);
    EXPECT_EQ(sheet->hintLine()->text(), "表示ページ 1〜5");
    EXPECT_EQ(sheet->field()->placeholderText(), "3");
    EXPECT_EQ(sheet->windowTitle(), "ページへ移動");

    // Return on the empty field says why; spaces keep "移動" disabled; typing clears the error.
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    // Return submits even while the button is disabled, so the check for an empty field belongs to
    // submitting itself and can't rely on the button's state.
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(sheet->error());
    EXPECT_FALSE(sheet->errorLine()->isHidden());
    EXPECT_EQ(sheet->errorLine()->text(), "ページ番号を入力してください。");
    EXPECT_TRUE(view.isShowingSheet(Sheet::goToPage));
    QTest::keyClicks(sheet->field(), "  ");
    EXPECT_FALSE(sheet->error());
    EXPECT_TRUE(sheet->errorLine()->isHidden());
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    // Each text is refused for its own reason: 9 is past the five pages, the long row of nines
    // does not fit in 64 bits, 三 is not written in digits, and -1 is below the first page. The
    // button is enabled for any text that isn't blank; the check happens on submitting.
    for (const char* wrong : {"9", "99999999999999999999999", "三", "-1"}) {
        SCOPED_TRACE(wrong);
        sheet->field()->setText(QString::fromUtf8(wrong));
        EXPECT_TRUE(sheet->submitButton()->isEnabled());
        sheet->submitButton()->click();
        ASSERT_TRUE(sheet->error());
        EXPECT_TRUE(view.isShowingSheet(Sheet::goToPage));
        EXPECT_EQ(view.store().currentPage.get(), 3);
    }

    // The current page closes the sheet without a return entry.
    sheet->field()->setText("3");
    // Page 3 is already the current page, so this is valid input that moves nowhere.
    const auto before = backEntries(view);
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_FALSE(view.isShowingSheet(Sheet::goToPage));
    EXPECT_EQ(backEntries(view), before);
}

TEST_F(ReaderNavigationControlsTest, GoToPageWithRomanFrontMatterGoesByPrintedNumbers) {
    auto& view = loadedView(6);
    auto& c = controls(view);
    auto& store = view.store();
    // The front matter has roman numbers and the body starts again at 1 on viewer page 3, so
    // printed 1 to 4 are viewer pages 3 to 6. The hint gives just that arabic range, while the
    // placeholder still shows "ii" for the current page.
    store.pageLabels = ReaderPageLabels{{{1, "i"}, {2, "ii"}, {3, "1"}, {4, "2"}, {5, "3"}, {6, "4"}}};
    store.goToPage(2);
    view.setShowingSheet(Sheet::goToPage, true);
    auto* sheet = dynamic_cast<ReaderGoToPageView*>(c.sheet(Sheet::goToPage));
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->kindPicker(), nullptr);
    EXPECT_EQ(sheet->kindPicker()->objectName(), "reader-go-to-page-kind");
    EXPECT_EQ(sheet->kindPicker()->accessibleName(), "ページの種類");
    EXPECT_EQ(sheet->size(), QSize(360, 240));
    EXPECT_EQ(sheet->kind(), ReaderPageNumberKind::printed);
    EXPECT_EQ(sheet->field()->placeholderText(), "ii");
    EXPECT_EQ(sheet->hintLine()->text(), "印刷ページ 1〜4");

    // Switching the kind clears an error and changes the hint.
    sheet->field()->setText("99");
    sheet->submit();
    ASSERT_TRUE(sheet->error());
    sheet->findChild<QToolButton*>("reader-go-to-page-kind-viewer")->click();
    EXPECT_EQ(sheet->kind(), ReaderPageNumberKind::viewer);
    EXPECT_FALSE(sheet->error());
    EXPECT_EQ(sheet->hintLine()->text(), "表示ページ 1〜6");
    EXPECT_EQ(sheet->field()->placeholderText(), "2");
    // Back to printed numbers before typing, because "2" depends on the kind: printed 2 is viewer
    // page 4, while viewer page 2 is the current page and would add no return entry.
    sheet->setKind(ReaderPageNumberKind::printed);

    const auto before = backEntries(view);
    sheet->field()->setText("2");
    sheet->submitButton()->click();
    EXPECT_FALSE(view.isShowingSheet(Sheet::goToPage));
    EXPECT_EQ(store.currentPage.get(), 4);
    ASSERT_EQ(backEntries(view), before + 1);
    EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().reason, ReaderJumpReason::goToPage);
}

// ---- error alert

TEST_F(ReaderNavigationControlsTest, ErrorAlertShowsTheMessageAndClosingClearsIt) {
    auto& view = loadedView(3);
    auto& c = controls(view);
    auto& store = view.store();
    ASSERT_EQ(c.errorAlert()->box(), nullptr);
    // Setting the message is what opens the alert. The box is fetched right after, so it has to
    // exist by the end of the assignment.
    store.errorMessage = std::string("図表を保存できませんでした");
    auto* box = c.errorAlert()->box();
    ASSERT_NE(box, nullptr);
    // Window modality blocks just this reader window; other windows of the application stay usable
    // while the alert is open.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "図表を保存できませんでした");
    // The book is open: the failure is not about opening it.
    EXPECT_EQ(box->windowTitle(), "エラーが発生しました");
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "閉じる");
    box->buttons().front()->click();
    testing::processQtEvents();
    EXPECT_EQ(store.errorMessage.get(), std::nullopt);
    EXPECT_EQ(c.errorAlert()->box(), nullptr);

    // The first message was cleared, so a new one must open a box again. The tags test the text
    // format: QMessageBox guesses the format by default and would show this text in bold.
    store.errorMessage = std::string("<b>二度目</b>");
    ASSERT_NE(c.errorAlert()->box(), nullptr);
    EXPECT_EQ(c.errorAlert()->box()->text(), "<b>二度目</b>");
    EXPECT_EQ(c.errorAlert()->box()->textFormat(), Qt::PlainText);
    // Escape is a dismissal too.
    c.errorAlert()->box()->reject();
    EXPECT_EQ(store.errorMessage.get(), std::nullopt);
}

TEST_F(ReaderNavigationControlsTest, ErrorAlertOfABookThatDidNotOpen) {
    // Starts from a valid stored book and then uploads a damaged source under the same id, so the
    // failure comes up through the normal way of loading.
    Book book = bookWithPages(2);
    api.uploadSource(book.id, testing::testDataPath("fixtures/corrupt.pdf"), "corrupt.pdf");
    auto& view = makeView(book);
    showAndLoad(view);
    ASSERT_EQ(view.store().document.get(), nullptr);
    auto* box = controls(view).errorAlert()->box();
    ASSERT_NE(box, nullptr);
    // The title depends on whether a document is open: without one the failure is about opening
    // the book, whereas the alert test above gets the general title.
    EXPECT_EQ(box->windowTitle(), "本を開けませんでした");
    EXPECT_FALSE(box->text().isEmpty());
    box->reject();
    EXPECT_EQ(view.store().errorMessage.get(), std::nullopt);
    // The alert's message and the view's error text are kept apart. Closing the alert clears the
    // first, and the window must still say why it has no pages.
    EXPECT_FALSE(view.errorText().isEmpty()) << "the error state keeps its text";
}

// ---- page bar

TEST_F(ReaderNavigationControlsTest, IndicatorShowsPagesAndPrintedLabels) {
    auto& view = loadedView(20);
    auto& c = controls(view);
    auto& store = view.store();
    store.goToPage(12);
    EXPECT_EQ(c.indicator()->pagesLabel()->text(), "12 / 20");
    EXPECT_EQ(c.indicator()->pagesLabel()->objectName(), "native-reader-page-indicator");
    EXPECT_GE(c.indicator()->minimumWidth(), 78);

    ReaderPageLabels same;
    // Labels that equal the viewer page numbers add nothing, so no printed label is shown although
    // every page has one.
    for (int p = 1; p <= 20; ++p) same.labels[p] = std::to_string(p);
    store.pageLabels = same;
    EXPECT_EQ(c.indicator()->printedLabel(), nullptr);

    ReaderPageLabels shifted;
    // Printed numbers start on page 3 and run two behind: page 3 is "1" and page 20 is "18". In
    // spread mode page 14 is shown with 15, which gives printed 12–13.
    for (int p = 3; p <= 20; ++p) shifted.labels[p] = std::to_string(p - 2);
    store.pageLabels = shifted;
    store.applyDisplayMode(ReaderDisplayMode::spread);
    store.goToPage(14);
    EXPECT_EQ(c.indicator()->pagesLabel()->text(), "14–15 / 20");
    ASSERT_NE(c.indicator()->printedLabel(), nullptr);
    EXPECT_EQ(c.indicator()->printedLabel()->text(), "印刷12–13ページ");
    EXPECT_EQ(c.indicator()->printedLabel()->objectName(), "native-reader-printed-page");
}

TEST_F(ReaderNavigationControlsTest, ProgressLineAddsTimesOnceThePaceIsKnown) {
    auto& view = loadedView(5);
    auto& c = controls(view);
    auto& store = view.store();
    store.doclingStructure = structureOf({section("1", 1, 1, 3), section("2", 1, 4, 5)});
    store.goToPage(2);
    std::vector<ReadingPaceSample> samples;
    // Nine samples of 120 seconds, on pages 1 to 5 and then 1 to 4. That is one too few for a
    // pace, so the line shows just the progress, page 2 of 5 as 40%.
    for (int i = 0; i < 9; ++i) samples.push_back({1 + i % 5, 120});
    store.readingPaceSamples = samples;
    EXPECT_TRUE(c.progressLine()->isVisibleTo(&view));
    EXPECT_EQ(c.progressLine()->objectName(), "native-reader-progress");
    EXPECT_EQ(c.progressLine()->text(), "40%");
    samples.push_back({5, 120});
    store.readingPaceSamples = samples;
    // Pages 2–3 left in the chapter, 2–5 in the book, two minutes each.
    EXPECT_EQ(c.progressLine()->text(), "40% · 章の残り4分 · 本の残り8分");
    store.goToPage(5);
    // The page being read counts as still to be read. On page 5 one page is left in both the
    // chapter and the book, so two minutes remain next to 100%.
    EXPECT_EQ(c.progressLine()->text(), "100% · 章の残り2分 · 本の残り2分");
}

TEST_F(ReaderNavigationControlsTest, ProgressLineOnlyWithADocumentAndShrinksBeforeCutting) {
    auto& view = makeView(bookWithPages(3));
    auto& c = controls(view);
    EXPECT_FALSE(c.progressLine()->isVisibleTo(&view));
    showAndLoad(view);
    EXPECT_TRUE(c.progressLine()->isVisibleTo(&view));

    ReaderShrinkingLabel label;
    label.setText(QString(40, QChar('8')));
    // The comparison is in points, so it needs a font sized in points; pointSizeF() returns -1 for
    // one sized in pixels.
    const double full = label.font().pointSizeF();
    // At nine tenths of the width it needs, the text fits with a slightly smaller font. At 10
    // pixels no readable size would fit, so the font stops at three quarters of its full size and
    // the text is cut instead.
    label.resize(label.sizeHint().width() * 9 / 10, 20);
    EXPECT_LT(label.drawnPointSize(), full);
    EXPECT_GE(label.drawnPointSize(), full * 0.75);
    label.resize(10, 20);
    EXPECT_DOUBLE_EQ(label.drawnPointSize(), full * 0.75);
}

TEST_F(ReaderNavigationControlsTest, IndicatorClickTogglesThePageGridOnlyWithADocument) {
    auto& view = makeView(bookWithPages(3));
    auto& c = controls(view);
    auto click = [&] { QTest::mouseClick(c.indicator(), Qt::LeftButton, {}, QPoint(5, 5)); };
    // Clicked before loading: with no document there is no grid to open, and the panel must stay
    // unset.
    click();
    EXPECT_EQ(view.store().inspectorPanel.get(), std::nullopt);
    showAndLoad(view);
    // Starts with another panel open, so the first click has to switch to the grid and the second
    // to close it.
    view.store().inspectorPanel = ReaderInspectorPanel::displaySettings;
    click();
    EXPECT_EQ(view.store().inspectorPanel.get(), ReaderInspectorPanel::pageGrid);
    click();
    EXPECT_EQ(view.store().inspectorPanel.get(), std::nullopt);
}

TEST_F(ReaderNavigationControlsTest, SliderScrubsPreviewsAndCommitsAJump) {
    auto& view = loadedView(10);
    auto& c = controls(view);
    auto& store = view.store();
    auto* slider = c.slider();
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 10);
    EXPECT_EQ(slider->value(), 1);
    EXPECT_EQ(slider->accessibleName(), "ページ");
    EXPECT_EQ(accessibleValue(slider), "1 / 10ページ");
    EXPECT_FALSE(slider->invertedAppearance());

    // A drag previews; the indicator shows the previewed page in the accent colour.
    slider->setSliderDown(true);
    // setSliderDown() sends the same pressed and released signals as the mouse, so the test can
    // drag without working out handle positions.
    EXPECT_TRUE(store.positionSession().isScrubbingPageSlider);
    slider->setValue(7);
    EXPECT_EQ(store.readingPosition.get().preview.has_value(), true);
    // The previewed page is kept apart from the current page. The reader stays on page 1 while the
    // indicator shows 7, and the page changes on release.
    EXPECT_EQ(store.currentPage.get(), 1);
    EXPECT_EQ(c.indicator()->pagesLabel()->text(), "7 / 10");
    EXPECT_TRUE(c.indicator()->isPreviewing());
    const auto before = backEntries(view);
    // Releasing commits the preview as a single jump, with one return entry however many values
    // the drag passed through.
    slider->setSliderDown(false);
    EXPECT_EQ(store.currentPage.get(), 7);
    EXPECT_EQ(backEntries(view), before + 1);
    EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().reason, ReaderJumpReason::slider);
    EXPECT_FALSE(c.indicator()->isPreviewing());

    // Released where it started: no jump.
    slider->setSliderDown(true);
    // The drag wanders to 3 and comes back to 7, where it began. What counts is the page at
    // release compared with the current one, so the preview is dropped and no entry is added.
    slider->setValue(3);
    slider->setValue(7);
    slider->setSliderDown(false);
    EXPECT_EQ(store.currentPage.get(), 7);
    EXPECT_EQ(backEntries(view), before + 1);
    EXPECT_FALSE(store.readingPosition.get().preview.has_value());

    // A key press goes at once, without a preview.
    slider->setFocus();
    // The slider is not held down here, so the new value is taken as a finished choice and page 8
    // becomes current straight away.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(store.currentPage.get(), 8);
    EXPECT_EQ(accessibleValue(slider), "8 / 10ページ");

    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Rounding halves to the even
    // number would give 2 and -2.
    EXPECT_EQ(ReaderPageSlider::pageOfValue(2.5), 3);
    EXPECT_EQ(ReaderPageSlider::pageOfValue(2.49), 2);
    EXPECT_EQ(ReaderPageSlider::pageOfValue(-2.5), -3);
}

TEST_F(ReaderNavigationControlsTest, RightBoundBookTurnsForwardOnTheLeftAndRunsTheSliderFromTheRight) {
    Book book = bookWithPages(10);
    if (!book.details) book.details.emplace();
    book.details->bindingDirection = BookBindingDirection::right;
    auto& view = makeView(book);
    showAndLoad(view);
    auto& c = controls(view);
    view.store().goToPage(4);
    // The leading button goes forward here, from 4 to 5, because a right-bound book is read from
    // right to left.
    view.leadingTurnButton()->click();
    EXPECT_EQ(view.store().currentPage.get(), 5);
    EXPECT_TRUE(c.slider()->invertedAppearance());
    // Dragging to the left raises the page.
    c.slider()->setFocus();
    // With the inverted appearance Qt also swaps the arrow keys, so Left raises the value and
    // moves from 5 to 6.
    QTest::keyClick(c.slider(), Qt::Key_Left);
    EXPECT_EQ(view.store().currentPage.get(), 6);
}

// The text book run through the real document processor: its page footers
// give the printed numbers the page bar and the go-to-page sheet use.
TEST_F(ReaderNavigationControlsTest, ProcessedBookGoesByThePrintedNumbersOfItsFooters) {
    auto& view = makeView(api.fetchBook(books.store().id));
    showAndLoad(view);
    auto& c = controls(view);
    auto& store = view.store();
    // Everything below rests on this offset: viewer page 3 carries printed number 1. If processing
    // gave other labels, the test stops here and not at a less clear failure later.
    ASSERT_EQ(store.pageLabels->label(3), "1");
    store.goToPage(3);
    ASSERT_NE(c.indicator()->printedLabel(), nullptr);
    EXPECT_EQ(c.indicator()->printedLabel()->text(), "印刷1ページ");

    view.setShowingSheet(Sheet::goToPage, true);
    auto* sheet = dynamic_cast<ReaderGoToPageView*>(c.sheet(Sheet::goToPage));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->kind(), ReaderPageNumberKind::printed);
    EXPECT_EQ(sheet->field()->placeholderText(), "1");
    const auto before = backEntries(view);
    sheet->field()->setText("2");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_FALSE(view.isShowingSheet(Sheet::goToPage));
    // The typed 2 is taken as a printed number, and with the offset of two that is viewer page 4.
    EXPECT_EQ(store.currentPage.get(), 4);
    EXPECT_EQ(backEntries(view), before + 1);
    EXPECT_EQ(c.indicator()->printedLabel()->text(), "印刷2ページ");
}

// PNGs for review (written only when TOMELET_SCREENSHOT_DIR is set): the
// window with its toolbar and page bar in one row and in two, the contents
// and the go-to-page sheets.
TEST_F(ReaderNavigationControlsTest, ScreenshotsOfThePageBarAndTheSheets) {
    auto& view = makeView(storedBook("reader/five-pages.pdf"));
    showAndLoad(view);
    auto& store = view.store();
    store.pageLabels = ReaderPageLabels{{{1, "i"}, {2, "ii"}, {3, "1"}, {4, "2"}, {5, "3"}}};
    store.doclingStructure = structureOf({section("1", 1, 1, 2, "i"), section("2", 1, 3, 5, "1"),
                                          section("2-1", 2, 3, 4, "1"), section("2-1-1", 3, 4, 4, "2"),
                                          section("2-2", 2, 5, 5, "3")});
    std::vector<ReadingPaceSample> samples;
    // Ten samples are enough for a pace, so the progress line in the pictures also shows the
    // remaining times.
    for (int i = 0; i < 10; ++i) samples.push_back({1 + i % 5, 400});
    store.readingPaceSamples = samples;
    store.goToPage(4);
    testing::processQtEvents();
    testing::saveScreenshot(view, "navigation-page-bar-one-row");
    // Narrow enough that the page bar needs its two-row layout; the size is set back afterwards so
    // the sheets open over a window of normal width.
    view.resize(300, 600);
    testing::processQtEvents();
    testing::saveScreenshot(view, "navigation-page-bar-two-rows");
    view.resize(900, 700);

    view.setShowingSheet(Sheet::contents, true);
    auto* contents = controls(view).sheet(Sheet::contents);
    ASSERT_NE(contents, nullptr);
    testing::processQtEvents();
    testing::saveScreenshot(*contents, "navigation-contents-sheet");
    view.setShowingSheet(Sheet::contents, false);

    view.setShowingSheet(Sheet::goToPage, true);
    auto* goTo = dynamic_cast<ReaderGoToPageView*>(controls(view).sheet(Sheet::goToPage));
    ASSERT_NE(goTo, nullptr);
    // No page has the printed number 99, so submitting leaves the sheet open and the picture
    // includes its error line.
    goTo->field()->setText("99");
    goTo->submit();
    testing::processQtEvents();
    testing::saveScreenshot(*goTo, "navigation-go-to-page-sheet");
    view.setShowingSheet(Sheet::goToPage, false);
}

} // namespace
} // namespace tomelet
