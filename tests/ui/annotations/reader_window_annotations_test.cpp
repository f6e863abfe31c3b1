// The annotation pieces mounted into a whole reader window (the reader view
// on a book stored on the development backend): the toolbar's bookmark and
// notebook buttons, the notebook in the inspector, the annotation layer over
// the reading area following the window's own page view.
#include "annotation_views_fixture.h"
#include "drawn_contrast.h"
#include "platform/core/notification_center.h"
#include "reader/reader_shortcut.h"
#include "test_support.h"
#include "ui/annotations/reader_note_editor.h"
#include "ui/annotations/reader_selection_menu.h"
#include "ui/annotations/reader_window_annotations.h"
#include "ui/qt/appearance.h"
#include "ui/reader/reader_display_settings_panel.h"
#include "ui/reader/reader_overlay_host.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_view.h"
#include "ui/reader/tomelet_commands.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace tomelet {
namespace {

class FixedAppearance : public AppearanceSource {
public:
    AppearanceValues read() override { return {}; }
};

class ReaderWindowAnnotationsTest : public testing::AnnotationViewsTest {
protected:
    void TearDown() override {
        if (view) view->close();
        testing::processQtEvents();
        view.reset();
        testing::processQtEvents();
        settle();
        AnnotationViewsTest::TearDown();
    }

    // A reader window on the text book with the annotation pieces mounted, shown and loaded.
    ReaderViewServices windowServices() {
        ReaderViewServices s;
        s.store = services();
        s.store.annotationEngine = &*engine;
        // A coordinator of the test's: the process-wide one and its media display stay untouched.
        s.store.speechCoordinator = speechCoordinator;
        s.settings = preferences->defaults();
        s.environment = Environment::empty();
        s.appearance = &appearance;
        s.notifications = &notifications;
        return s;
    }

    void openWindow() {
        view = std::make_unique<ReaderView>(textBook(), ReaderViewCallbacks{}, std::nullopt, windowServices());
        view->resize(1000, 760);
        mounted = ReaderWindowAnnotations::mount(*view);
        view->show();
        ASSERT_TRUE(testing::runUntil(actor, [&] {
            testing::processQtEvents();
            return view->currentContent()->objectName() != "native-reader-loading" &&
                   !view->store().isLoadingResources() && mounted->layer();
        }));
        settle();
        testing::processQtEvents();
        opened.push_back(view->sharedStore());
        settleSyncs();
    }

    Appearance appearance{std::make_shared<FixedAppearance>()};
    NotificationCenter notifications{&actor};
    std::shared_ptr<ReaderSpeechCoordinator> speechCoordinator =
        std::make_shared<ReaderSpeechCoordinator>(std::make_shared<ReaderSpeechNowPlaying>());
    std::unique_ptr<ReaderView> view;
    ReaderWindowAnnotations* mounted = nullptr;
};

TEST_F(ReaderWindowAnnotationsTest, ToolbarBookmarkAndNotebookWorkInTheWindow) {
    openWindow();
    auto& store = view->store();
    auto& model = store.userAnnotations();
    auto shown = [&](QWidget* widget) { return widget && widget->isVisibleTo(view.get()); };

    // Entry 1 comes right after reading mode, then search (entry 2), then back and forward (entry 3).
    const auto actions = view->toolbar()->actions();
    ASSERT_GE(actions.size(), 6);
    EXPECT_EQ(actions[0], view->readingModeAction());
    EXPECT_EQ(actions[1], mounted->bookmarkAction());
    EXPECT_EQ(actions[2], mounted->notebookAction());
    EXPECT_EQ(view->toolbar()->widgetForAction(actions[3])->objectName(), "reader-search-toggle");
    EXPECT_EQ(view->toolbar()->widgetForAction(actions[4])->objectName(), "reader-return-toolbar");
    auto* bookmarkButton = view->toolbar()->widgetForAction(mounted->bookmarkAction());
    ASSERT_NE(bookmarkButton, nullptr);
    EXPECT_EQ(bookmarkButton->objectName(), "reader-bookmark-toggle");
    EXPECT_EQ(view->toolbar()->widgetForAction(mounted->notebookAction())->objectName(), "reader-notebook-toggle");
    // The help quotes the window's own key for the command.
    const auto keys = QString::fromStdString(ReaderShortcut::withId("bookmark").displayKeys());
    EXPECT_EQ(mounted->bookmarkAction()->toolTip(), "このページにブックマークを付ける（" + keys + "）");

    // The layer lives over the window's reading area.
    ASSERT_NE(mounted->layer(), nullptr);
    EXPECT_EQ(mounted->layer()->parent(), view->readingArea());

    // The toolbar button marks the page shown; the badge appears over it.
    store.goToPage(2);
    run();
    static_cast<QToolButton*>(bookmarkButton)->click();
    run();
    ASSERT_EQ(model.snapshot().bookmarks.size(), 1u);
    EXPECT_TRUE(model.bookmark(2).has_value());
    EXPECT_EQ(mounted->bookmarkAction()->text(), "ブックマークを外す");
    auto* badge = view->findChild<QLabel*>("reader-page-bookmarked");
    EXPECT_TRUE(shown(badge));
    static_cast<QToolButton*>(bookmarkButton)->click();
    run();
    EXPECT_TRUE(model.snapshot().bookmarks.empty());
    EXPECT_EQ(mounted->bookmarkAction()->text(), "ブックマークを付ける");

    // The notebook opens in the inspector, made fresh each time; a second press closes it.
    auto notebook = [&] { return view->findChild<ReaderNotebookView*>("reader-notebook"); };
    EXPECT_EQ(notebook(), nullptr);
    mounted->notebookAction()->trigger();
    testing::processQtEvents();
    auto* first = notebook();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(view->inspectorHost()->isAncestorOf(first));
    EXPECT_TRUE(shown(first));
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::notebook);
    mounted->notebookAction()->trigger();
    testing::processQtEvents();
    EXPECT_EQ(notebook(), nullptr);
    EXPECT_FALSE(store.inspectorPanel.get().has_value());
    EXPECT_FALSE(view->inspectorHost()->isVisibleTo(view.get()));

    // Its own close button closes it; the display settings take its place when chosen.
    mounted->notebookAction()->trigger();
    testing::processQtEvents();
    ASSERT_NE(notebook(), nullptr);
    store.setShowingDisplaySettings(true);
    testing::processQtEvents();
    EXPECT_EQ(notebook(), nullptr);
    EXPECT_NE(view->findChild<ReaderDisplaySettingsPanel*>("reader-display-settings"), nullptr);
    mounted->notebookAction()->trigger();
    testing::processQtEvents();
    EXPECT_EQ(view->findChild<ReaderDisplaySettingsPanel*>("reader-display-settings"), nullptr);
    ASSERT_NE(notebook(), nullptr);
    auto* close = notebook()->findChild<QAbstractButton*>("reader-notebook-close");
    ASSERT_NE(close, nullptr);
    close->click();
    testing::processQtEvents();
    EXPECT_EQ(notebook(), nullptr);
    EXPECT_FALSE(store.inspectorPanel.get().has_value());
}

TEST_F(ReaderWindowAnnotationsTest, BookmarkCommandsWithinOneTurnLeaveOneBookmark) {
    // A held Ctrl+D or a quick double press sends several toggles before the
    // first has run: the page is marked once, and the next toggle unmarks it.
    openWindow();
    auto& model = view->store().userAnnotations();
    view->store().goToPage(3);
    run();
    for (int press = 0; press < 10; ++press) view->commandActions().toggleBookmark();
    run();
    ASSERT_EQ(model.snapshot().bookmarks.size(), 1u);
    EXPECT_TRUE(model.bookmark(3).has_value());
    view->commandActions().toggleBookmark();
    run();
    EXPECT_TRUE(model.snapshot().bookmarks.empty());

    // A view without the annotation pieces keeps the same rule itself.
    auto bare = std::make_unique<ReaderView>(textBook(), ReaderViewCallbacks{}, std::nullopt, windowServices());
    bare->store().goToPage(1);
    for (int press = 0; press < 10; ++press) bare->commandActions().toggleBookmark();
    run();
    EXPECT_EQ(bare->store().userAnnotations().snapshot().bookmarks.size(), 1u);
    bare.reset();
    testing::processQtEvents();

    // The menu bar's notebook command goes through the window's pair too.
    view->commandActions().toggleNotebook();
    EXPECT_EQ(view->store().inspectorPanel.get(), ReaderInspectorPanel::notebook);
    view->commandActions().toggleNotebook();
    EXPECT_FALSE(view->store().inspectorPanel.get().has_value());
}

TEST_F(ReaderWindowAnnotationsTest, CtrlDFromTheMenuBarMarksThePageOnceAndTheNotebookOpens) {
    openWindow();
    TomeletCommands commands({});
    QMainWindow window;
    ReaderView* reader = view.release();
    window.setCentralWidget(reader);
    commands.install(window);
    window.resize(1000, 800);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    testing::processQtEvents();
    auto& model = reader->store().userAnnotations();
    reader->store().goToPage(2);
    run();
    // A held key repeats within one turn: one bookmark.
    for (int press = 0; press < 5; ++press) QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    run();
    ASSERT_EQ(model.snapshot().bookmarks.size(), 1u);
    EXPECT_TRUE(model.bookmark(2).has_value());
    EXPECT_EQ(mounted->bookmarkAction()->text(), "ブックマークを外す");
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    run();
    EXPECT_TRUE(model.snapshot().bookmarks.empty());
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(reader->store().inspectorPanel.get(), ReaderInspectorPanel::notebook);
}

TEST_F(ReaderWindowAnnotationsTest, AWindowClosedBeforeItsPageViewExistsMountsNoLayer) {
    auto early = std::make_unique<ReaderView>(textBook(), ReaderViewCallbacks{}, std::nullopt, windowServices());
    std::weak_ptr<NativeReaderStore> store = early->sharedStore();
    QPointer<ReaderWindowAnnotations> pieces = ReaderWindowAnnotations::mount(*early);
    early->show();
    testing::processQtEvents();
    EXPECT_EQ(pieces->layer(), nullptr);
    // The buttons still work on the store before the book shows.
    pieces->notebookAction()->trigger();
    testing::processQtEvents();
    EXPECT_NE(early->findChild<QWidget*>("reader-notebook"), nullptr);
    early->close();
    early.reset();
    EXPECT_TRUE(pieces.isNull());
    // The open that was under way ends without a window to mount into.
    settle();
    testing::processQtEvents();
    settle();
    EXPECT_TRUE(store.expired());
}

TEST_F(ReaderWindowAnnotationsTest, TheNoteSheetTakesTheReaderThemeAndStaysReadable) {
    // Opened over the window from a selection, in each theme and after a
    // change of theme while it is open: the sheet's ground is the reader
    // window's, its texts stand out 4.5:1 and the note's field 3:1.
    auto check = [&](ReaderNoteEditor& editor, const std::string& when) {
        SCOPED_TRACE(when);
        const std::size_t near = ReaderNoteEditor::kLengthShownFrom;
        const std::size_t over = ReaderAnnotationsModel::kMaximumNoteCharacters + 5;
        for (std::size_t length : {near, over}) {
            SCOPED_TRACE(length == near ? "counting" : "too long");
            editor.bodyEditor()->setPlainText(QString(static_cast<qsizetype>(length), QChar(u'川')));
            testing::processQtEvents();
            ASSERT_TRUE(editor.lengthLabel()->isVisible());
            const QImage shot = editor.grab().toImage();
            const QColor ground(shot.pixel(3, 3));
            EXPECT_EQ(ground, view->palette().color(QPalette::Window)) << "the sheet's ground";
            auto at = [&](const QWidget* w, QRect r) { return QRect(w->mapTo(&editor, r.topLeft()), r.size()); };
            for (auto* label : editor.findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty()) continue;
                EXPECT_GE(testing::drawnContrast(shot, at(label, label->rect())), 4.5) << label->objectName().toStdString();
            }
            for (auto* box : editor.findChildren<QGroupBox*>()) {
                const QRect title(0, 0, box->width(), box->fontMetrics().height());
                EXPECT_GE(testing::drawnContrast(shot, at(box, title)), 4.5) << box->title().toStdString();
            }
            for (auto* button : editor.findChildren<QPushButton*>()) {
                // "保存" is off past the limit, dimmed on purpose.
                if (!button->isEnabled()) continue;
                EXPECT_GE(testing::drawnContrast(shot, at(button, button->rect())), 4.5) << button->text().toStdString();
            }
            // Each edge of the field: a band across it holds a line 3:1 from the sheet.
            const QWidget* field = editor.bodyEditor();
            const QRect r(field->mapTo(&editor, QPoint(0, 0)), field->size());
            const int c = 8;  // away from the corners
            const QRect edges[] = {{r.left() + c, r.top() - 2, r.width() - 2 * c, 4},
                                   {r.left() + c, r.bottom() - 1, r.width() - 2 * c, 4},
                                   {r.left() - 2, r.top() + c, 4, r.height() - 2 * c},
                                   {r.right() - 1, r.top() + c, 4, r.height() - 2 * c}};
            for (const QRect& edge : edges) EXPECT_GE(testing::contrastAgainst(shot, edge, ground), 3.0) << "field edge";
        }
    };
    for (const char* theme : {"system", "light", "sepia", "dark"}) {
        SCOPED_TRACE(theme);
        preferences->defaults()->set(ReaderView::kThemeKey, theme);
        openWindow();
        auto* pageView = view->pdfView();
        ASSERT_TRUE(testing::runUntil(actor, [&] {
            testing::processQtEvents();
            return pageView->document() && !pageView->document()->textLines(0).empty();
        }));
        const auto line = pageView->document()->textLines(0).at(0);
        auto point = [&](std::size_t k) {
            const PdfRect& box = line.at(k).box;
            const PdfPoint p = pageView->convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, 0);
            return QPointF(p.x, p.y);
        };
        quint64 clock = 1000;
        for (auto [type, k] : {std::pair{QEvent::MouseButtonPress, std::size_t{0}},
                               std::pair{QEvent::MouseMove, line.size() - 1},
                               std::pair{QEvent::MouseButtonRelease, line.size() - 1}}) {
            QMouseEvent event(type, point(k), pageView->viewport()->mapToGlobal(point(k)),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
            event.setTimestamp(clock += type == QEvent::MouseButtonPress ? 1000 : 10);
            QApplication::sendEvent(pageView->viewport(), &event);
        }
        run();
        auto* menu = mounted->layer()->selectionMenu();
        ASSERT_NE(menu, nullptr);
        auto* addNote = menu->findChild<QAbstractButton*>("reader-selection-note");
        ASSERT_NE(addNote, nullptr);
        addNote->click();
        testing::processQtEvents();
        QPointer<ReaderNoteEditor> editor = mounted->layer()->noteEditor();
        ASSERT_TRUE(editor && editor->isVisible());
        ASSERT_NE(editor->quoteLabel(), nullptr);
        check(*editor, theme);
        testing::saveScreenshot(*editor, std::string("reader-note-sheet-") + theme);

        const char* next = std::string(theme) == "dark" ? "light" : "dark";
        preferences->defaults()->set(ReaderView::kThemeKey, next);
        run();
        testing::processQtEvents();
        ASSERT_TRUE(editor);
        check(*editor, std::string(theme) + " then " + next);
        testing::saveScreenshot(*editor, std::string("reader-note-sheet-") + theme + "-then-" + next);

        editor->reject();
        testing::processQtEvents();
        view->close();
        testing::processQtEvents();
        view.reset();
        testing::processQtEvents();
        settle();
    }
    preferences->defaults()->remove(ReaderView::kThemeKey);
}

TEST_F(ReaderWindowAnnotationsTest, SelectingTextInTheWindowShowsTheMenuOverTheReadingArea) {
    openWindow();
    auto* pageView = view->pdfView();
    ASSERT_NE(pageView, nullptr);
    ASSERT_TRUE(testing::runUntil(actor, [&] {
        testing::processQtEvents();
        return pageView->document() && !pageView->document()->textLines(0).empty();
    }));
    // A drag over the first line of the page shown, as the reader makes it.
    quint64 clock = 1000;
    const auto lines = pageView->document()->textLines(0);
    auto at = [&](std::size_t k) {
        const PdfRect& box = lines.at(0).at(k).box;
        const PdfPoint p = pageView->convertPointFromPage({box.x + box.width / 2, box.y + box.height / 2}, 0);
        return QPointF(p.x, p.y);
    };
    auto send = [&](QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
        clock += type == QEvent::MouseButtonPress ? 1000 : 10;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, pageView->viewport()->mapToGlobal(position), button, buttons, {});
        event.setTimestamp(clock);
        QApplication::sendEvent(pageView->viewport(), &event);
    };
    const auto last = lines.at(0).size() - 1;
    send(QEvent::MouseButtonPress, at(0), Qt::LeftButton);
    send(QEvent::MouseMove, at(last / 2), Qt::LeftButton);
    send(QEvent::MouseMove, at(last), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at(last), Qt::NoButton);
    run();

    auto& model = view->store().userAnnotations();
    ASSERT_TRUE(model.selection().has_value());
    auto* menu = mounted->layer()->selectionMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "reader-selection-menu");
    EXPECT_EQ(menu->parentWidget(), view->readingArea());
    EXPECT_TRUE(menu->isVisibleTo(view.get()));
    EXPECT_TRUE(view->readingArea()->rect().contains(menu->geometry()));

    // A page turn through the window clears the selection and its menu.
    view->turnPage(+1);
    run();
    EXPECT_FALSE(model.selection().has_value());
    EXPECT_FALSE(mounted->layer()->selectionMenu() && mounted->layer()->selectionMenu()->isVisible());
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// PNGs of the assembled window for review (written only when
// TOMELET_SCREENSHOT_DIR is set): the display settings beside a bookmarked
// page with the ruler on, and the notebook open.
TEST_F(ReaderWindowAnnotationsTest, Screenshot) {
    openWindow();
    auto& store = view->store();
    mounted->commands().toggleBookmark();
    store.toggleRuler();
    store.setShowingDisplaySettings(true);
    run();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        testing::processQtEvents();
        actor.runUntilIdle();
        return view->pdfView()->visiblePagesReady();
    }, 20000));
    QTest::qWait(200);
    testing::saveScreenshot(*view, "reader-window-display-settings");
    mounted->commands().toggleNotebook();
    run();
    QTest::qWait(200);
    testing::saveScreenshot(*view, "reader-window-notebook");
}

} // namespace
} // namespace tomelet
