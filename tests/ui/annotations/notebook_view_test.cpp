// The notebook panel over a real store and annotations model: counts, the
// filters and their empty states, the Markdown export, the sync line, the
// item menus and opening an entry.
#include "annotation_views_fixture.h"
#include "platform/core/files.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/annotations/reader_notebook_row.h"
#include "ui/annotations/reader_notebook_view.h"
#include "ui/qt/lazy_cell_grid.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace tomelet {
namespace {

using testing::processQtEvents;

using namespace std::chrono_literals;
using Kind = ReaderNotebookKindFilter;

// Entries are made through the annotations model, as the reader's own edits would be, and the view
// is then checked for having followed. The actor's clock moves only when a test advances it, which
// keeps creation order under the test's control.
class NotebookViewTest : public testing::AnnotationViewsTest {
protected:
    // The quote is given twice, in the selector that locates the text and as the highlight's own
    // quote.
    static UpsertHighlightBody body(std::int64_t page, HighlightColor color, const std::string& quote) {
        return UpsertHighlightBody{page, color, {AnnotationSelector{"TextQuoteSelector", {}, {}, quote}}, quote};
    }
    // noteId stays unset, so saving the draft creates a note. With a highlightId the note belongs
    // to that highlight; with nullopt it stands alone on its page.
    static ReaderNoteDraft note(std::int64_t page, std::optional<std::string> highlightId, std::string text) {
        ReaderNoteDraft d;
        d.id = newAnnotationId();
        d.pageNumber = page;
        d.highlightId = std::move(highlightId);
        d.body = std::move(text);
        return d;
    }
    // Entries on three pages: yellow with a note, underline, a standalone
    // note, a bookmark. The clock steps so their order is fixed.
    void fill(ReaderAnnotationsModel& model) {
        // Five model calls make four entries, because the note attached to the yellow highlight
        // appears inside that highlight's entry instead of as one of its own. Tests rely on this
        // count and on the order by page, then by creation.
        auto yellow = model.addHighlight(body(1, HighlightColor::yellow, "Cherry blossoms fall"));
        actor.advance(10ms);
        model.saveNote(note(1, yellow.id, "花のメモ"));
        actor.advance(10ms);
        model.addHighlight(body(1, HighlightColor::underline, "over the old river"));
        actor.advance(10ms);
        model.saveNote(note(2, std::nullopt, "独立したメモ"));
        actor.advance(10ms);
        model.toggleBookmark(3);
    }
    // Reads the filtered list, not the row widgets, so it works on a view that has not been shown.
    std::vector<ReaderNotebookItem::Kind> kinds(const ReaderNotebookView& view) {
        std::vector<ReaderNotebookItem::Kind> out;
        for (const auto& item : view.filteredItems()) out.push_back(item.kind);
        return out;
    }
    // Separators become "-", so a comparison covers the grouping of a menu as well as its texts.
    static QStringList menuTexts(QMenu* menu) {
        QStringList out;
        for (auto* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    }
    // Hides the services() that openTextStore calls, but does not replace it: that call is
    // resolved in the fixture's own scope. The actor is shared with the store, so one clock drives
    // both.
    ReaderNotebookServices services() {
        ReaderNotebookServices s;
        s.actor = &actor;
        // 2025-04-03 noon in Tokyo.
        s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1743649200)); };
        return s;
    }
};

// The view is built over an empty model and filled afterwards, so the labels, the export button
// and the list have to follow the model's changes without a call on the view.
TEST_F(NotebookViewTest, CountFiltersAndEmptyStates) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    ReaderNotebookView view(store, {}, {}, services());
    EXPECT_EQ(view.objectName(), QStringLiteral("reader-notebook"));
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("0件"));
    EXPECT_FALSE(view.exportButton()->isEnabled());
    EXPECT_EQ(view.emptyStateTitle(), QStringLiteral("まだハイライトもメモもありません"));
    EXPECT_TRUE(view.emptyStateDescription().contains(QStringLiteral("ツールバーかCtrl+Dで付け外し")));

    fill(model);
    using K = ReaderNotebookItem::Kind;
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("4件"));
    EXPECT_FALSE(view.emptyStateTitle());
    EXPECT_TRUE(view.exportButton()->isEnabled());
    EXPECT_EQ(kinds(view), (std::vector<K>{K::highlight, K::highlight, K::note, K::bookmark}));
    EXPECT_EQ(view.rows()->count(), 4u);
    // Row widgets are made for the part of the list on display, so the view gets a size and is
    // laid out before a row is asked for.
    view.resize(340, 620);
    view.show();
    processQtEvents();
    ASSERT_TRUE(view.row(3));
    EXPECT_EQ(view.row(3)->objectName(),
              QStringLiteral("reader-notebook-item-") + QString::fromStdString(view.filteredItems()[3].id));
    EXPECT_TRUE(view.row(3)->accessibleName().contains(QStringLiteral("ブックマーク")));
    // The highlight's row also speaks its attached note, which has no row of its own.
    EXPECT_TRUE(view.row(0)->accessibleName().contains(QStringLiteral("花のメモ")));

    struct Case {
        const char* what;
        Kind kind;
        std::set<HighlightColor> colors;
        std::vector<K> shown;
    };
    // A colour filter drops entries that have no colour. For notes in yellow, the standalone note
    // goes and only the yellow highlight with its note is left; for bookmarks in yellow, nothing
    // is left.
    for (const auto& c : std::vector<Case>{
             {"highlights", Kind::highlights, {}, {K::highlight, K::highlight}},
             {"notes keep highlights with one", Kind::notes, {}, {K::highlight, K::note}},
             {"notes in a colour: only highlights with notes", Kind::notes, {HighlightColor::yellow}, {K::highlight}},
             {"bookmarks in a colour: nothing", Kind::bookmarks, {HighlightColor::yellow}, {}},
             {"several colours", Kind::all, {HighlightColor::yellow, HighlightColor::underline},
              {K::highlight, K::highlight}},
         }) {
        view.setKind(c.kind);
        // One view serves every case and a chip toggles on each click. Without this reset, the
        // yellow chip chosen in one case would be switched off by the click in the next.
        view.clearColors();
        for (auto color : c.colors) view.colorChip(color)->click();
        EXPECT_EQ(kinds(view), c.shown) << c.what;
        EXPECT_TRUE(view.kindButton(c.kind)->isChecked()) << c.what;
        // The count is of the whole notebook, so it stays at four whatever the filters hide. The
        // export button below follows the listed entries instead.
        EXPECT_EQ(view.countLabel()->text(), QStringLiteral("4件")) << c.what;
        EXPECT_EQ(view.exportButton()->isEnabled(), !c.shown.empty()) << c.what;
        EXPECT_EQ(view.clearColorsButton()->isVisibleTo(&view), !c.colors.empty()) << c.what;
        if (c.shown.empty()) {
            // A notebook emptied by its filters has a different message from one that has no
            // entries yet.
            EXPECT_EQ(view.emptyStateTitle(), QStringLiteral("条件に合うものはありません")) << c.what;
        }
    }
    // A selected chip clicked again is deselected; "解除" goes with the last one.
    view.setKind(Kind::all);
    view.clearColors();
    // No entry is blue, so this also empties the list; the chip must still be there to be clicked
    // off again.
    view.colorChip(HighlightColor::blue)->click();
    EXPECT_TRUE(view.colorChip(HighlightColor::blue)->isChecked());
    EXPECT_TRUE(view.clearColorsButton()->isVisibleTo(&view));
    view.colorChip(HighlightColor::blue)->click();
    EXPECT_FALSE(view.colorChip(HighlightColor::blue)->isChecked());
    EXPECT_FALSE(view.clearColorsButton()->isVisibleTo(&view));
    EXPECT_EQ(view.colorChip(HighlightColor::yellow)->accessibleName(), QStringLiteral("黄で絞り込む"));
}

// The copied flag and the action's label change together. Copying sets them, and a change to what
// is listed resets them, since the clipboard then no longer matches the list.
TEST_F(NotebookViewTest, MarkdownCopiesTheListedEntriesAndTheLabelResets) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    fill(model);
    ReaderNotebookView view(store, {}, {}, services());
    // The golden files hold placeholders for the book's id and title, which are filled in from the
    // open store before comparing.
    const auto expected = [&](const char* name) {
        auto path = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "annotations" / name;
        auto text = files::readFile(path);
        // The numbers 8 and 7 are the lengths of "{bookId}" and "{title}". Each search starts
        // again from the beginning, so the loops end only because the inserted id and title do not
        // contain the placeholder themselves.
        for (std::size_t at; (at = text.find("{bookId}")) != std::string::npos;) text.replace(at, 8, store->book().id);
        for (std::size_t at; (at = text.find("{title}")) != std::string::npos;) text.replace(at, 7, store->book().title);
        return QString::fromStdString(text);
    };
    view.copyMarkdownAction()->trigger();
    EXPECT_TRUE(view.copiedMarkdown());
    EXPECT_EQ(view.copyMarkdownAction()->text(), QStringLiteral("コピーしました"));
    // The helper copies formats and text out of the clipboard, so this value stays good when the
    // clipboard is cleared later.
    const auto copied = testing::clipboardContents();
    EXPECT_EQ(copied.text, expected("notebook-view-all.md"));
    EXPECT_EQ(copied.formats, QStringList{"text/plain"});

    // The export menu's share item hands over the same Markdown.
    auto* exportMenu = view.exportButton()->menu();
    // The menu is not popped up. Emitting the signal stands in for that, so anything the view does
    // on opening has happened before the actions are read.
    Q_EMIT exportMenu->aboutToShow();
    auto* share = dynamic_cast<ShareMenu*>(exportMenu->actions()[0]->menu());
    ASSERT_TRUE(share);
    EXPECT_EQ(exportMenu->actions()[0]->text(), QStringLiteral("Markdownを共有"));
    // The clipboard already holds the same Markdown from the copy action; clearing it makes the
    // share item supply its own.
    QApplication::clipboard()->clear();
    share->copyAction()->trigger();
    EXPECT_EQ(testing::clipboardContents().text, expected("notebook-view-all.md"));
    EXPECT_TRUE(view.copiedMarkdown());

    // A filter change: the label resets and the export covers the filter.
    view.setKind(Kind::bookmarks);
    EXPECT_FALSE(view.copiedMarkdown());
    EXPECT_EQ(view.copyMarkdownAction()->text(), QStringLiteral("Markdownをコピー"));
    // Copying again sets the flag once more, which the two checks on later model changes start
    // from.
    view.copyMarkdownAction()->trigger();
    EXPECT_EQ(testing::clipboardContents().text, expected("notebook-view-bookmarks.md"));
    EXPECT_TRUE(view.copiedMarkdown());
    // A change of an entry outside the listed ones keeps it; a listed one resets it.
    model.addHighlight(body(2, HighlightColor::blue, "Second page line one"));
    // Only bookmarks are listed now, so the new blue highlight leaves the exported text as it was.
    EXPECT_TRUE(view.copiedMarkdown());
    // Page 2 has no bookmark yet, so the toggle adds one. The listed entries change, and the
    // copied text is out of date.
    model.toggleBookmark(2);
    EXPECT_FALSE(view.copiedMarkdown());
}

// After a metadata change the window hands the store the renamed book: the
// notebook's Markdown names the new title, never the one the store opened with.
TEST_F(NotebookViewTest, TheMarkdownNamesTheBookAsItIsNow) {
    auto store = openTextStore();
    fill(store->userAnnotations());
    // Built before the rename, so the title must be read from the store when copying, not kept
    // from construction.
    ReaderNotebookView view(store, {}, {}, services());
    Book renamed = store->book();
    const std::string before = renamed.title;
    renamed.title = "改題された本";
    ASSERT_TRUE(store->replaceBook(renamed));
    view.copyMarkdownAction()->trigger();
    const auto copied = testing::clipboardContents().text.toStdString();
    EXPECT_NE(copied.find("改題された本"), std::string::npos);
    EXPECT_EQ(copied.find(before), std::string::npos);
}

// Opening an entry clamps its page to the book, records the page left behind if the reader really
// moves, and then calls the view's first callback. The cases share one store, so each starts on
// the page where the previous one ended.
TEST_F(NotebookViewTest, OpeningClampsRecordsAndReports) {
    auto store = openTextStore();
    int opened = 0;
    ReaderNotebookView view(store, [&] { ++opened; }, {}, services());
    // Made by hand and never added to the model, which allows pages such as 0 and 99 that the
    // three-page book does not have.
    const auto entry = [](std::int64_t page) {
        ReaderNotebookItem item;
        item.id = "b" + std::to_string(page);
        item.kind = ReaderNotebookItem::Kind::bookmark;
        item.pageNumber = page;
        return item;
    };
    const auto history = [&] { return store->readingPosition.get().returnHistory.back.size(); };
    ASSERT_EQ(store->currentPage.get(), 1);
    ASSERT_EQ(store->logicalPageCount(), 3);

    // The current page: no history entry, but it still goes and reports.
    int pageChanges = 0;
    auto watch = store->currentPage.changed.connect([&] { ++pageChanges; });
    // The page is already 1, yet the change signal fires once and the callback runs. Only the
    // history entry is left out.
    view.openItem(entry(1));
    EXPECT_EQ(history(), 0u);
    EXPECT_EQ(pageChanges, 1);
    EXPECT_EQ(opened, 1);

    struct Case {
        std::int64_t page;
        std::int64_t target;
    };
    // Starting from page 1, the moves are 1 to 3, 3 to 1 and 1 to 2, so each adds a history entry
    // naming the page left. The order matters: with page 0 first, the clamped target would be the
    // current page and no entry would be added.
    for (const auto& c : std::vector<Case>{{99, 3}, {0, 1}, {2, 2}}) {
        const auto before = history();
        const auto from = store->currentPage.get();
        view.openItem(entry(c.page));
        EXPECT_EQ(store->currentPage.get(), c.target) << c.page;
        ASSERT_EQ(history(), before + 1) << c.page;
        const auto& last = store->readingPosition.get().returnHistory.back.back();
        EXPECT_EQ(last.reason, ReaderJumpReason::notebook);
        EXPECT_EQ(last.location.pageNumber, from);
    }
    // One opening of the current page plus three from the cases.
    EXPECT_EQ(opened, 4);

    // A click on a row opens its entry.
    store->userAnnotations().toggleBookmark(3);
    // The bookmark just added is the only entry in the model, so it is row 0. The reader is on
    // page 2, so reaching page 3 shows that the click did it.
    view.resize(340, 500);
    view.show();
    processQtEvents();
    ASSERT_EQ(view.rows()->count(), 1u);
    ASSERT_TRUE(view.row(0));
    QTest::mouseClick(view.row(0), Qt::LeftButton, {}, view.row(0)->rect().center());
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(opened, 5);
}

// A notebook of thousands of entries keeps a screenful or two of row
// widgets while it is scrolled to its end, and an entry far down opens.
TEST_F(NotebookViewTest, ThousandsOfEntriesMakeFewRows) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    constexpr int kEntries = 3000;
    // The entries are added to a copy of the engine's cache and handed to the model in one go,
    // instead of as 3,000 separate edits.
    auto cache = engine->cache(store->book().id);
    // Integer division spreads the pages: entries 0 to 999 get page 1, 1000 to 1999 page 2, and
    // 2000 to 2998 page 3. The last, 2999, gets page 99.
    for (int i = 0; i < kEntries; ++i) {
        char id[16];
        // Zero padding makes the ids sort as text in the order of their numbers, and gives the
        // names h02998 and h02999 expected below. Six characters and the terminator fit in the
        // buffer.
        std::snprintf(id, sizeof id, "h%05d", i);
        AnnotationHighlight h;
        h.id = id;
        h.bookId = store->book().id;
        // The last entry lies past the book's end; the others fill its pages in order.
        h.pageNumber = i + 1 == kEntries ? 99 : 1 + i * 3 / kEntries;
        h.color = i % 5 == 0 ? HighlightColor::underline : HighlightColor::blue;
        h.quote = "Line " + std::to_string(i) + (i % 7 == 0 ? std::string(400, 'x') : std::string());
        // A quote of a whole chapter: the row shows and describes a part of it.
        if (i == 1) h.quote = std::string(1 << 20, 'y');
        cache.highlights.push_back(h);
    }
    model.apply(cache);
    int opened = 0;
    ReaderNotebookView view(store, [&] { ++opened; }, {}, services());
    view.resize(340, 620);
    view.show();
    processQtEvents();
    ASSERT_EQ(view.filteredItems().size(), std::size_t(kEntries));
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("3000件"));

    // Row 1 holds the quote of a mebibyte. Its tooltip must stay short, and grab() makes the row
    // paint itself with that text.
    ASSERT_TRUE(view.row(1));
    EXPECT_LT(view.row(1)->toolTip().size(), 1100);
    EXPECT_FALSE(view.row(1)->grab().isNull());

    // Counts the rows that would be visible in the grid; row widgets kept hidden are left out.
    const auto liveRows = [&] {
        int shown = 0;
        for (auto* row : view.rows()->findChildren<ReaderNotebookRow*>()) shown += row->isVisibleTo(view.rows());
        return shown;
    };
    auto* bar = view.list()->verticalScrollBar();
    // Makes sure the list is really long. If it fitted on a few screens, the bound on rows would
    // hold without any reuse.
    ASSERT_GT(bar->maximum(), 100 * view.list()->viewport()->height());
    // The division drops a partly shown row, so one is added. Were the viewport 500 high and a row
    // 90, this would give 5 + 1 = 6 rows, and a bound of 3 × 6 + 3 = 21.
    const int rowsPerScreen = view.list()->viewport()->height() / view.rows()->metrics().cellHeight + 1;
    // The rows on screen and one screen above and below, give or take one.
    const int bound = 3 * rowsPerScreen + 3;
    // Jumps of seven pages go well past the one screen kept on either side, so the rows have to be
    // given new entries at each stop.
    for (int value = 0; value < bar->maximum(); value += bar->pageStep() * 7) {
        bar->setValue(value);
        processQtEvents();
        ASSERT_LE(liveRows(), bound) << value;
    }
    bar->setValue(bar->maximum());
    processQtEvents();
    // The same bound applies to the cells made over the whole scroll, not just to those showing at
    // one moment. A list that made new rows at every stop would exceed it.
    EXPECT_LE(view.rows()->cellsMade(), std::size_t(bound));
    EXPECT_GT(liveRows(), 0);

    auto* last = view.row(kEntries - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->objectName(), QStringLiteral("reader-notebook-item-h02999"));
    EXPECT_TRUE(last->isVisible());
    // The rows shown are the entries at the bottom of the list, bound afresh.
    auto* before = view.row(kEntries - 2);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->objectName(), QStringLiteral("reader-notebook-item-h02998"));
    // 2998 is not a multiple of 7, so its quote has no padding. An exact match shows that nothing
    // remains from an entry the row held before.
    EXPECT_EQ(before->item().quote, std::optional<std::string>("Line 2998"));
    // Scrolling the notebook has not moved the reader, so the click below is a real move and adds
    // one history entry.
    ASSERT_EQ(store->currentPage.get(), 1);
    QTest::mouseClick(last, Qt::LeftButton, {}, last->rect().center());
    // The last entry says page 99, which is clamped to the book's third and last page.
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(store->readingPosition.get().returnHistory.back.size(), 1u);

    // The keyboard walks the entries in the list's order, scrolling as it
    // goes, though the rows were reused out of order while scrolling.
    view.activateWindow();
    // The key presses below go to QApplication::focusWidget(), which is null until a window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    bar->setValue(0);
    processQtEvents();
    view.row(0)->setFocus();
    // Gives the index of the entry whose row has the focus, or -1 when the focus is elsewhere or
    // nowhere. The cast to a signed type keeps -1 apart from any index.
    const auto focused = [&] {
        auto* row = dynamic_cast<ReaderNotebookRow*>(QApplication::focusWidget());
        return row ? static_cast<std::ptrdiff_t>(row->index()) : -1;
    };
    ASSERT_EQ(focused(), 0);
    // The focused widget is looked up again for each press, since every step moves the focus to
    // another row and may scroll the list.
    for (int i = 0; i < 40; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused(), 40);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), 41);
    // From entry 41, Backtab goes to 40 and Up to 39, so both pairs of keys walk the same order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(focused(), 39);
    // A visible height equal to the full height means the focused row is not cut off at the edge
    // of the list.
    EXPECT_EQ(view.row(39)->visibleRegion().boundingRect().height(), view.row(39)->height());
    // Entry 39 is on page 1 + 39 × 3 / 3000 = 1, so Return takes the reader back from page 3.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(store->currentPage.get(), 1);
    // Backtab from the first entry leaves the list for the filters above it.
    bar->setValue(0);
    processQtEvents();
    ASSERT_TRUE(view.row(0));
    view.row(0)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // The focus has to leave the list but stay in the panel; the two checks together rule out a
    // jump to some other window.
    EXPECT_FALSE(view.list()->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(view.isAncestorOf(QApplication::focusWidget()));
    // Tab from the filters into a scrolled list: the first row wholly shown.
    const int rowHeight = view.rows()->metrics().cellHeight;
    // Row 100 is now half hidden at the top, so row 101 is the first one wholly in view and the
    // one Tab should reach.
    bar->setValue(rowHeight * 100 + rowHeight / 2);
    processQtEvents();
    // A single Tab from this chip is expected to enter the list, so a control placed between the
    // two in the tab order would break the check.
    view.colorChip(HighlightColor::underline)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), 101);

    // The context menu of a far row, reused on the way, is that entry's.
    bar->setValue(bar->maximum());
    processQtEvents();
    auto* far = view.row(kEntries - 2);
    ASSERT_TRUE(far);
    ASSERT_EQ(store->currentPage.get(), 1);
    // Stands in for a right click; the position is in the row's own coordinates.
    Q_EMIT far->customContextMenuRequested(far->rect().center());
    QMenu* menu = nullptr;
    // The view may have several menus of this name among its children, so the one on screen is
    // picked out.
    for (auto* m : view.findChildren<QMenu*>("reader-notebook-item-menu")) {
        if (m->isVisible()) menu = m;
    }
    ASSERT_TRUE(menu);
    // The submenu is there only if the entry's highlight is found in the model, so it also shows
    // that the reused row carries a valid id.
    EXPECT_TRUE(menu->findChild<QMenu*>("reader-notebook-recolor"));
    // The first action opens the entry. Entry 2998 is on page 3 and the reader is on page 1, so
    // the page change proves which entry the menu belongs to.
    menu->actions()[0]->trigger();
    menu->close();
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(opened, 3);
}

// The menus are built and their actions triggered directly, without popping them up. Actions are
// picked by position, so adding or moving one shifts the indexes used further down.
TEST_F(NotebookViewTest, ItemMenusByKindAndWhatTheyDo) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    fill(model);
    ReaderNotebookView view(store, {}, {}, services());
    // A copy of the list, so the references taken from it stay valid while the model is recoloured
    // and emptied below.
    const auto items = view.filteredItems();
    ASSERT_EQ(items.size(), 4u);
    const auto& withNote = items[0];
    const auto& underline = items[1];
    const auto& standalone = items[2];
    const auto& bookmark = items[3];

    QWidget parent;
    // The two highlight menus differ in one text: the note is edited where there is one, and added
    // where there is none.
    EXPECT_EQ(menuTexts(view.itemMenu(withNote, &parent)),
              (QStringList{"この箇所を開く", "メモを編集", "色を変える", "引用をコピー", "AIに聞く", "-", "削除"}));
    EXPECT_EQ(menuTexts(view.itemMenu(underline, &parent)),
              (QStringList{"この箇所を開く", "メモを追加", "色を変える", "引用をコピー", "AIに聞く", "-", "削除"}));
    EXPECT_EQ(menuTexts(view.itemMenu(standalone, &parent)), (QStringList{"この箇所を開く", "メモを編集", "-", "削除"}));
    EXPECT_EQ(menuTexts(view.itemMenu(bookmark, &parent)), (QStringList{"この箇所を開く", "-", "削除"}));
    // A highlight entry whose highlight is gone gets no colour submenu.
    auto orphan = underline;
    // With an unknown id the entry still has the kind of a highlight, but there is nothing in the
    // model to recolour.
    orphan.id = "missing";
    EXPECT_FALSE(menuTexts(view.itemMenu(orphan, &parent)).contains(QStringLiteral("色を変える")));

    // Recolour through the submenu, with every colour listed in order.
    auto* menu = view.itemMenu(underline, &parent);
    auto* recolor = menu->findChild<QMenu*>("reader-notebook-recolor");
    ASSERT_TRUE(recolor);
    EXPECT_EQ(menuTexts(recolor), (QStringList{"黄", "青", "ピンク", "オレンジ", "下線"}));
    // Position 2 in the list just checked is pink, the colour expected after the tasks have run.
    recolor->actions()[2]->trigger();
    run();
    EXPECT_EQ(model.snapshot().highlights[1].color, HighlightColor::pink);

    // Copy the citation; ask AI; edit the note: each through the model.
    view.itemMenu(withNote, &parent)->actions()[3]->trigger();
    EXPECT_TRUE(testing::clipboardContents().text.startsWith(QStringLiteral("「Cherry blossoms fall」")));
    // Position 4 is the ask-AI action. It leaves a citation in the model, with the quote and the
    // title of the open book, and that is checked instead of a window.
    view.itemMenu(withNote, &parent)->actions()[4]->trigger();
    ASSERT_TRUE(model.aiCitation());
    EXPECT_EQ(model.aiCitation()->quote, "Cherry blossoms fall");
    EXPECT_EQ(model.aiCitation()->bookTitle, store->book().title);
    // Position 1 is the edit action. The draft carries the note's id, so saving it would change
    // this note and not add another.
    view.itemMenu(standalone, &parent)->actions()[1]->trigger();
    ASSERT_TRUE(model.noteDraft());
    EXPECT_EQ(model.noteDraft()->noteId, standalone.id);
    EXPECT_EQ(model.noteDraft()->body, "独立したメモ");

    // Delete each kind; the highlight takes its note with it.
    for (const auto* item : {&standalone, &bookmark, &withNote}) {
        // Delete is the last action for every kind, whatever the length of the menu.
        auto* m = view.itemMenu(*item, &parent);
        m->actions().back()->trigger();
    }
    run();
    // Of the two highlights, only the recoloured one is left. No note remains, though the one
    // attached to the yellow highlight was not deleted by itself.
    EXPECT_EQ(model.snapshot().highlights.size(), 1u);
    EXPECT_TRUE(model.snapshot().notes.empty());
    EXPECT_TRUE(model.snapshot().bookmarks.empty());
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("1件"));
    // The clock is moved on and the syncs settled before the backend is read. The reading engine
    // starts with an empty cache folder, so what it finds must have been sent there.
    actor.advance(2s);
    settleSyncs();
    const auto remote = onTheBackend(store->book().id);
    EXPECT_EQ(remote.highlights.size(), 1u);
    EXPECT_TRUE(remote.notes.empty());
    EXPECT_TRUE(remote.bookmarks.empty());
}

// The sync line is taken through its states in turn: syncing, up to date, changes waiting, failed,
// and finally failed with refused changes. Each step starts from the state the previous one left.
TEST_F(NotebookViewTest, SyncLine) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    ReaderNotebookView view(store, {}, {}, services());
    EXPECT_FALSE(view.rejectedLabel()->isVisibleTo(&view));

    // While the backend holds the sync: circling arrows, the button disabled.
    const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/annotations/sync"}, {"count", 1}});
    // The hold is already in place, so the request cannot be answered before the syncing state has
    // been looked at.
    view.syncButton()->click();
    run();
    // Once the backend has the request, the sync stays unfinished until the release, so the checks
    // below do not race with the answer.
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    EXPECT_EQ(view.syncSymbol(), QStringLiteral("arrow.triangle.2.circlepath"));
    EXPECT_FALSE(view.syncButton()->isEnabled());
    EXPECT_EQ(view.syncStatusLabel()->text().toStdString(), model.syncStatusText());
    // Must come before settleSyncs(), which runs until the model is no longer syncing and could
    // not finish while the request is held.
    backend().release(hold);
    settleSyncs();
    EXPECT_TRUE(view.syncButton()->isEnabled());
    EXPECT_EQ(view.syncSymbol(), QStringLiteral("checkmark.icloud"));

    // Checked straight after the change, without running the actor: the waiting symbol appears
    // before anything is sent.
    model.toggleBookmark(1);
    EXPECT_EQ(view.syncSymbol(), QStringLiteral("icloud.and.arrow.up"));

    // A failed sync; then three refused changes in the cache.
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/annotations/sync"}, {"status", 500}, {"count", 10}});
    // The fault allows ten failures, so the sync still fails if the request is made more than
    // once.
    model.syncNow();
    settleSyncs();
    // Faults not used up would hit later requests as well, so they are removed once the failed
    // state is reached.
    backend().clearFaults();
    EXPECT_EQ(view.syncSymbol(), QStringLiteral("icloud.slash"));
    EXPECT_TRUE(view.syncButton()->isEnabled());
    auto cache = engine->cache(store->book().id);
    // Three copies of one refused change: the label counts records, not the distinct notes they
    // are about.
    cache.failed.assign(3, FailedAnnotationOp{PendingAnnotationOp(PendingAnnotationOp::DeleteNote{"n"}), 422, "refused", {}});
    model.apply(cache);
    EXPECT_TRUE(view.rejectedLabel()->isVisibleTo(&view));
    EXPECT_EQ(view.rejectedLabel()->text(), QStringLiteral("（受け付けられなかった変更 3件）"));
}

// Has no expectations of its own. It pictures a notebook with each kind of entry and one long row,
// then an empty one.
TEST_F(NotebookViewTest, Screenshot) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    fill(model);
    // A long quote with a long note: both cut to the row's lines.
    actor.advance(10ms);
    std::string quote;
    for (int i = 0; i < 12; ++i) quote += "Cherry blossoms fall over the old river and the boats drift. ";
    auto long_ = model.addHighlight(body(3, HighlightColor::pink, quote));
    actor.advance(10ms);
    model.saveNote(note(3, long_.id, "川沿いの桜が散って、古い川の上を舟がゆっくりと流れていく。その情景を何度も読み返したくなる。"
                                     "次に読むときは前後の章も合わせて確かめること。"));
    ReaderNotebookView view(store, {}, {}, services());
    view.resize(340, 620);
    view.show();
    testing::processQtEvents();
    testing::saveScreenshot(view, "annotations-notebook");

    // Called without a book, this stores another one, so the entries added above do not appear in
    // the second view.
    auto empty = openTextStore();
    ReaderNotebookView none(empty, {}, {}, services());
    none.resize(340, 480);
    none.show();
    testing::processQtEvents();
    testing::saveScreenshot(none, "annotations-notebook-empty");
}

} // namespace
} // namespace tomelet
