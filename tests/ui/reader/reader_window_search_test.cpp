// The in-book search controls, the inspector's results and page-grid panels
// in real reader windows on books stored on the development backend: the bar
// searches the stored OCR pages, the hits bar steps through them, the
// inspector opens and closes by the store's one panel value, and the page
// grid marks, chooses and lazily draws pages.
#include "ocr_line_builder.h"
#include "reader_view_fixture.h"
#include "reader/reader_page_grid_rules.h"
#include "reader/reader_pdf_coordinator.h"
#include "ui/qt/lazy_cell_grid.h"
#include "ui/reader/reader_page_grid_view.h"
#include "ui/reader/reader_search_bar.h"
#include "ui/reader/reader_search_results_view.h"
#include "ui/reader/reader_selectable_accessible.h"
#include "ui/reader/reader_view.h"
#include "ui/reader/reader_window_search.h"

#include "annotations/reader_annotations_model.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <set>

namespace tomelet {
namespace {

// Types `text` into `widget` key by key, as a keyboard with those letters would.
void type(QWidget* widget, const QString& text) {
    // Each QChar goes in as its own press and release. The key code says nothing, so the field
    // takes the letter from the event's text. sendEvent returns only after the widget has handled
    // the event, which is why callers may read store.query right after type() without a pump. A
    // character outside the basic plane would arrive as two halves.
    for (const auto c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Gives the search and page-grid tests a stored book in a real window. A test makes a book, passes
// it to makeView(), loads it with showAndLoad(), then acts through the widgets or the store and
// calls pump() before it reads results that come by way of the actor.
class ReaderWindowSearchTest : public testing::ReaderViewFixture {
protected:
    // A book of blank pages whose stored pages carry these OCR lines.
    Book bookWithLines(int pageCount, std::map<std::int64_t, std::vector<OCRLine>> lines, bool rightBound = false) {
        // The counter gives each call its own file name, so a test that makes several books does
        // not overwrite an earlier book's source.
        const auto path = folder() / ("lines-" + std::to_string(++booksMade) + ".pdf");
        // The stream is a temporary that closes at the end of this statement, so the PDF is wholly
        // on disk before books.store() reads it. The vector repeats one blank page of 200 by 300
        // points pageCount times.
        std::ofstream(path, std::ios::binary) << testing::tinyPdf(std::vector<testing::TinyPdfPage>(
            static_cast<std::size_t>(pageCount), testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
        testing::StoredBookSpec spec;
        spec.sourcePDF = path;
        spec.pageLines = std::move(lines);
        // Asks spec.pageLines and not lines, which has been moved from by now. A book without OCR
        // lines stores no pages, as the page-grid tests want.
        spec.uploadPages = !spec.pageLines.empty();
        spec.process = false;
        Book book = api.fetchBook(books.store(spec).id);
        // The binding is set on the fetched copy alone, not in the stored book, so it holds for
        // the view made from this value. Details may be absent and must exist before the field is
        // written.
        if (rightBound) {
            if (!book.details) book.details.emplace();
            book.details->bindingDirection = BookBindingDirection::right;
        }
        return book;
    }

    // Hides the fixture's makeView to give every window here the same size. The inspector's width,
    // and so the grid's columns and the wrapping of rows, depends on it.
    ReaderView& makeView(const Book& book) {
        auto& view = ReaderViewFixture::makeView(book);
        view.resize(1000, 700);
        return view;
    }

    // Until this has run the store has no document: the search button stays disabled and the grid
    // draws no pictures. Tests of that earlier state make their checks before calling it.
    void showAndLoad(ReaderView& view) {
        activate(view);
        waitForLoad(view);
    }

    // Alternates settle() with Qt's own events, because work done in one can queue work in the
    // other. Three rounds are a fixed limit, so slower results such as thumbnails are awaited with
    // QTest::qWaitFor, which calls this again and again.
    void pump() {
        for (int i = 0; i < 3; ++i) {
            settle();
            testing::processQtEvents();
        }
    }

    // One OCR line in a fixed box, wrapped in a vector so that it can stand directly as a page's
    // value in the map for bookWithLines(). Pages left out of the map have no text and can give no
    // hit.
    static std::vector<OCRLine> line(const std::string& text) { return {testing::ocrLine(text, 0.1, 0.5, 0.8, 0.05)}; }
    // 「光」 on pages 2, 4 and 5 of six.
    Book lightBook() { return bookWithLines(6, {{2, line("光る川")}, {4, line("月の光")}, {5, line("光と影")}, {1, line("序")}}); }
};

// The steps share one window and build on each other: each starts from the query, hits, current
// index and focus that the step before left. Moving a step changes the indexes the later ones
// expect.
TEST_F(ReaderWindowSearchTest, SearchBarFocusesSearchesStepsAndCloses) {
    auto& view = makeView(lightBook());
    auto& store = view.store();
    auto* search = ReaderWindowSearch::of(view);
    ASSERT_TRUE(search);
    auto* bar = search->searchBar();
    auto* field = bar->field();
    EXPECT_FALSE(bar->searchButton()->isEnabled());
    // A query that could be searched, so the button can only be disabled for want of a document.
    // It is emptied again below so that the typing later starts from an empty field.
    store.query = "光";
    EXPECT_FALSE(bar->searchButton()->isEnabled()) << "no document yet";
    store.query = std::string();
    showAndLoad(view);

    // Shown now, focused a turn later; shown again, focused at once.
    search->showSearchBar();
    // Runs Qt's events but not the actor's turns. The bar is therefore visible while the focus,
    // which waits for a turn of the actor, has not yet moved; runUntilIdle() below gives it that
    // turn.
    testing::processQtEvents();
    EXPECT_TRUE(store.searchBarVisible.get());
    EXPECT_TRUE(view.searchBlock()->isVisible());
    EXPECT_FALSE(field->hasFocus());
    actor.runUntilIdle();
    EXPECT_TRUE(field->hasFocus());
    // Takes the focus away first. Otherwise the field would still have it from before, and the
    // next check would pass even if showSearchBar() did nothing.
    bar->closeButton()->setFocus();
    search->showSearchBar();
    EXPECT_TRUE(field->hasFocus());

    // Spaces: something to clear, nothing to search.
    type(field, "   ");
    EXPECT_EQ(store.query.get(), "   ");
    EXPECT_TRUE(bar->clearButton()->isVisibleTo(bar));
    EXPECT_FALSE(bar->searchButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // Lets any search that Return might have started finish, so that the empty hits mean none was
    // run and not that one is still on its way.
    pump();
    EXPECT_TRUE(store.hits.get().empty());
    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    EXPECT_EQ(store.query.get(), "");
    EXPECT_FALSE(bar->clearButton()->isVisibleTo(bar));
    EXPECT_TRUE(store.searchBarVisible.get());

    // Return searches, Return again steps to the next hit; the focus stays.
    field->setFocus();
    type(field, "光");
    EXPECT_TRUE(bar->searchButton()->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    // The hits are on pages 2, 4 and 5; page 1 holds a line without the character and adds none.
    ASSERT_EQ(store.hits.get().size(), 3u);
    EXPECT_EQ(store.currentHitIndex.get(), 0);
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::searchResults);
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    EXPECT_EQ(store.currentHitIndex.get(), 1);
    EXPECT_TRUE(field->hasFocus());
    auto* hits = search->hitsBar();
    EXPECT_TRUE(view.searchHitBar()->isVisible());
    // The index counts from 0 and the label from 1: index 1 reads as 2 / 3, and that second hit is
    // the one on page 4, which the hit line names.
    EXPECT_EQ(hits->count()->text(), "「光」・文字・すべて: 2 / 3件");
    EXPECT_TRUE(hits->hitLine()->text().startsWith("4ページ · ")) << hits->hitLine()->text().toStdString();
    // The search itself opened the results panel, so the toggle already offers to close it.
    EXPECT_EQ(hits->resultsToggle()->accessibleName(), "検索結果の一覧を閉じる");
    // Typing a new query keeps the count on the search that ran.
    type(field, "x");
    // The field now holds 光x, yet the label still quotes 光: it is written from the search that ran
    // and not from store.query.
    EXPECT_EQ(hits->count()->text(), "「光」・文字・すべて: 2 / 3件");
    // Takes the x away again, so that the search button below finds the same three hits.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::mouseClick(hits->nextButton(), Qt::LeftButton);
    // Read straight after the click with no pump between, so stepping must set the index before
    // the click returns.
    EXPECT_EQ(store.currentHitIndex.get(), 2);
    QTest::mouseClick(hits->previousButton(), Qt::LeftButton);
    EXPECT_EQ(store.currentHitIndex.get(), 1);

    // The button always searches anew and takes the focus out of the field.
    field->setFocus();
    QTest::mouseClick(bar->searchButton(), Qt::LeftButton);
    pump();
    // The index was 1, so a step would have given 2. Only a fresh search brings it back to 0.
    EXPECT_EQ(store.currentHitIndex.get(), 0);
    EXPECT_FALSE(field->hasFocus());

    // A new scope searches again from the current page.
    store.goToPage(5);
    pump();
    // Sends the signal a combo box emits when the user picks an entry; setting its index from code
    // would not emit it. Entry 1 is the body scope.
    bar->scopeMenu()->activated(1);
    pump();
    EXPECT_EQ(store.searchScope.get(), SearchScope::body);
    ASSERT_TRUE(store.lastSearchRequest());
    EXPECT_EQ(store.lastSearchRequest()->scope, SearchScope::body);
    // Page 5 has the last of the three hits. A search from the start of the book would have made
    // page 2 current, so this shows that the search began at the page being read.
    EXPECT_EQ(store.currentHit()->firstPage(), 5);

    // Escape on a menu of the bar closes it too.
    search->showSearchBar();
    actor.runUntilIdle();
    // The key must reach the menu and not the field, whose own Escape is tested further down.
    bar->modeMenu()->setFocus();
    QTest::keyClick(bar->modeMenu(), Qt::Key_Escape);
    pump();
    EXPECT_FALSE(store.searchBarVisible.get());
    search->showSearchBar();
    actor.runUntilIdle();
    type(field, "光");
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    // There must be hits before Escape is pressed, or finding none afterwards would prove nothing.
    ASSERT_FALSE(store.hits.get().empty());

    // Escape in the field closes the bar and empties the search.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    pump();
    EXPECT_FALSE(store.searchBarVisible.get());
    EXPECT_EQ(store.query.get(), "");
    EXPECT_TRUE(store.hits.get().empty());
    EXPECT_FALSE(view.searchBlock()->isVisible());
    EXPECT_FALSE(view.searchHitBar()->isVisible());
}

// A word found twice on each of eight pages: the hits bar counts them all at
// once and its buttons walk every one in order and round again, the results
// list has a row per hit, and the page shown draws its hits, the current one
// solid, while the pages not shown keep theirs pending.
TEST_F(ReaderWindowSearchTest, TheHitsBarStepsThroughEveryHitInOrderAndThePageShownDrawsThem) {
    std::map<std::int64_t, std::vector<OCRLine>> lines;
    // The line holds の twice, so eight pages give 16 hits, and hit i lies on page i / 2 + 1: hits
    // 0 and 1 on page 1, hits 14 and 15 on page 8.
    for (std::int64_t page = 1; page <= 8; ++page) lines[page] = line("の町の研究");
    auto& view = makeView(bookWithLines(8, lines));
    auto& store = view.store();
    showAndLoad(view);
    auto* search = ReaderWindowSearch::of(view);
    store.query = "の";
    store.search();
    pump();
    const auto& hits = store.hits.get();
    ASSERT_EQ(hits.size(), 16u);
    auto* bar = search->hitsBar();
    auto* results = search->resultsView();
    ASSERT_TRUE(results);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(results->row(i)) << i;
    // One past the last hit has no row, so the list holds exactly 16.
    EXPECT_FALSE(results->row(16));

    const auto& document = *store.document.get();
    // document.page() counts from 0, so 7 is page 8, the farthest from the page shown. The store's
    // page numbers count from 1, hence the page - 1 below.
    EXPECT_TRUE(document.page(7)->hasPendingAnnotations()) << "a page not shown builds nothing yet";
    // Runs 17 times for 16 hits. Each pass checks the present hit and then clicks Next, so step 16
    // sees index 0 again and proves that the walk goes round after the last hit.
    for (int step = 0; step <= 16; ++step) {
        const int index = step % 16;
        SCOPED_TRACE(step);
        EXPECT_EQ(store.currentHitIndex.get(), index);
        EXPECT_EQ(bar->count()->text(), QString("「の」・文字・すべて: %1 / 16件").arg(index + 1));
        const int page = index / 2 + 1;
        EXPECT_EQ(store.currentPage.get(), page);
        EXPECT_TRUE(bar->hitLine()->text().startsWith(QString("%1ページ").arg(page)));
        // The page shown holds its two hits, the current one solid.
        const auto shown = document.page(page - 1);
        EXPECT_FALSE(shown->hasPendingAnnotations());
        // Pairs of hit index and border width, kept only for annotations that the shown page
        // really holds. A highlight that was made but not yet added to the page is left out, and
        // the comparison then fails.
        std::vector<std::pair<std::int64_t, double>> drawn;
        for (const auto& [hit, annotation] : store.searchHighlightAnnotations()) {
            const auto& onPage = shown->annotations();
            if (std::find(onPage.begin(), onPage.end(), annotation) != onPage.end())
                drawn.emplace_back(hit, annotation->borderWidth);
        }
        // The page's first hit: page 3 has hits 4 and 5. The current one of the two has a border
        // of 2.5 and the other 1.0. The vectors are compared in order, so the highlights must also
        // come in hit order.
        const std::int64_t first = (page - 1) * 2;
        EXPECT_EQ(drawn, (std::vector<std::pair<std::int64_t, double>>{{first, index == first ? 2.5 : 1.0},
                                                                        {first + 1, index == first ? 1.0 : 2.5}}));
        QTest::mouseClick(bar->nextButton(), Qt::LeftButton);
        pump();
    }
    // The click at the end of step 16 moved on to index 1, so one step back gives 0.
    QTest::mouseClick(bar->previousButton(), Qt::LeftButton);
    pump();
    EXPECT_EQ(store.currentHitIndex.get(), 0);
    EXPECT_EQ(bar->count()->text(), "「の」・文字・すべて: 1 / 16件");
}

// Page 8 is read, with hits on pages 5 and 9. A search from the field takes the first hit of the
// book, page 5, although page 9 is nearer. Opening the panel then changes the page view's width,
// and the page must still be 5 once the reading place has settled.
TEST_F(ReaderWindowSearchTest, TheFirstSearchWithThePanelClosedStaysOnTheHitsPage) {
    auto& view = makeView(bookWithLines(10, {{5, line("水田の道")}, {9, line("水田")}}));
    auto& store = view.store();
    showAndLoad(view);
    store.goToPage(8);
    pump();
    // Moves the actor's clock on, so that what the jump to page 8 left waiting for up to a second
    // is over before the search starts.
    actor.advance(std::chrono::seconds(1));
    pump();
    ASSERT_EQ(store.currentPage.get(), 8);
    // The panel must be closed here, since the test is about a search that opens it and narrows
    // the page view.
    ASSERT_FALSE(store.inspectorPanel.get().has_value());
    auto* search = ReaderWindowSearch::of(view);
    search->showSearchBar();
    testing::processQtEvents();
    auto* field = search->searchBar()->field();
    type(field, "水田");
    QTest::keyClick(field, Qt::Key_Return);
    // The panel opens with the results and the page view narrows; the
    // reading place settles well after.
    for (int i = 0; i < 4; ++i) {
        // Each round handles the new layout and then lets a whole settle time pass. Four rounds
        // leave room for a late restore, which would bring back page 8, to show itself before the
        // checks.
        pump();
        actor.advance(ReaderPDFCoordinator::kRestoreSettleTime);
    }
    pump();
    ASSERT_TRUE(store.inspectorPanel.get().has_value());
    EXPECT_EQ(store.currentHitIndex.get(), 0);
    EXPECT_EQ(store.currentPage.get(), 5);
    // The PDF view counts from 0, so 4 is page 5. The store and the view are both checked, because
    // the store could name the right page while the view shows another.
    EXPECT_EQ(view.pdfView()->currentPage(), 4);
}

TEST_F(ReaderWindowSearchTest, TheHitsBarIsEnglishInTheEnglishInterface) {
    auto& view = makeView(bookWithLines(6, {{2, line("田んぼの道")}, {4, line("田んぼ")}}));
    auto& store = view.store();
    showAndLoad(view);
    // The language is a global setting that outlives the fixture, so the test keeps the old one
    // here and puts it back in its last line.
    const auto language = currentInterfaceLanguage();
    setInterfaceLanguage(InterfaceLanguage::english);
    store.query = "田んぼ";
    store.search();
    pump();
    auto* bar = ReaderWindowSearch::of(view)->hitsBar();
    ASSERT_EQ(store.hits.get().size(), 2u);
    // The English label is more than translated words: it has other quotation marks and
    // separators, and no counter word after the total.
    EXPECT_EQ(bar->count()->text(), "“田んぼ” · Text · All: 1 / 2");
    EXPECT_EQ(bar->hitLine()->text(), "p. 2 · 田んぼの道");
    setInterfaceLanguage(language);
}

// A word three times on one line lists three rows that differ: each marks
// its own occurrence.
TEST_F(ReaderWindowSearchTest, SeveralHitsOnOneLineListRowsThatDiffer) {
    auto& view = makeView(bookWithLines(4, {{2, line("田んぼと田んぼと田んぼ")}}));
    auto& store = view.store();
    showAndLoad(view);
    // Chosen before there are hits, so the panel stays closed until the search finds some.
    store.inspectorPanel = ReaderInspectorPanel::searchResults;
    pump();
    store.query = "田んぼ";
    store.search(store.currentPage.get());
    pump();
    ASSERT_EQ(store.hits.get().size(), 3u);
    auto* results = ReaderWindowSearch::of(view)->resultsView();
    ASSERT_TRUE(results);
    // A set, so two rows that mark the same place fall together and the comparison below finds too
    // few entries.
    std::set<std::pair<int, int>> marked;
    for (std::int64_t i = 0; i < 3; ++i) {
        auto* row = results->row(i);
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(row->snippetText(), "田んぼと田んぼと田んぼ");
        marked.insert(row->markedMatch());
    }
    // Each pair is a start and a length in characters. 田んぼ is three long and と stands between, so
    // the matches start at 0, 4 and 8.
    EXPECT_EQ(marked, (std::set<std::pair<int, int>>{{0, 3}, {4, 3}, {8, 3}}));
}

TEST_F(ReaderWindowSearchTest, StatusLineSaysWhatWasNotFoundAndWhenMeaningFellBack) {
    auto& view = makeView(lightBook());
    auto& store = view.store();
    showAndLoad(view);
    auto* search = ReaderWindowSearch::of(view);
    search->showSearchBar();
    pump();
    auto* status = search->searchBar()->statusLine();
    auto* notFound = status->findChild<QLabel*>("reader-search-not-found");
    auto* explanation = status->findChild<QLabel*>("reader-search-mode-explanation");
    ASSERT_TRUE(notFound && explanation);
    // With no search made there is no source to report, so the line must not claim that something
    // was not found.
    EXPECT_FALSE(search->searchStatusLine().source) << "no search yet";
    EXPECT_FALSE(notFound->isVisibleTo(status));

    // A character on none of the book's pages. Both the message and the explanation of the mode
    // are expected, since the explanation helps the reader to try another mode.
    store.query = "雪";
    store.search();
    pump();
    EXPECT_TRUE(notFound->isVisibleTo(status));
    EXPECT_EQ(notFound->text(), "「雪」は見つかりませんでした。");
    EXPECT_TRUE(explanation->isVisibleTo(status));
    EXPECT_TRUE(explanation->text().startsWith("文字："));

    // Meaning without an index in this book: the orange note instead.
    store.query = "光";
    // The book was stored without an index for meaning, so the search falls back to the text. It
    // still finds the three text hits, which is why the not-found message is hidden.
    store.searchMode = ReaderSearchMode::semantic;
    store.search();
    pump();
    EXPECT_EQ(store.searchResultSource.get(), ReaderSearchResultSource::textBecauseSemanticUnavailable);
    EXPECT_FALSE(notFound->isVisibleTo(status));
    EXPECT_FALSE(explanation->isVisibleTo(status));
    auto* note = status->findChild<QWidget*>("reader-search-semantic-unavailable");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisibleTo(status));
    // The mode reads 文字の一致 and not 文字, which tells a fallback from a text search the reader asked
    // for.
    EXPECT_EQ(search->hitsBar()->count()->text(), "「光」・文字の一致・すべて: 1 / 3件");
    EXPECT_FALSE(search->searchStatusLine().semanticIndexMissing) << "no index loaded for this book";
}

TEST_F(ReaderWindowSearchTest, InspectorShowsResultsOnlyWithHitsAndClosesByOneValue) {
    auto& view = makeView(lightBook());
    auto& store = view.store();
    showAndLoad(view);
    auto* search = ReaderWindowSearch::of(view);

    // The panel value and the visible pane are two things. The value is kept while there are no
    // hits, so the pane opens by itself as soon as a search finds some, without the value being
    // set again.
    store.inspectorPanel = ReaderInspectorPanel::searchResults;
    pump();
    EXPECT_FALSE(view.inspectorHost()->isVisible()) << "results without hits stay closed";
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::searchResults);
    store.query = "光";
    store.search(store.currentPage.get());
    pump();
    ASSERT_TRUE(view.inspectorHost()->isVisible());
    auto* results = search->resultsView();
    ASSERT_TRUE(results);
    // The pane's width stays between 260 and 440, the range for which the results list and the
    // grid are laid out.
    EXPECT_GE(view.inspectorHost()->width(), 260);
    EXPECT_LE(view.inspectorHost()->width(), 440);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(results->row(i)) << i;
    EXPECT_EQ(results->findChild<QLabel*>("reader-search-results-count")->text(), "「光」3件");

    // Choosing a row makes it current and moves the solid highlight.
    QTest::mouseClick(results->row(2), Qt::LeftButton);
    pump();
    EXPECT_EQ(store.currentHitIndex.get(), 2);
    EXPECT_TRUE(results->row(2)->isCurrent());
    EXPECT_TRUE(accessibleSelected(results->row(2)));
    EXPECT_FALSE(results->row(0)->isCurrent());

    // A search that finds nothing closes the results...
    store.query = "雪";
    // No page holds 雪. The value itself goes back to empty here, unlike above, where results
    // chosen before any search kept their value.
    store.search();
    pump();
    EXPECT_EQ(store.inspectorPanel.get(), std::nullopt);
    EXPECT_FALSE(view.inspectorHost()->isVisible());
    // ...but never another panel.
    store.inspectorPanel = ReaderInspectorPanel::notebook;
    // A search with hits first and then one without, both while the notebook is open. Neither may
    // touch the panel: the first must not switch it to the results, and the second must not close
    // it.
    store.query = "光";
    store.search(1);
    pump();
    store.query = "雪";
    store.search(1);
    pump();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::notebook);

    // The toggle: notebook → results → none.
    store.query = "光";
    // The last search left no hits, so a new one is needed before the results can be toggled.
    store.search(1);
    pump();
    search->toggleSearchResultsPanel();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::searchResults);
    search->toggleSearchResultsPanel();
    EXPECT_EQ(store.inspectorPanel.get(), std::nullopt);

    // Dragging the pane shut closes the panel.
    store.inspectorPanel = ReaderInspectorPanel::pageGrid;
    // Lets the pane really open, so that its closing below is the work of the splitter.
    pump();
    ASSERT_TRUE(view.inspectorHost()->isVisible());
    auto* splitter = view.inspectorSplitter();
    // setSizes() moves the panes without emitting splitterMoved, which Qt sends for a dragged
    // handle. The signal is therefore sent by hand, with 1 as the index of the handle before the
    // second pane.
    splitter->setSizes({splitter->width(), 0});
    Q_EMIT splitter->splitterMoved(splitter->width(), 1);
    pump();
    EXPECT_EQ(store.inspectorPanel.get(), std::nullopt);
}

// Builds one row as the list expects it. The hit index counts through the whole list and not
// within a group, and the snippet is given as the text before the match, the match and the text
// after it.
ReaderSearchResultRow row(std::int64_t index, std::int64_t page, std::optional<std::string> chapter,
                          ReaderSearchSnippet snippet, bool current = false) {
    ReaderSearchResultRow r;
    r.hitIndex = index;
    r.pageNumber = page;
    r.pageLabel = std::to_string(page);
    r.chapterTitle = std::move(chapter);
    r.snippet = std::move(snippet);
    r.isCurrent = current;
    return r;
}

// Scrolls the list to its end until scrolling makes no more rows; how many
// rows there are then.
std::int64_t scrollToTheEnd(ReaderSearchResultsView& view) {
    // Counts from 0 up to the first index without a row, so a gap would end the count early. A
    // full count thus also says that the rows came in without holes.
    const auto made = [&] {
        std::int64_t count = 0;
        while (view.row(count)) ++count;
        return count;
    };
    auto* bar = view.list()->verticalScrollBar();
    // Starts from -1, which no count equals, so the body runs at least once. The count is taken
    // again right after the scroll, with no events handled between, so the loop goes on only when
    // the scroll itself made rows.
    for (auto before = std::int64_t(-1); before != made();) {
        before = made();
        // Lets the layout take in the rows made last, so that maximum() is the true end of the
        // list.
        testing::processQtEvents();
        bar->setValue(bar->maximum());
    }
    return made();
}

TEST(ReaderSearchResultsViewTest, GroupsRowsCentreTheCurrentOneAndShowBookTextLiterally) {
    bool reduced = false;
    std::vector<std::int64_t> selected;
    int returns = 0;
    // The callbacks record what the view asks for: the hit index of a chosen row and the number of
    // returns. The view is handed nothing else, so these are all the test can learn of its clicks.
    ReaderSearchResultsActions actions{[&](std::int64_t i) { selected.push_back(i); }, [&] { ++returns; }, [] {}};
    // The flag is captured by reference, so setting it further down changes the answer without
    // making a new view.
    ReaderSearchResultsView view(actions, [&] { return reduced; });
    view.resize(320, 300);

    ReaderSearchResultsContent content;
    std::vector<ReaderSearchResultGroup> groups;
    content.query = "x";
    content.source = ReaderSearchResultSource::text;
    // Hits in sections A, A, B, A: three groups.
    groups = {
        ReaderSearchResultGroup{"A", {row(0, 2, "A", {"前 ", "<b>x</b>", " 後"}, true), row(1, 3, "A", {"", "x", ""})}},
        ReaderSearchResultGroup{"B", {row(2, 9, "B", {"", "x", ""})}},
    };
    // Hits 3 to 39 get a group each although all are in section A. With the two groups above this
    // makes 39 titles for 40 rows, so neighbouring groups with the same title must not be joined.
    for (int i = 3; i < 40; ++i) groups.push_back(ReaderSearchResultGroup{"A", {row(i, 20 + i, "A", {"", "x", ""})}});
    content.hitCount = 40;
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    view.show();
    testing::processQtEvents();
    QTest::qWait(20);

    // Also makes every row, which row(30) and the clicks below need.
    EXPECT_EQ(scrollToTheEnd(view), 40);
    EXPECT_EQ(view.findChildren<QLabel*>("reader-search-results-section").size(), 39);
    auto* first = view.row(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), "reader-search-result-0");
    EXPECT_EQ(first->snippetText(), "前 <b>x</b> 後") << "markup stays as typed";
    EXPECT_EQ(first->accessibleName(), "2ページ、前 <b>x</b> 後");
    EXPECT_TRUE(accessibleSelected(first));
    // The row does carry chapter A; for a text search the section title already says it, so the
    // row shows none.
    EXPECT_EQ(first->chapterText(), "") << "chapters only for meaning";
    EXPECT_FALSE(view.findChild<QPushButton*>("reader-search-return-to-origin")->isVisibleTo(&view));

    // A later current hit is centred with animation, or at once with reduced motion.
    content.currentHitIndex = 30;
    // The current hit is told twice, by the content's index and by a mark on each row. Both are
    // set, and a new list is made from the changed groups before it is handed over.
    for (auto& group : groups) {
        for (auto& r : group.rows) r.isCurrent = r.hitIndex == 30;
    }
    content.originDescription = "2ページ";
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    EXPECT_TRUE(view.lastScrollAnimated());
    // The same pointer means that the row was updated in place. If the list were built anew, the
    // pointer kept in first would no longer be valid.
    EXPECT_EQ(view.row(0), first) << "only the current mark changed: rows kept";
    EXPECT_FALSE(first->isCurrent());
    EXPECT_TRUE(view.row(30)->isCurrent());
    // Until the scroll has run its course (a slow build takes longer than the animation's time).
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.findChildren<QPropertyAnimation*>().isEmpty(); }, 10000));
    const auto* bar = view.list()->verticalScrollBar();
    // The row's middle in the viewport's own coordinates, so the scroll position is already taken
    // into account. It may miss the viewport's middle by up to one row's height.
    const int centre = view.row(30)->mapTo(view.list()->viewport(), QPoint(0, view.row(30)->height() / 2)).y();
    EXPECT_NEAR(centre, view.list()->viewport()->height() / 2, view.row(30)->height()) << bar->value();
    auto* back = view.findChild<QPushButton*>("reader-search-return-to-origin");
    EXPECT_TRUE(back->isVisibleTo(&view));
    EXPECT_EQ(back->text(), "検索の前の位置に戻る（2ページ）");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(returns, 1);
    QTest::mouseClick(view.row(3), Qt::LeftButton);
    // Exactly one entry: the click on the return button before it chose no row.
    EXPECT_EQ(selected, std::vector<std::int64_t>{3});

    reduced = true;
    content.currentHitIndex = 5;
    // The groups are unchanged and still mark hit 30. Only the content's index has moved, and that
    // is what asks for the new scroll.
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    EXPECT_FALSE(view.lastScrollAnimated());

    // Meaning: one untitled group whose rows name their chapters.
    content.source = ReaderSearchResultSource::semantic;
    // A group without a title gets no section label. The two rows come from different chapters, so
    // each has to name its own.
    groups = {ReaderSearchResultGroup{std::nullopt, {row(0, 2, "第一章", {"", "x", ""}), row(1, 9, "第二章", {"", "x", ""})}}};
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    // Labels of the old groups may still be waiting to be deleted, and findChildren() would find
    // them until the events have run.
    testing::processQtEvents();
    EXPECT_TRUE(view.findChildren<QLabel*>("reader-search-results-section").isEmpty());
    EXPECT_EQ(view.row(1)->chapterText(), "第二章");
}


// The return button's label, too long for the panel in English, ends in an
// ellipsis within the button, the whole of it in its tooltip.
TEST(ReaderSearchResultsViewTest, TheReturnButtonElidesALongLabelAndShowsItWholeInItsTooltip) {
    const auto language = currentInterfaceLanguage();
    setInterfaceLanguage(InterfaceLanguage::english);
    ReaderSearchResultsView view({}, [] { return true; });
    // The narrowest width the inspector takes, at which the English label cannot fit.
    view.resize(260, 300);
    ReaderSearchResultsContent content;
    content.query = "x";
    content.source = ReaderSearchResultSource::text;
    content.hitCount = 1;
    content.rows = ReaderSearchResultList({ReaderSearchResultGroup{std::nullopt, {row(0, 8, std::nullopt, {"", "x", ""})}}});
    content.originDescription = "page 8 (p. 12)";
    view.setContent(content);
    view.show();
    testing::processQtEvents();
    auto* back = view.findChild<QPushButton*>("reader-search-return-to-origin");
    ASSERT_TRUE(back && back->isVisible());
    // The description has brackets of its own, so the label ends in two of them. Tooltip and
    // accessible name keep the whole text whatever the button can show.
    const QString whole = "Back to Where You Searched From (page 8 (p. 12))";
    EXPECT_EQ(back->toolTip(), whole);
    EXPECT_EQ(back->accessibleName(), whole);
    EXPECT_LE(back->geometry().right(), view.width());
    EXPECT_TRUE(back->text().endsWith(QStringLiteral("…"))) << back->text().toStdString();
    // The icon takes part of the button too, so text and icon together must fit its width.
    EXPECT_LE(back->fontMetrics().horizontalAdvance(back->text()) + back->iconSize().width(), back->width());
    // Wide enough, the whole label.
    view.resize(700, 300);
    // The button must work from the whole label again and not from the shortened text it shows, or
    // the ending could not come back.
    testing::processQtEvents();
    EXPECT_EQ(back->text(), whole);
    setInterfaceLanguage(language);
}

// A word found thousands of times lists its rows a screenful at a time:
// the first ones at once, those through a later current hit when it becomes
// current (centred), the rest as the list is scrolled to its end; each hit
// has its one row, in order, under its section's title.
TEST(ReaderSearchResultsViewTest, ALongListMakesItsRowsAsTheyAreReached) {
    ReaderSearchResultsView view({}, [] { return true; });
    view.resize(320, 300);
    constexpr std::int64_t kHits = 1200;
    // The view's own batch size, so the expected counts follow it if it is changed.
    constexpr auto kChunk = ReaderSearchResultsView::kRowsAtATime;
    ReaderSearchResultsContent content;
    std::vector<ReaderSearchResultGroup> groups;
    content.query = "の";
    content.hitCount = kHits;
    for (std::int64_t i = 0; i < kHits; ++i) {
        // Whole division puts hits 0 to 499 in chapter 1, 500 to 999 in chapter 2 and the last 200
        // in chapter 3. A new group starts only when the chapter changes, so there are three in
        // all.
        const auto chapter = "第" + std::to_string(i / 500 + 1) + "章";
        if (groups.empty() || groups.back().chapterTitle != chapter)
            groups.push_back(ReaderSearchResultGroup{chapter, {}});
        groups.back().rows.push_back(row(i, i / 3 + 1, chapter, {"", "の", ""}, i == 0));
    }
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    view.show();
    testing::processQtEvents();
    const auto made = [&] {
        std::int64_t count = 0;
        while (view.row(count)) ++count;
        return count;
    };
    EXPECT_EQ(made(), kChunk);
    EXPECT_FALSE(view.row(kChunk));
    // The first batch lies wholly in chapter 1; the titles of later groups are made with their
    // rows.
    EXPECT_EQ(view.findChildren<QLabel*>("reader-search-results-section").size(), 1);

    // Hit 700 current: the rows through it are made and it is centred.
    content.currentHitIndex = 700;
    for (auto& group : groups) {
        for (auto& r : group.rows) r.isCurrent = r.hitIndex == 700;
    }
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    ASSERT_TRUE(view.row(700));
    EXPECT_TRUE(view.row(700)->isCurrent());
    EXPECT_FALSE(view.row(0)->isCurrent());
    // Rows 0 to 700 are 701, and half a batch follows so that there is something below the current
    // row and it can stand in the middle. With a batch of 100, for example, this would be 751.
    EXPECT_EQ(made(), 700 + 1 + kChunk / 2);
    // The rows now reach past hit 500, where chapter 2 starts, but not as far as hit 1000.
    EXPECT_EQ(view.findChildren<QLabel*>("reader-search-results-section").size(), 2);
    const int centre = view.row(700)->mapTo(view.list()->viewport(), QPoint(0, view.row(700)->height() / 2)).y();
    EXPECT_NEAR(centre, view.list()->viewport()->height() / 2, view.row(700)->height());

    // Scrolled to the end again and again, every row comes, in order.
    EXPECT_EQ(scrollToTheEnd(view), kHits);
    EXPECT_EQ(view.findChildren<QLabel*>("reader-search-results-section").size(), 3);
    // Three hits share a page, so hit 1199 is on page 1199 / 3 + 1 = 400.
    EXPECT_EQ(view.row(kHits - 1)->pageText(), QString("%1ページ").arg((kHits - 1) / 3 + 1));
}

// The first rows fill the panel however tall it is, so that it can be
// scrolled to make more, and a panel made taller fills its new room; the
// rest wait to be scrolled to.
TEST(ReaderSearchResultsViewTest, APanelFillsItsHeightWithRowsWhenOpenedAndWhenMadeTaller) {
    constexpr std::int64_t kHits = 3000;
    constexpr auto kChunk = ReaderSearchResultsView::kRowsAtATime;
    std::vector<ReaderSearchResultGroup> groups{{std::string("第1章"), {}}};
    for (std::int64_t i = 0; i < kHits; ++i) groups.back().rows.push_back(row(i, i / 3 + 1, "第1章", {"", "の", ""}, i == 0));
    ReaderSearchResultsContent content;
    content.query = "の";
    content.hitCount = kHits;
    content.rows = ReaderSearchResultList(groups);
    const auto made = [](const ReaderSearchResultsView& view) {
        std::int64_t count = 0;
        while (view.row(count)) ++count;
        return count;
    };
    // Laid out and shown at each height: the rows reach past the bottom,
    // the scroll bar has room, and not every row is made.
    const auto expectFilled = [&](const ReaderSearchResultsView& view, const char* when) {
        const auto* viewport = view.list()->viewport();
        const auto* last = view.row(made(view) - 1);
        ASSERT_TRUE(last) << when;
        EXPECT_GT(last->mapTo(viewport, QPoint(0, last->height())).y(), viewport->height()) << when;
        EXPECT_GT(view.list()->verticalScrollBar()->maximum(), 0) << when;
        EXPECT_LT(made(view), kHits) << when;
    };
    // One batch covers the lowest panel, while the taller two need several before the bottom is
    // reached. Even at three times 4000 the 3000 rows must not all be made.
    for (const int height : {300, 1800, 4000}) {
        ReaderSearchResultsView view({}, [] { return true; });
        view.resize(320, height);
        view.setContent(content);
        view.show();
        testing::processQtEvents();
        SCOPED_TRACE(height);
        expectFilled(view, "opened");
        if (height == 300) EXPECT_EQ(made(view), kChunk) << "a short panel makes one batch";
        else EXPECT_GT(made(view), kChunk);

        // Made three times as tall: rows come for the new room.
        const auto before = made(view);
        // A change of size alone must bring the rows; the content is not set again and nothing is
        // scrolled.
        view.resize(320, height * 3);
        testing::processQtEvents();
        expectFilled(view, "made taller");
        EXPECT_GT(made(view), before);
    }
}

// Snippets that wrap into fewer lines in a wide panel than at a row's
// size hint: the list ends with its last row, not in empty space below it.
TEST(ReaderSearchResultsViewTest, TheListEndsAtItsLastRow) {
    ReaderSearchResultsView view({}, [] { return true; });
    view.resize(640, 400);
    constexpr std::int64_t kHits = 60;
    std::vector<ReaderSearchResultGroup> groups{{std::nullopt, {}}};
    // Long text on both sides of the match, so a row takes several lines and its height depends
    // strongly on the width.
    const std::string words = "海辺の町の暮らしと空の色のようであった。森の奥は夜の静けさの";
    for (std::int64_t i = 0; i < kHits; ++i) groups.back().rows.push_back(row(i, 1, std::nullopt, {words, "の", words}));
    ReaderSearchResultsContent content;
    content.query = "の";
    content.hitCount = kHits;
    content.rows = ReaderSearchResultList(groups);
    view.setContent(content);
    view.show();
    ASSERT_EQ(scrollToTheEnd(view), kHits);
    testing::processQtEvents();
    const auto* last = view.row(kHits - 1);
    // Guards the test's own premise. If the hint were no taller than the real row, the list could
    // not end in empty space and the checks below would pass for nothing.
    ASSERT_GT(view.row(0)->sizeHint().height(), last->height()) << "the fixture wraps into more lines at the hint's width";
    // QRect::bottom() is the last line inside the rectangle, so a row at 100 with height 40 has
    // its bottom at 139, and the list must be 140 high.
    EXPECT_EQ(view.list()->widget()->height(), last->geometry().bottom() + 1);
    const auto* bar = view.list()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // Scrolled to the end, the row's lower edge meets the viewport's lower edge exactly.
    EXPECT_EQ(last->mapTo(view.list()->viewport(), QPoint(0, last->height())).y(), view.list()->viewport()->height());
}

class ReaderPageGridTest : public ReaderWindowSearchTest {
protected:
    // Opens the grid by the store's panel value, as the buttons do, and pumps so that the view is
    // there to be returned. After the panel has been closed, the tests call this again instead of
    // using the old reference.
    ReaderPageGridView& openGrid(ReaderView& view) {
        view.store().inspectorPanel = ReaderInspectorPanel::pageGrid;
        pump();
        auto* grid = ReaderWindowSearch::of(view)->pageGrid();
        EXPECT_TRUE(grid);
        return *grid;
    }
};

TEST_F(ReaderPageGridTest, MarksTheSpreadBadgesAndChoosesPagesByMouseAndKeys) {
    auto& view = makeView(bookWithLines(14, {}));
    auto& store = view.store();
    showAndLoad(view);
    auto& annotations = store.userAnnotations();
    // Page 6 gets both a bookmark and a highlight, so that its two badges have to share one cell;
    // page 5 stays plain for comparison.
    annotations.toggleBookmark(6);
    annotations.addHighlight(UpsertHighlightBody{6, HighlightColor::yellow, {}, std::string("光")});
    store.selectDisplayMode(ReaderDisplayMode::spread);
    store.goToPage(3);
    pump();
    auto& grid = openGrid(view);
    EXPECT_EQ(grid.columns(), 2) << "320 points";
    EXPECT_EQ(grid.focusedPage(), store.currentPage.get());
    EXPECT_TRUE(grid.scrollArea()->hasFocus());
    ASSERT_EQ(store.displayMode.get(), ReaderDisplayMode::spread);
    // In a spread page 3 is shown beside page 2, so both cells are marked as current, and page 4
    // starts the next pair.
    for (auto page : {2, 3}) {
        ASSERT_TRUE(grid.cell(page));
        EXPECT_TRUE(grid.isCurrent(page)) << page;
        EXPECT_TRUE(accessibleSelected(grid.cell(page))) << page;
        EXPECT_TRUE(grid.cell(page)->accessibleName().endsWith(", 今のページ")) << page;
    }
    EXPECT_FALSE(grid.isCurrent(4));
    EXPECT_EQ(grid.cell(4)->accessibleDescription(), "このページへ移動します");
    auto* marked = grid.cell(6);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(marked->accessibleName().endsWith(", ブックマークあり, ハイライトあり"));
    // Strictly to the left, so the badges do not overlap.
    EXPECT_LT(marked->highlightBadgeRect().right(), marked->bookmarkBadgeRect().left()) << "highlight left of bookmark";
    EXPECT_TRUE(grid.cell(5)->bookmarkBadgeRect().isEmpty());
    EXPECT_EQ(grid.findChild<QLabel*>("reader-page-grid-subtitle")->text(),
              "全14ページ。矢印キーで選び、Enterで移動します。");

    // The current cell records nothing; another one jump, and the panel stays.
    const auto entries = [&] { return store.readingPosition.get().returnHistory.back.size(); };
    QTest::mouseClick(grid.cell(3), Qt::LeftButton);
    pump();
    // No entry at all: neither the click on the page already shown nor the earlier goToPage(3)
    // added to the return history.
    EXPECT_EQ(entries(), 0u);
    QTest::mouseClick(grid.cell(8), Qt::LeftButton);
    pump();
    ASSERT_EQ(entries(), 1u);
    EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().reason, ReaderJumpReason::pageGrid);
    // The entry holds the page the reader left, so going back leads to 3 and not to the page
    // chosen.
    EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().location.pageNumber, 3);
    EXPECT_TRUE(grid.isCurrent(8) || grid.isCurrent(9));
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::pageGrid);
    EXPECT_EQ(grid.focusedPage(), store.currentPage.get());

    // Keys: Return on the focused current page stays; arrows move; Escape closes.
    QTest::keyClick(grid.scrollArea(), Qt::Key_Return);
    pump();
    EXPECT_EQ(entries(), 1u);
    // Which page of the spread has the focus is read from the grid and not assumed; the steps
    // below are counted from it.
    const auto start = *grid.focusedPage();
    QTest::keyClick(grid.scrollArea(), Qt::Key_Right);
    EXPECT_EQ(grid.focusedPage(), start + 1);
    QTest::keyClick(grid.scrollArea(), Qt::Key_Down);
    // Right went one page on and Down one row, which is two pages with two columns: from 8, for
    // example, to 9 and then to 11. The arrows move the focus only, and Space makes the jump.
    EXPECT_EQ(grid.focusedPage(), start + 3);
    QTest::keyClick(grid.scrollArea(), Qt::Key_Space);
    pump();
    EXPECT_EQ(entries(), 2u);
    QTest::keyClick(grid.scrollArea(), Qt::Key_Escape);
    pump();
    EXPECT_EQ(store.inspectorPanel.get(), std::nullopt);

    // The columns follow the width.
    auto& again = openGrid(view);
    // The width is passed in directly, so no layout is needed. A width of 0, as before the first
    // layout, still gives one column and never none.
    for (auto [width, columns] : std::vector<std::pair<double, std::int64_t>>{{440, 4}, {0, 1}, {320, 2}}) {
        again.updateColumns(width);
        EXPECT_EQ(again.columns(), columns) << width;
    }
}

// A one-page book's overview says "1 page", not "1 pages", in English.
TEST_F(ReaderPageGridTest, TheSubtitleCountsPagesInTheSingularAndThePlural) {
    const auto language = currentInterfaceLanguage();
    setInterfaceLanguage(InterfaceLanguage::english);
    // The pairs deduce the texts as plain character pointers, so the two have the same type
    // despite their different lengths and can stand in one list.
    for (const auto& [pages, subtitle] : {std::pair{1, "1 page. Choose with the arrow keys, go with Enter."},
                                          std::pair{2, "2 pages. Choose with the arrow keys, go with Enter."}}) {
        auto& view = makeView(bookWithLines(pages, {}));
        showAndLoad(view);
        auto& grid = openGrid(view);
        EXPECT_EQ(grid.findChild<QLabel*>("reader-page-grid-subtitle")->text().toStdString(), subtitle);
    }
    setInterfaceLanguage(language);
}

TEST_F(ReaderPageGridTest, RightBoundBooksRunRightToLeftAndTheArrowsPointOnScreen) {
    auto& view = makeView(bookWithLines(6, {}, true));
    showAndLoad(view);
    auto& grid = openGrid(view);
    ASSERT_TRUE(grid.cell(1) && grid.cell(2));
    // Cells are mirrored in their order across the row, but each cell keeps its left-to-right
    // layout, so its own contents are not turned round.
    EXPECT_GT(grid.cell(1)->x(), grid.cell(2)->x()) << "page 1 is rightmost";
    EXPECT_EQ(grid.cell(1)->layoutDirection(), Qt::LeftToRight);
    QTest::keyClick(grid.scrollArea(), Qt::Key_Left);
    EXPECT_EQ(grid.focusedPage(), 2);
    // Left went to page 2, since that cell is to the left on the screen. The first Right goes back
    // to page 1 and the second finds nothing before it and stays.
    QTest::keyClick(grid.scrollArea(), Qt::Key_Right);
    QTest::keyClick(grid.scrollArea(), Qt::Key_Right);
    EXPECT_EQ(grid.focusedPage(), 1) << "no page before the first";
}

TEST_F(ReaderPageGridTest, AThousandPagesKeepFewCellsAndReopeningDrawsThePicturesAgain) {
    auto& view = makeView(bookWithLines(1000, {}));
    auto& store = view.store();
    showAndLoad(view);
    store.goToPage(12);
    pump();
    auto& grid = openGrid(view);
    ASSERT_TRUE(grid.cell(12));
    EXPECT_TRUE(grid.cell(12)->accessibleName().endsWith(", 今のページ"));
    EXPECT_TRUE(grid.visiblePages().contains(12)) << "scrolled to the current page";
    // The pictures arrive from the cache's renderer.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The pictures need the actor's turns as well as Qt's events, and qWaitFor alone runs only
        // the latter. The cell is looked up anew each time, because cells come and go with the
        // scrolling.
        pump();
        return grid.cell(12) && grid.cell(12)->hasImage();
    }, 10000));
    EXPECT_GT(store.pageThumbnails().count(), 0u);

    auto* bar = grid.scrollArea()->verticalScrollBar();
    // Goes through the book a screenful at a time and checks the number of cells at each stop, so
    // a grid that kept every cell it had passed would fail on the way.
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        testing::processQtEvents();
        ASSERT_LT(grid.cellsMade(), 100u) << value;
    }
    // The steps need not land on the end: with a maximum of 1000 and steps of 300 the last stop is
    // 900.
    bar->setValue(bar->maximum());
    testing::processQtEvents();
    EXPECT_TRUE(grid.visiblePages().contains(1000));

    // Closing empties the cache; reopening asks for the pictures again.
    store.inspectorPanel = std::nullopt;
    pump();
    // The pictures live only as long as the panel is open, so a large book does not hold them
    // while it is read.
    EXPECT_EQ(store.pageThumbnails().count(), 0u);
    auto& reopened = openGrid(view);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        pump();
        return reopened.cell(12) && reopened.cell(12)->hasImage();
    }, 10000));
    EXPECT_GT(store.pageThumbnails().count(), 0u);
}

TEST_F(ReaderPageGridTest, ChaptersArrivingWhileOpenRebuildTheSectionsUnderPinnedHeaders) {
    auto& view = makeView(bookWithLines(60, {}));
    auto& store = view.store();
    showAndLoad(view);
    store.goToPage(40);
    pump();
    auto& grid = openGrid(view);
    // Without chapters the whole book is one section.
    ASSERT_EQ(grid.sections().size(), 1u);
    EXPECT_EQ(grid.grid()->sectionCount(), 1u);

    BookStructureDocument structure;
    structure.pageCount = 60;
    auto chapter = [](std::string id, std::string title, std::int64_t start, std::int64_t end) {
        BookSection section;
        section.id = std::move(id);
        section.title = std::move(title);
        section.startPage = start;
        section.endPage = end;
        return section;
    };
    // The first chapter starts on page 5, so pages 1 to 4 belong to none and get a section of
    // their own in front. That makes four sections, with the third chapter at index 3. The second
    // chapter has a single page.
    structure.sections = {chapter("a", "第一章", 5, 30), chapter("b", "第二章", 31, 31), chapter("c", "第三章", 32, 60)};
    store.doclingStructure = structure;
    pump();
    ASSERT_EQ(grid.sections().size(), 4u);
    EXPECT_EQ(grid.grid()->sectionCount(), 4u);
    // The new grid is scrolled to the target again, under its chapter's header.
    EXPECT_TRUE(grid.visiblePages().contains(40));
    // Page 40 lies in 32 to 60, the last chapter, so its header is the one held at the top.
    ASSERT_EQ(grid.grid()->pinnedSection(), 3u);
    auto* header = grid.grid()->headerAt(3);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->accessibleName(), "第三章, 32〜60ページ");
    EXPECT_EQ(header->layoutDirection(), Qt::LeftToRight);
    // Back to the top, where the header of the section in front of the chapters is in view.
    grid.scrollArea()->verticalScrollBar()->setValue(0);
    testing::processQtEvents();
    ASSERT_TRUE(grid.grid()->headerAt(0));
    EXPECT_EQ(grid.grid()->headerAt(0)->accessibleName(), "はじめ, 1〜4ページ");
    // Every section starts a row of its own.
    EXPECT_GT(grid.cell(5)->y(), grid.cell(4)->y());
}

TEST_F(ReaderPageGridTest, AGridOpenBeforeTheBookLoadsStaysWhiteThenFillsIn) {
    auto& view = makeView(bookWithLines(9, {}));
    auto& store = view.store();
    store.inspectorPanel = ReaderInspectorPanel::pageGrid;
    view.show();
    // Runs Qt's events only and gives the actor no turn, so the window is shown while the book has
    // not loaded. showAndLoad() would pass over this state.
    testing::processQtEvents();
    auto* grid = ReaderWindowSearch::of(view)->pageGrid();
    ASSERT_TRUE(grid);
    ASSERT_FALSE(store.document.get());
    ASSERT_TRUE(grid->cell(1));
    EXPECT_FALSE(grid->cell(1)->hasImage());
    const auto picture = grid->cell(1)->pictureRect();
    // With no page to measure, the cell takes the fixed proportion 1.414. The small tolerance
    // allows for a picture laid out on whole pixels.
    EXPECT_NEAR(picture.height() / picture.width(), 1.414, 0.01);
    EXPECT_EQ(store.pageThumbnails().count(), 0u);

    ASSERT_TRUE(testing::runUntil(actor, [&] {
        testing::processQtEvents();
        return store.document.get() && !store.isLoadingResources();
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        pump();
        return grid->cell(1) && grid->cell(1)->hasImage();
    }, 10000));
    ASSERT_FALSE(grid->sections().empty());
    // The sections were made before the number of pages could be read from the document; the last
    // one must now end at page 9.
    EXPECT_EQ(grid->sections().back().lastPage, 9);
}

TEST_F(ReaderPageGridTest, TurnedPagesGetTheProportionsTheReaderShows) {
    const auto path = folder() / "turned.pdf";
    // Four pages of the same size that differ only in their rotation: 0, 90, 180 and 270 degrees.
    std::ofstream(path, std::ios::binary) << testing::tinyPdf({testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""},
                                                               testing::TinyPdfPage{"0 0 200 300", std::nullopt, 90, ""},
                                                               testing::TinyPdfPage{"0 0 200 300", std::nullopt, 180, ""},
                                                               testing::TinyPdfPage{"0 0 200 300", std::nullopt, 270, ""}});
    testing::StoredBookSpec spec;
    spec.sourcePDF = path;
    spec.uploadPages = false;
    spec.process = false;
    auto& view = makeView(api.fetchBook(books.store(spec).id));
    auto& store = view.store();
    EXPECT_DOUBLE_EQ(readerPageThumbnailAspectRatio(store.document.get().get(), 1, 4, ReaderDisplayMode::single), 1.414)
        << "no document yet";
    showAndLoad(view);
    // A plain pointer into the document the store holds, good as long as the store keeps that
    // document.
    const auto* document = store.document.get().get();
    // The ratio is height over width as shown: 300 / 200 = 1.5 upright or upside down, and 200 /
    // 300 when turned by 90 or 270 degrees, where the sides change places.
    for (auto [page, ratio] : std::vector<std::pair<int, double>>{{1, 1.5}, {2, 200.0 / 300}, {3, 1.5}, {4, 200.0 / 300}}) {
        EXPECT_DOUBLE_EQ(readerPageThumbnailAspectRatio(document, page, 4, ReaderDisplayMode::single), ratio) << page;
    }
}

TEST_F(ReaderPageGridTest, ButtonsOpenAndCloseTheGridAndNeedADocument) {
    auto& view = makeView(bookWithLines(4, {}));
    auto& store = view.store();
    auto* search = ReaderWindowSearch::of(view);
    // The test owns both buttons, which it never puts into a layout. They stand for the two places
    // the grid can be opened from and follow the same panel value.
    std::unique_ptr<QToolButton> toolbar(search->makePageGridButton(false));
    std::unique_ptr<QToolButton> pageBar(search->makePageGridButton(true));
    EXPECT_EQ(toolbar->objectName(), "reader-page-grid-button");
    EXPECT_EQ(pageBar->objectName(), "reader-page-grid-bar-button");
    EXPECT_FALSE(toolbar->isEnabled()) << "no document yet";
    // Only the start is compared, as the shortcut's name follows the bracket.
    EXPECT_TRUE(toolbar->toolTip().startsWith("全ページの縮小画像を並べて、ページを選びます（"));
    showAndLoad(view);
    EXPECT_TRUE(toolbar->isEnabled());
    EXPECT_EQ(toolbar->accessibleName(), "ページの一覧");
    // With another panel open the click must switch to the grid and not close the pane.
    store.inspectorPanel = ReaderInspectorPanel::notebook;
    toolbar->click();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::pageGrid);
    // The toolbar's button opened the grid, yet the other one changes its name and closes it,
    // since both read the store and keep no state of their own.
    EXPECT_EQ(pageBar->accessibleName(), "ページの一覧を閉じる");
    pageBar->click();
    EXPECT_EQ(store.inspectorPanel.get(), std::nullopt);
}

// Adds nothing but a name, so that the screenshots can be chosen or left out by a test filter.
class ReaderWindowSearchScreenshotTest : public ReaderPageGridTest {};

TEST_F(ReaderWindowSearchScreenshotTest, Screenshots) {
    auto& view = makeView(lightBook());
    auto& store = view.store();
    showAndLoad(view);
    auto* search = ReaderWindowSearch::of(view);
    search->showSearchBar();
    store.query = "光";
    store.submitSearch();
    store.nextHit();
    pump();
    // Real time for animations to end before the picture is taken; pump() only handles what is
    // already due.
    QTest::qWait(300);
    testing::saveScreenshot(view, "reader-search-results");

    view.close();

    // The grid of a book with printed pages, in a spread.
    const auto path = folder() / "text-book.pdf";
    // Works on a copy in the test's folder, so the shared fixture is not touched.
    std::filesystem::copy_file(testing::testDataPath("fixtures/text-book-ja.pdf"), path);
    testing::StoredBookSpec spec;
    spec.sourcePDF = path;
    spec.uploadPages = false;
    spec.process = false;
    auto& printed = makeView(api.fetchBook(books.store(spec).id));
    auto& printedStore = printed.store();
    showAndLoad(printed);
    printedStore.selectDisplayMode(ReaderDisplayMode::spread);
    printedStore.goToPage(3);
    printedStore.userAnnotations().toggleBookmark(4);
    printedStore.userAnnotations().addHighlight(UpsertHighlightBody{4, HighlightColor::yellow, {}, std::string("光")});
    printedStore.inspectorPanel = ReaderInspectorPanel::pageGrid;
    auto* printedSearch = ReaderWindowSearch::of(printed);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Waits for both pages of the spread, since a screenshot with one cell still white would
        // show the grid half drawn.
        pump();
        auto* grid = printedSearch->pageGrid();
        return grid && grid->cell(3) && grid->cell(3)->hasImage() && grid->cell(4) && grid->cell(4)->hasImage();
    }, 10000));
    QTest::qWait(300);
    testing::saveScreenshot(printed, "reader-page-grid-spread");

    // In sepia the pictures take the pages' tint.
    preferences->defaults()->set(ReaderView::kThemeKey, "sepia");
    // The panel is closed and opened again so that the grid takes up the new theme. Closing also
    // empties the thumbnail cache, so the pictures are drawn afresh with the tint.
    printedStore.inspectorPanel = std::nullopt;
    pump();
    printedStore.inspectorPanel = ReaderInspectorPanel::pageGrid;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        pump();
        auto* grid = printedSearch->pageGrid();
        return grid && grid->cell(3) && grid->cell(3)->hasImage() && grid->cell(4) && grid->cell(4)->hasImage();
    }, 10000));
    // Three ones are plain white, which would leave the pictures as they are.
    EXPECT_NE(printedSearch->pageGrid()->tint(), (ReaderRGB{1, 1, 1}));
    QTest::qWait(300);
    testing::saveScreenshot(printed, "reader-page-grid-sepia");
    // Takes the key out again instead of writing a theme, so the setting falls back to its
    // default.
    preferences->defaults()->remove(ReaderView::kThemeKey);
}

} // namespace
} // namespace tomelet
