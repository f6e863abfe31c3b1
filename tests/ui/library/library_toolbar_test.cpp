// The library window's toolbar, status area and processing queue panel,
// driven through the store's real queue and a figure queue whose rows the
// test writes.
#include "library_tools_fixture.h"

#include "ui/library/library_toolbar.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "library/processing_queue_presentation.h"
#include "ui/library/processing_queue_view.h"
#include "ui/library/wrapped_label.h"

#include <QActionGroup>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace tomelet {
namespace {

using namespace tomelet::testing;
using S = ImportQueueItemState;
using FigureState = FigureDescriptionQueue::State;

// Exercises the toolbar, status area and queue panel of a library view by writing to the store,
// the figure queue and the window model, then reading the widgets back or clicking them. Data runs
// both ways: an assignment to a queue changes the button's count, the status bar and the panel's
// rows, and a click changes the store or the model in turn. The model's showingImportQueue decides
// whether the panel is up, so openPanel sets it and runs the events before it fetches the panel.
// Icons are compared by the symbol name in the systemImage property, not by their pixels. Tests
// that need waiting or running rows to hold still in the panel pause the import queue first.
class LibraryToolbarTest : public LibraryToolsTest {
protected:
    QString symbolOf(QObject* object) { return object->property("systemImage").toString(); }
    ProcessingQueueView* openPanel() {
        view->model().showingImportQueue = true;
        processQtEvents();
        return view->toolbar().queueView();
    }
};

// The flag and the popup have to stay in step whichever side moves first: the status bar's button,
// the popup being hidden, or the toolbar button clicked twice.
TEST_F(LibraryToolbarTest, QueueButtonCountsBothQueuesAndOpensThePopup) {
    showView();
    auto& toolbar = view->toolbar();
    EXPECT_EQ(toolbar.queueButton()->text(), "処理キュー 0");
    EXPECT_EQ(symbolOf(toolbar.queueButton()), "tray.full");
    // isVisibleTo asks whether the bar would show once its parents up to the view do, so the
    // answer does not depend on the window being exposed.
    EXPECT_FALSE(view->statusArea().statusBar()->isVisibleTo(view.get()));

    // The import queue is still empty, so the 1 in the button's text comes from the figure job.
    figures->items = {figureItem("f1", FigureState::queued())};
    EXPECT_EQ(toolbar.queueButton()->text(), "処理キュー 1");
    EXPECT_EQ(symbolOf(toolbar.queueButton()), "tray.and.arrow.down.fill");
    ASSERT_TRUE(view->statusArea().statusBar()->isVisibleTo(view.get()));

    // The status bar's button opens the same popup the toolbar button toggles.
    QTest::mouseClick(view->statusArea().statusBar()->showButton(), Qt::LeftButton);
    processQtEvents();
    ASSERT_NE(toolbar.queuePopup(), nullptr);
    EXPECT_TRUE(toolbar.queuePopup()->isVisible());
    EXPECT_TRUE(*view->model().showingImportQueue);
    ASSERT_NE(toolbar.queueView(), nullptr);
    EXPECT_EQ(toolbar.queueView()->objectName(), "import-queue");
    // Below the button, and whole on the screen however near its edge the
    // button sits.
    const QRect panel = toolbar.queuePopup()->frameGeometry();
    // Both sides are in screen coordinates: the popup is a window of its own, and the point (0,
    // height) of the button is the first row beneath it.
    EXPECT_GE(panel.top(), toolbar.queueButton()->mapToGlobal(QPoint(0, toolbar.queueButton()->height())).y());
    EXPECT_TRUE(toolbar.queueButton()->screen()->availableGeometry().contains(panel))
        << panel.x() << "," << panel.y() << " " << panel.width() << "x" << panel.height();
    // Closing the popup (as a click outside does) clears the flag.
    toolbar.queuePopup()->hide();
    processQtEvents();
    EXPECT_FALSE(*view->model().showingImportQueue);
    QTest::mouseClick(toolbar.queueButton(), Qt::LeftButton);
    processQtEvents();
    EXPECT_TRUE(*view->model().showingImportQueue);
    QTest::mouseClick(toolbar.queueButton(), Qt::LeftButton);
    processQtEvents();
    EXPECT_FALSE(*view->model().showingImportQueue);
    // After a toggle the popup is gone altogether, not just hidden.
    EXPECT_EQ(toolbar.queuePopup(), nullptr);
}

TEST_F(LibraryToolbarTest, LayoutMenuWritesTheStoredSettingAndTheIconFollows) {
    showView();
    auto& toolbar = view->toolbar();
    EXPECT_EQ(symbolOf(toolbar.viewOptionsButton()), "square.grid.2x2");
    // One flat list holds both groups, so the two choices are picked out by their text.
    auto actions = toolbar.viewOptionsMenu()->actions();
    QAction* list = nullptr;
    QAction* byTitle = nullptr;
    for (auto* action : actions) {
        if (action->text() == "リスト") list = action;
        if (action->text() == "書名") byTitle = action;
    }
    ASSERT_TRUE(list && byTitle);
    list->trigger();
    byTitle->trigger();
    EXPECT_EQ(symbolOf(toolbar.viewOptionsButton()), "list.bullet");
    EXPECT_TRUE(list->isChecked());
    // A second Settings on the same file reads what was written to disk, not what the window model
    // holds in memory.
    EXPECT_EQ(Settings(settingsFile).string(LibraryWindowModel::kLayoutKey), "list");
    EXPECT_EQ(Settings(settingsFile).string(LibraryWindowModel::kSortKey), "title");
    // The new view has to take its layout from the file. The toolbar reference above belonged to
    // the view replaced here, so the last check goes through view again.
    makeView();
    EXPECT_EQ(view->model().layout(), LibraryLayout::list);
    EXPECT_EQ(symbolOf(view->toolbar().viewOptionsButton()), "list.bullet");
}

// The items are the tool buttons of one fixed bar, each with its symbol
// beside its label, the two menus opening at once; the window's title alone
// names the application.
TEST_F(LibraryToolbarTest, ItemsAreToolButtonsOfAFixedBar) {
    showView();
    auto* bar = view->findChild<QToolBar*>("library-toolbar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isMovable());
    EXPECT_FALSE(bar->isFloatable());
    struct Item {
        const char* identifier;
        QString label;
        bool menu;
    } items[] = {
        {"add-pdf-button", "PDFを追加", false},   {"import-queue-button", "処理キュー 0", false},
        {"library-view-options", "表示と並べ替え", true}, {"reload-button", "更新", false},
        {"account-menu", "アカウント", true},
    };
    // One less than the leftmost possible position, so a first button at x = 0 still passes the
    // strict comparison.
    int left = -1;
    for (const auto& item : items) {
        SCOPED_TRACE(item.identifier);
        auto* button = bar->findChild<QToolButton*>(item.identifier);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisibleTo(view.get()));
        EXPECT_EQ(button->text(), item.label);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_TRUE(button->autoRaise());
        // Compares two yes-or-no values, so a menu on a plain button fails just as a missing one
        // does.
        EXPECT_EQ(button->menu() != nullptr, item.menu);
        if (item.menu) {
            EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
        }
        // In the order given, left to right.
        EXPECT_GT(button->geometry().left(), left);
        left = button->geometry().left();
    }
    int buttons = 0;
    // QToolBar has an extension button of its own among its children, hidden while the items fit,
    // so hidden buttons are left out of the count.
    for (auto* button : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (button->isVisibleTo(bar)) ++buttons;
    EXPECT_EQ(buttons, 5);
    EXPECT_EQ(bar->findChild<QLineEdit*>("library-search"), view->searchField());
    for (auto* label : view->findChildren<QLabel*>()) EXPECT_NE(label->text(), "Tomelet");
}

// A menu button's arrow is a mark a reader sees: drawn just right of the
// label, at the label's height, some pixels wide, in the label's colour.
TEST_F(LibraryToolbarTest, MenuButtonsShowAnArrowBesideTheirLabel) {
    showView();
    for (const char* identifier : {"library-view-options", "account-menu"}) {
        SCOPED_TRACE(identifier);
        auto* button = view->findChild<QToolButton*>(identifier);
        ASSERT_NE(button, nullptr);
        // The image is in device pixels while the widget's measures are logical, hence the ratio
        // in each bound: on a screen of ratio 2 the least width of 6 becomes 12.
        const QImage image = button->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QColor ink = button->palette().color(QPalette::ButtonText);
        const QColor paper = button->palette().color(QPalette::Button);
        // The ink right of the label's text.
        const int textRight = static_cast<int>(
            (button->iconSize().width() + 8 + button->fontMetrics().horizontalAdvance(button->text())) * ratio);
        QRect mark;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = textRight; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts as ink when its lightness is nearer the text's than the button's.
                // With ink 0 and paper 240, a blended 100 counts (100 against 140) and 130 does
                // not (130 against 110), which drops the faint edges of smoothed lines.
                const int toInk = std::abs(c.lightness() - ink.lightness());
                const int toPaper = std::abs(c.lightness() - paper.lightness());
                // Uniting with an empty rectangle gives the other one, so the first ink pixel
                // starts the mark and later ones stretch it to their bounding box.
                if (toInk < toPaper) mark |= QRect(x, y, 1, 1);
            }
        }
        // Stops here without ink, since an empty rectangle has no position worth measuring.
        ASSERT_FALSE(mark.isEmpty());
        EXPECT_GE(mark.width(), 6 * ratio) << mark.width();
        EXPECT_GE(mark.height(), 3 * ratio) << mark.height();
        // Centred on the label's line, not in a corner.
        EXPECT_NEAR(mark.center().y(), image.height() / 2.0, image.height() / 5.0);
        // Beside the label: a few pixels after its text, and the button ends
        // a few pixels after the mark (it was 36 px after the text).
        EXPECT_LE(mark.left() - textRight, 8 * ratio) << mark.left() << " after " << textRight;
        // Blank columns after the mark: in an image 100 wide with the mark ending at column 92,
        // the last column is 99 and 7 are blank.
        EXPECT_LE(image.width() - 1 - mark.right(), 10 * ratio) << mark.right() << " of " << image.width();
    }
}

// The layout and sort choices are two exclusive groups under headers as high
// as their rows, the chosen row of each marked with the same mark.
TEST_F(LibraryToolbarTest, BothGroupsOfTheViewMenuAreMarkedAlike) {
    showView();
    // Neither choice is the first of its group, which leaves layouts[0] and sorts[0] unmarked to
    // compare with below.
    view->model().setLayout(LibraryLayout::list);
    view->model().setSort(LibrarySortOrder::title);
    auto* menu = view->toolbar().viewOptionsMenu();
    menu->popup(QPoint(0, 0));
    processQtEvents();
    const QImage shown = menu->grab().toImage();
    std::vector<QAction*> headers, layouts, sorts;
    for (auto* action : menu->actions()) {
        // The headers are separators that carry text. An action goes by the headers seen so far:
        // one means the layouts, two the sort orders. An action ahead of the first header would
        // land in sorts and break the count of four.
        if (action->isSeparator()) {
            headers.push_back(action);
        } else {
            (headers.size() == 1 ? layouts : sorts).push_back(action);
        }
    }
    ASSERT_EQ(headers.size(), 2u);
    ASSERT_EQ(layouts.size(), 2u);
    ASSERT_EQ(sorts.size(), 4u);
    EXPECT_EQ(headers[0]->text(), "表示");
    EXPECT_EQ(headers[1]->text(), "並べ替え");
    for (const auto* group : {&layouts, &sorts}) {
        ASSERT_NE(group->front()->actionGroup(), nullptr);
        EXPECT_TRUE(group->front()->actionGroup()->isExclusive());
        int checked = 0;
        for (auto* action : *group) {
            EXPECT_EQ(action->actionGroup(), group->front()->actionGroup());
            // A bool adds 0 or 1, so the sum is the number of chosen rows in the group.
            checked += action->isChecked();
        }
        EXPECT_EQ(checked, 1);
    }
    EXPECT_TRUE(layouts[1]->isChecked());
    EXPECT_TRUE(sorts[2]->isChecked());
    for (auto* layout : layouts) EXPECT_FALSE(layout->icon().isNull());
    for (auto* header : headers)
        EXPECT_GE(menu->actionGeometry(header).height(), menu->actionGeometry(sorts[0]).height());

    // The mark column of a row: a square at its leading edge, around its middle.
    auto markOf = [&](QAction* action) {
        const QRect row = menu->actionGeometry(action);
        const int side = 20;
        const qreal ratio = shown.devicePixelRatio();
        // The square is worked out in logical pixels and scaled when it is cut from the image.
        // With the row's middle at y = 50 it runs from 40 to 59.
        const QRect square(row.left() + 2, row.center().y() - side / 2, side, side);
        // One pixel format for the cut squares, because they are compared whole with ==.
        return shown.copy(QRect((square.topLeft() * ratio), square.size() * ratio))
            .convertToFormat(QImage::Format_ARGB32);
    };
    // The first sort order is not chosen, so its square shows what an empty mark column looks
    // like.
    const QImage blank = markOf(sorts[0]);
    EXPECT_FALSE(markOf(sorts[2]) == blank) << "the chosen order is not marked";
    // Layout rows also have icons. Those have to stay out of the mark column, or the square could
    // not match that of a sort row.
    EXPECT_TRUE(markOf(layouts[1]) == markOf(sorts[2])) << "the chosen layout is marked otherwise";
    EXPECT_TRUE(markOf(layouts[0]) == blank) << "a layout not chosen is marked";
    menu->hide();
}

TEST_F(LibraryToolbarTest, AccountItemsFollowTheModeReadWhenTheMenuOpens) {
    showView();
    auto& toolbar = view->toolbar();
    // Looks the action up by name on each call, since a rebuild may replace the actions and leave
    // a kept pointer dangling.
    auto item = [&](const char* name) { return toolbar.accountMenu()->findChild<QAction*>(name); };
    // Called directly in place of opening the menu.
    toolbar.rebuildAccountMenu();
    EXPECT_TRUE(item("account-sign-out")->isEnabled());
    EXPECT_TRUE(item("account-delete")->isEnabled());
    // Changing the mode alone does nothing to the menu; the next rebuild reads it.
    mode = AuthenticationMode::disabled;
    toolbar.rebuildAccountMenu();
    EXPECT_FALSE(item("account-sign-out")->isEnabled());
    EXPECT_FALSE(item("account-delete")->isEnabled());
    // Signing out and deleting are disabled, not removed, so they are the two actions counted
    // here.
    EXPECT_EQ(toolbar.accountMenu()->actions().size(), 2);  // no store, so no address line
}

TEST_F(LibraryToolbarTest, AddAndReloadButtons) {
    showView();
    QTest::mouseClick(view->toolbar().addPDFButton(), Qt::LeftButton);
    EXPECT_TRUE(*view->model().showingImporter);
    // The flag is up right after the click and falls again once the file picker has been asked,
    // which must happen exactly once.
    ASSERT_TRUE(settleUntil([&] { return pickerCalls == 1 && !*view->model().showingImporter; }));
    // Drops requests logged while the view was loading; an earlier GET of the books would satisfy
    // the wait below without the button having done anything.
    backend().clearLog();
    QTest::mouseClick(view->toolbar().reloadButton(), Qt::LeftButton);
    // Waits for the load to end as well as for the request to arrive, so no reload is still under
    // way when the test finishes.
    ASSERT_TRUE(settleUntil([&] { return !backend().logFor("GET", "/books").empty() && !*store->isLoading; }));
}

TEST_F(LibraryToolbarTest, StatusLineIsOneElidedLine) {
    showView();
    EXPECT_FALSE(view->statusArea().isVisibleTo(view.get()));
    const std::string longLine(400, 'x');
    // Too wide for the window and with a line break inside, so both ways of growing past one line
    // are tried together.
    store->statusMessage = "取り込みました: " + longLine + "\n二行目";
    processQtEvents();
    auto* line = view->statusArea().statusLine();
    ASSERT_TRUE(line->isVisibleTo(view.get()));
    EXPECT_EQ(line->objectName(), "processing-status");
    // The label keeps the whole message, line break included, apart from the shortened text it
    // paints.
    EXPECT_EQ(line->fullText().toStdString(), *store->statusMessage);
    EXPECT_LT(line->text().size(), line->fullText().size());
    EXPECT_FALSE(line->text().contains('\n'));
    // The bound leaves room for margins but not for a tall block: with a line spacing of 16 px it
    // is 44 px.
    EXPECT_LE(line->height(), line->fontMetrics().lineSpacing() * 2 + 12);
}

TEST_F(LibraryToolbarTest, AStatusSetBeforeTheWindowOpensNoWindowOfItsOwn) {
    store->statusMessage = "読み込みました";
    store->importQueue = {item(S::queued)};
    // The view is built while the store already has something to report. In Qt a widget shown
    // before it has a parent becomes a window of its own, which the loop below would find.
    makeView();
    EXPECT_FALSE(view->statusArea().isWindow());
    // The view itself has not been shown yet, so no top-level widget may be visible.
    for (auto* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
    showView();
    EXPECT_TRUE(view->statusArea().isVisible());
    EXPECT_EQ(view->statusArea().statusLine()->fullText(), "読み込みました");
}

TEST_F(LibraryToolbarTest, StatusBarActivities) {
    showView();
    auto* bar = view->statusArea().statusBar();
    auto processing = item(S::processing, ProcessingQueueItemKind::importPDF, std::nullopt, "一.pdf");
    processing.progress = 0.4;
    processing.message = "ページを読み取り中";
    store->importQueue = {processing, item(S::queued), item(S::queued), item(S::queued)};
    ASSERT_TRUE(bar->progress()->isVisibleTo(bar));
    // The bar counts in thousandths: a progress of 0.4 gives 400.
    EXPECT_EQ(bar->progress()->value(), 400);
    EXPECT_EQ(bar->headline()->text(), "一.pdf");
    EXPECT_EQ(bar->detail()->text(), "ページを読み取り中");
    // The running job counts along with the three that wait.
    EXPECT_EQ(bar->remaining()->text(), "残り 4件");

    // A failed import that names a book still has data to delete, so it counts as remaining work
    // and the headline asks for a retry.
    store->importQueue = {item(S::failed, ProcessingQueueItemKind::importPDF, "b1")};
    EXPECT_FALSE(bar->progress()->isVisibleTo(bar));
    EXPECT_EQ(bar->headline()->text(), "中止データの削除を再試行してください");
    EXPECT_EQ(symbolOf(bar->symbol()), "exclamationmark.triangle.fill");
    EXPECT_EQ(bar->remaining()->text(), "残り 1件");

    // A waiting figure job takes the headline from the failed import, which stays in the queue:
    // one and one make the 2 remaining.
    figures->items = {figureItem("f1", FigureState::queued())};
    EXPECT_EQ(bar->headline()->text(), "図表の本");
    EXPECT_EQ(bar->detail()->text().toStdString(), (*figures->items)[0].statusText());
    EXPECT_EQ(bar->remaining()->text(), "残り 2件");

    figures->items = std::vector<FigureDescriptionQueue::Item>{};
    // With a waiting import and nothing running, the headline says the queue is paused, though
    // this test sets no pause itself.
    store->importQueue = {item(S::queued)};
    EXPECT_EQ(bar->headline()->text(), "取込キューは一時停止中");
}

TEST_F(LibraryToolbarTest, PanelRowsFollowTheQueue) {
    showView();
    store->isImportQueuePaused = true;  // nothing starts while the test looks
    auto* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The panel has two heights, 220 while empty and 420 once it has rows.
    EXPECT_EQ(panel->height(), 220);
    EXPECT_TRUE(panel->emptyView()->isVisibleTo(panel));
    // An empty queue leaves nothing to pause or resume.
    EXPECT_FALSE(panel->pauseResumeButton()->isEnabled());

    auto cleanup = item(S::failed, ProcessingQueueItemKind::importPDF, "b1");
    auto running = item(S::processing);
    running.progress = 0.5;
    auto done = item(S::completed);
    store->importQueue = {cleanup, running, done};
    processQtEvents();
    EXPECT_EQ(panel->height(), 420);
    // Finds a row by its job's id in upper case, as the panel names it. Asked again after each
    // change, because the panel may build its rows anew.
    auto row = [&](const ImportQueueItem& job) {
        return panel->findChild<QWidget*>("import-queue-item-" + QString::fromStdString(job.id).toUpper());
    };
    ASSERT_NE(row(cleanup), nullptr);
    EXPECT_NE(row(cleanup)->findChild<QPushButton*>("queue-item-retry"), nullptr);
    // The aborted book's data is still there, so this row offers a retry and cannot be taken off
    // the list.
    EXPECT_FALSE(row(cleanup)->findChild<QToolButton*>("queue-item-remove")->isEnabled());
    auto* stop = row(running)->findChild<QToolButton*>("queue-item-remove");
    EXPECT_EQ(stop->toolTip(), "処理を中止してキューから削除");
    EXPECT_EQ(panel->pauseResumeButton()->text(), "処理を再開");
    EXPECT_EQ(symbolOf(panel->pauseResumeButton()), "play.fill");
    EXPECT_TRUE(panel->clearButton()->isEnabled());

    // Clearing keeps the job awaiting cleanup and the running one.
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    processQtEvents();
    ASSERT_EQ(store->importQueue->size(), 2u);
    EXPECT_EQ(row(done), nullptr);
    // Neither job left is one that clearing removes, so the button has nothing more to do.
    EXPECT_FALSE(panel->clearButton()->isEnabled());

    // Stopping the running job turns its row to cancelling.
    QTest::mouseClick(row(running)->findChild<QToolButton*>("queue-item-remove"), Qt::LeftButton);
    processQtEvents();
    // Index 1, because the running job moved up to follow the cleanup job; its id is unchanged, so
    // the same lookup finds the row.
    ASSERT_EQ((*store->importQueue)[1].state, S::cancelling);
    auto* cancelling = row(running);
    EXPECT_EQ(symbolOf(cancelling->findChild<QLabel*>("queue-item-symbol")), "xmark.circle.fill");
    EXPECT_NE(cancelling->findChild<QProgressBar*>("queue-item-progress"), nullptr);
    // A job already being stopped cannot be stopped again.
    EXPECT_FALSE(cancelling->findChild<QToolButton*>("queue-item-remove")->isEnabled());
}

// A failed row's message stands on up to two whole lines at the panel's
// width, the row as high as they need; a longer one ends in "…". The
// header's subtitle wraps the same way rather than being cut off.
TEST_F(LibraryToolbarTest, FailedRowsShowTheirMessageOnWholeLines) {
    showView();
    store->isImportQueuePaused = true;
    auto* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // No book id, so nothing awaits deletion and the row shows the job's own message.
    auto failed = item(S::failed, ProcessingQueueItemKind::importPDF, std::nullopt, "corrupt.pdf");
    failed.message = "This PDF could not be opened. Please check the file.";
    auto longer = item(S::failed, ProcessingQueueItemKind::importPDF, std::nullopt, "encrypted.pdf");
    // 30 characters twelve times over, 360 in all, far more than two lines of the panel hold.
    longer.message = QString("This PDF could not be opened. ").repeated(12).toStdString();
    store->importQueue = {failed, longer};
    processQtEvents();
    const auto message = [&](const ImportQueueItem& job) {
        auto* row = panel->findChild<QWidget*>("import-queue-item-" + QString::fromStdString(job.id).toUpper());
        // Null when the row itself is missing, so the assertion below reports it instead of the
        // lookup crashing.
        return row ? row->findChild<WrappedLabel*>("queue-item-message") : nullptr;
    };
    for (const auto* job : {&failed, &longer}) {
        auto* label = message(*job);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), queueItemStatusText(*job));
        // Every line it shows gets its full height: nothing is cut at the top or bottom.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_LE(label->geometry().bottom(), label->parentWidget()->rect().bottom());
    }
    // lineCount is the number of lines the whole text needs at that width, which may exceed the
    // two on show.
    EXPECT_LE(message(failed)->lineCount(message(failed)->width()), 2);  // whole
    EXPECT_GT(message(longer)->lineCount(message(longer)->width()), 2);  // cut: the second line ends in "…"
    EXPECT_EQ(message(longer)->height(), message(longer)->heightForWidth(message(longer)->width()));
    EXPECT_GE(message(longer)->height(), message(failed)->height());

    // The English wording is read from these tables, so the directory is set before the language
    // is switched.
    setStringTableDirectory(dataDirectory() / "strings");
    setInterfaceLanguage(InterfaceLanguage::english);
    // A second panel over the same store and queue, built while English is in force so that it
    // takes its texts in English.
    ProcessingQueueView english(*store, *figures);
    english.show();
    processQtEvents();
    auto* subtitle = english.findChild<WrappedLabel*>("import-queue-subtitle");
    // The language is shared by the whole process, so it goes back before the assertion below,
    // which would leave the test at once on failure. The label already holds its English text.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    ASSERT_NE(subtitle, nullptr);
    EXPECT_TRUE(subtitle->text().startsWith("Imports, reprocessing")) << subtitle->text().toStdString();
    EXPECT_LE(subtitle->lineCount(subtitle->width()), 2) << "the subtitle fits on its two lines";
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
}

// The panel reads in the interface's language: its section headers, and the
// rows whose status the queue file kept in the language of the session that
// wrote it (an English session's "Done" in a Japanese one, and the other way
// round); the file's messages themselves stay as they were written.
TEST_F(LibraryToolbarTest, TheQueuePanelReadsInTheInterfaceLanguageWhateverTheRowsWereStoredIn) {
    setStringTableDirectory(dataDirectory() / "strings");
    showView();
    store->isImportQueuePaused = true;
    auto* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    struct Row {
        ImportQueueItemState state;
        std::string stored;
        std::string japanese;
        std::string english;
    } rows[] = {
        {S::completed, "Done", "完了", "Done"},
        {S::completed, "完了", "完了", "Done"},
        {S::queued, "Waiting", "待機中", "Waiting"},
        {S::failed, "This PDF could not be opened. Please check the file.", "このPDFを開けませんでした。ファイルを確認してください。",
         "This PDF could not be opened. Please check the file."},
        // Text the tables don't hold is shown as it is.
        {S::failed, "unexpected: 42", "unexpected: 42", "unexpected: 42"},
    };
    // The jobs are made once and used for both languages, so their ids, and the row names built
    // from them, stay the same.
    std::vector<ImportQueueItem> jobs;
    for (const auto& row : rows) {
        auto job = item(row.state);
        job.message = row.stored;
        jobs.push_back(job);
    }
    for (const auto language : {InterfaceLanguage::japanese, InterfaceLanguage::english}) {
        const bool english = language == InterfaceLanguage::english;
        SCOPED_TRACE(english ? "English" : "Japanese");
        setInterfaceLanguage(language);
        // Assigned again after the language has changed, so that the rows are filled under the new
        // one.
        store->importQueue = jobs;
        processQtEvents();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            auto* row = panel->findChild<QWidget*>("import-queue-item-" + QString::fromStdString(jobs[i].id).toUpper());
            ASSERT_NE(row, nullptr) << i;
            auto* message = row->findChild<WrappedLabel*>("queue-item-message");
            ASSERT_NE(message, nullptr) << i;
            EXPECT_EQ(message->text().toStdString(), english ? rows[i].english : rows[i].japanese) << rows[i].stored;
            // The translation happens on display; the job in the store keeps the message it was
            // stored with.
            EXPECT_EQ((*store->importQueue)[i].message, rows[i].stored);
        }
        auto* section = panel->findChild<QLabel*>("import-queue-section");
        ASSERT_NE(section, nullptr);
        // A Japanese header may hold no Latin letter and an English one nothing beyond ASCII,
        // which catches a header left in the other language without fixing its wording.
        if (!english) {
            EXPECT_FALSE(section->text().contains(QRegularExpression("[A-Za-z]"))) << section->text().toStdString();
        } else {
            EXPECT_FALSE(section->text().contains(QRegularExpression("[^\\x00-\\x7f]"))) << section->text().toStdString();
        }
    }
    setInterfaceLanguage(InterfaceLanguage::japanese);
}

// A job that ended with issues leads to their review while its book is in
// the library, where a failed job offers to try again.
TEST_F(LibraryToolbarTest, ARowNeedingReviewOpensTheReviewOfItsBook) {
    showView();
    store->isImportQueuePaused = true;
    Book book = shelfBook("b1");
    store->books = std::vector<Book>{book};
    auto panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The two jobs differ in one point: whether the book they name is on the store's shelf.
    auto review = item(S::needsReview, ProcessingQueueItemKind::importPDF, "b1");
    auto gone = item(S::needsReview, ProcessingQueueItemKind::importPDF, "not-in-the-library");
    store->importQueue = {review, gone};
    processQtEvents();
    auto row = [&](const ImportQueueItem& job) {
        return panel->findChild<QWidget*>("import-queue-item-" + QString::fromStdString(job.id).toUpper());
    };
    EXPECT_EQ(row(gone)->findChild<QPushButton*>("queue-item-review"), nullptr);
    EXPECT_EQ(row(review)->findChild<QPushButton*>("queue-item-retry"), nullptr);
    auto* button = row(review)->findChild<QPushButton*>("queue-item-review");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "処理結果を確認");
    QTest::mouseClick(button, Qt::LeftButton);
    processQtEvents();
    // The click hands the review a whole book, found in the store through the id the job carries.
    ASSERT_TRUE(store->processingReviewBook->has_value());
    EXPECT_EQ(store->processingReviewBook->value().id, "b1");
}

TEST_F(LibraryToolbarTest, CompletedJobsAndFailedFigureJobsClear) {
    showView();
    store->importQueue = {item(S::completed), item(S::completed)};
    auto* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // Finished jobs leave nothing to pause, yet they can be cleared.
    EXPECT_FALSE(panel->pauseResumeButton()->isEnabled());
    ASSERT_TRUE(panel->clearButton()->isEnabled());
    ASSERT_NE(panel->findChild<QWidget*>("import-queue-section"), nullptr);
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    processQtEvents();
    EXPECT_TRUE(store->importQueue->empty());
    // The section header goes with its last row, so the empty view is not left under a heading.
    EXPECT_EQ(panel->findChild<QWidget*>("import-queue-section"), nullptr);
    EXPECT_TRUE(panel->emptyView()->isVisibleTo(panel));

    figures->items = {figureItem("f1", FigureState::failed("図表を解析できませんでした"))};
    processQtEvents();
    auto* figureRow = panel->findChild<QWidget*>("figure-queue-item-f1");
    ASSERT_NE(figureRow, nullptr);
    // QAbstractButton is the base of push and tool buttons alike, so the row has no retry or
    // remove of either kind.
    EXPECT_TRUE(figureRow->findChildren<QAbstractButton*>().isEmpty());
    EXPECT_EQ(symbolOf(figureRow->findChild<QLabel*>("queue-item-symbol")), "xmark.octagon.fill");
    EXPECT_TRUE(panel->clearButton()->isEnabled());
    // The same button that cleared finished imports also takes failed figure jobs out of the
    // figure queue.
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    processQtEvents();
    EXPECT_TRUE(figures->items->empty());
}

} // namespace
} // namespace tomelet
