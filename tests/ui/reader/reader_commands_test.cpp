// Going back and the window's commands, on reader windows over books stored
// on the development backend: the return banner, the slider preview and the
// other device's offer over the page, the toolbar's back and forward, the
// menu bar's reader and display commands following the window in front, and
// the page's context-menu model.
#include "reader_view_fixture.h"
#include "test_support.h"
#include "ui/reader/active_reader_tracker.h"
#include "ui/reader/reader_display_commands.h"
#include "ui/reader/reader_overlay_host.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_position_overlay.h"
#include "ui/reader/reader_view.h"
#include "ui/reader/tomelet_commands.h"

#include "annotations/annotation_cache_store.h"
#include "platform/core/localization.h"
#include "reader/reader_relative_time.h"
#include "reader/reader_return_label.h"
#include "reader/reader_shortcut.h"
#include "reader/reading_position_source.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <map>

namespace tomelet {
namespace {

using namespace std::chrono_literals;
using State = ReaderSpeechController::State;

// Checks how a reader window records jumps and lets the user undo them, and how the application's
// commands find the reader to act on. Most tests build a ReaderView over a stored book, change its
// store through the fixture's jump() and drag(), and read the result from the position overlay,
// the toolbar or the command actions. Where menus matter, readerWindow() moves the view into a
// QMainWindow with the commands installed, and activate() decides which window they follow.
// Widgets are usually read after processQtEvents(), and work queued on the main actor after
// settle() or runUntilIdle(). Two plain tests cover the label texts and relative times.
TEST(ReaderReturnLabel, NamesThePlaceEachKindOfJumpLeft) {
    const std::pair<ReaderJumpReason, const char*> cases[] = {
        {ReaderJumpReason::contents, "目次で移動する前"},
        {ReaderJumpReason::search, "検索で移動する前"},
        {ReaderJumpReason::figure, "図表から移動する前"},
        {ReaderJumpReason::deepLink, "リンクで開く前"},
        {ReaderJumpReason::slider, "スライダーで移動する前"},
        {ReaderJumpReason::otherDevice, "別の端末の位置へ移る前"},
        {ReaderJumpReason::goToPage, "ページ番号で移動する前"},
        {ReaderJumpReason::notebook, "ノートブックから移動する前"},
        {ReaderJumpReason::pageGrid, "ページの一覧で移動する前"},
    };
    // The raw value names the failing row.
    for (const auto& [reason, text] : cases) EXPECT_EQ(returnLabel(reason), text) << rawValue(reason);
}

TEST(ReaderRelativeTime, NamedPhrasesInTheInterfaceLanguage) {
    // The interface language is shared by the whole process, and the other tests compare Japanese
    // texts, so it is put back at the end. The checks between are EXPECT, not ASSERT, so a failure
    // still reaches that last line.
    const auto before = currentInterfaceLanguage();
    setInterfaceLanguage(InterfaceLanguage::japanese);
    // A fixed moment 100 days after the epoch, so the results do not depend on the clock.
    const SystemTime now = SystemTime{} + 100 * 24h;
    EXPECT_EQ(relativeTimeText(now - 26h, now), "昨日");
    // The 10 extra seconds are dropped: 5 min 10 s reads as 5 minutes.
    EXPECT_EQ(relativeTimeText(now - 5min - 10s, now), "5 分前");
    setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(relativeTimeText(now - 26h, now), "yesterday");
    EXPECT_EQ(relativeTimeText(now - 3h, now), "3 hours ago");
    setInterfaceLanguage(before);
}

// Adds main windows and the shared commands to the view fixture. A view starts out owned by the
// base's `views` and changes owner once readerWindow() is called for it.
class ReaderCommandsTest : public testing::ReaderViewFixture {
protected:
    void TearDown() override {
        // The windows own their views by now, so they are destroyed before the base takes down
        // what the views were built on.
        windows.clear();
        ReaderViewFixture::TearDown();
    }

    ReaderView& makeView(const Book& book, std::optional<std::int64_t> page = std::nullopt,
                         std::shared_ptr<RemoteReadingPositionSource> remote = nullptr) {
        std::optional<ReaderWindowRequest> request;
        // Without a page no request is made, and the reader chooses its own starting place.
        if (page) request = ReaderWindowRequest::make(*page, std::nullopt, SearchScope::all);
        return ReaderViewFixture::makeView(book, std::move(request), viewServices(Environment::empty(), std::move(remote)));
    }

    // A reader window like the app's: a main window holding the view, with the menus.
    QMainWindow& readerWindow(ReaderView& view) {
        auto window = std::make_unique<QMainWindow>();
        // The window owns the view from now on.
        for (auto& held : views)
            if (held.get() == &view) (void)held.release();
        window->setCentralWidget(&view);
        window->resize(900, 760);
        commands.install(*window);
        windows.push_back(std::move(window));
        // The reference stays valid when the vector grows, since only the owning pointers move.
        return *windows.back();
    }

    void load(ReaderView& view) { waitForLoad(view); }

    static ReaderPositionOverlay& overlay(ReaderView& view) {
        // The overlay is looked up in the bottom slot of the reading area, where the view places
        // it.
        auto* found = dynamic_cast<ReaderPositionOverlay*>(view.readingArea()->widget(ReaderOverlayHost::Slot::bottom));
        EXPECT_NE(found, nullptr);
        return *found;
    }

    // A jump as the contents, the figures or the notebook record it.
    static void jump(NativeReaderStore& store, std::int64_t target, ReaderJumpReason reason) {
        auto position = store.readingPosition.get();
        // Must come before goToPage(), because currentLocation() is the place being left. A jump
        // from page 5 to 20 stores page 5 in the back history together with the reason. The
        // history is changed in a copy and assigned once, so observers see one change.
        position.returnHistory.recordJump(store.currentLocation(), target, reason);
        store.readingPosition = std::move(position);
        store.goToPage(target);
    }

    // The page slider dragged to `page`, as the page bar's slider does it.
    static void drag(NativeReaderStore& store, std::int64_t page) {
        // Marks the drag as running before the page is sent. The store then only previews that
        // page; the current page stays until endPageSliderScrub().
        store.positionSession().isScrubbingPageSlider = true;
        store.scrubPageSlider(page);
    }

    // isVisibleTo() also takes hidden parents between the widget and `in` into account, so a
    // button inside a hidden banner counts as not shown. A null widget counts as not shown as
    // well.
    static bool shown(QWidget* widget, QWidget* in) { return widget && widget->isVisibleTo(in); }

    std::vector<std::string> openedWindows;
    // The callback receives the id of a window a command wants opened; the tests only collect
    // these ids.
    TomeletCommands commands{[this](const std::string& id) { openedWindows.push_back(id); }};
    // Cleared before the views they hold (which they own once set).
    std::vector<std::unique_ptr<QMainWindow>> windows;
};

TEST_F(ReaderCommandsTest, TheReturnBannerGoesBackAndForwardAndIsDismissed) {
    auto& view = makeView(bookWithPages(30), 5);
    view.show();
    load(view);
    auto& store = view.store();
    auto& o = overlay(view);
    ASSERT_NE(o.toolbar(), nullptr);
    auto* back = o.toolbar()->back();
    auto* forward = o.toolbar()->forward();
    const auto backKeys = QString::fromStdString(ReaderShortcut::withId("back").displayKeys());
    const auto forwardKeys = QString::fromStdString(ReaderShortcut::withId("forward").displayKeys());
    EXPECT_FALSE(shown(o.banner(), &view));
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    // With no history the tooltip is the bare command with its keys; once there is a place to go,
    // it names the page instead.
    EXPECT_EQ(back->toolTip(), "戻る（" + backKeys + "）");
    EXPECT_EQ(forward->toolTip(), "進む（" + forwardKeys + "）");

    // One contents jump: back to the page left, no forward, no divider.
    jump(store, 20, ReaderJumpReason::contents);
    testing::processQtEvents();
    ASSERT_TRUE(shown(o.banner(), &view));
    EXPECT_TRUE(shown(o.returnButton(), &view));
    EXPECT_EQ(o.returnTitle()->text(), "5ページへ戻る");
    EXPECT_EQ(o.returnReason()->text(), "目次で移動する前");
    EXPECT_EQ(o.returnButton()->accessibleName(), "5ページへ戻る、目次で移動する前");
    EXPECT_FALSE(shown(o.forwardButton(), &view));
    EXPECT_FALSE(shown(o.divider(), &view));
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_EQ(back->toolTip(), "5ページへ戻る（" + backKeys + "）");

    // Pressed: only the forward button, to the page the jump led to.
    QTest::mouseClick(o.returnButton(), Qt::LeftButton);
    testing::processQtEvents();
    EXPECT_EQ(store.currentPage.get(), 5);
    EXPECT_FALSE(shown(o.returnButton(), &view));
    EXPECT_FALSE(shown(o.divider(), &view));
    ASSERT_TRUE(shown(o.forwardButton(), &view));
    EXPECT_EQ(o.forwardButton()->accessibleName(), "20ページへ進む");
    EXPECT_EQ(forward->toolTip(), "20ページへ進む（" + forwardKeys + "）");
    EXPECT_FALSE(back->isEnabled());

    // Both sides: the divider stands between them.
    jump(store, 9, ReaderJumpReason::search);
    jump(store, 12, ReaderJumpReason::figure);
    store.goBack();
    testing::processQtEvents();
    EXPECT_TRUE(shown(o.returnButton(), &view));
    EXPECT_TRUE(shown(o.forwardButton(), &view));
    EXPECT_TRUE(shown(o.divider(), &view));
    EXPECT_EQ(o.divider()->height(), 26);

    // Dismissed: both sides emptied at once, the toolbar buttons disabled.
    const auto before = store.readingPosition.get();
    int changes = 0;
    // Counts the notices sent by the position. Exactly one means that both sides are emptied in a
    // single assignment, and nobody sees a half-emptied history.
    auto counting = store.readingPosition.changed.connect([&] { ++changes; });
    QTest::mouseClick(o.dismissButton(), Qt::LeftButton);
    testing::processQtEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(store.readingPosition->returnHistory.back.empty());
    EXPECT_TRUE(store.readingPosition->returnHistory.forward.empty());
    // Dismissing forgets the ways back and forward but does not move the reader.
    EXPECT_EQ(store.readingPosition->current, before.current);
    EXPECT_FALSE(shown(o.banner(), &view));
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());

    // With the chrome hidden nothing shows; the history is kept.
    jump(store, 25, ReaderJumpReason::goToPage);
    store.chromeHidden = true;
    testing::processQtEvents();
    EXPECT_FALSE(shown(&o, &view));
    store.chromeHidden = false;
    testing::processQtEvents();
    EXPECT_TRUE(shown(o.banner(), &view));

    // The toolbar's buttons step through the same history.
    const auto left = store.readingPosition->returnHistory.back.back().location.pageNumber;
    back->click();
    EXPECT_EQ(store.currentPage.get(), left);
    EXPECT_TRUE(forward->isEnabled());
    forward->click();
    EXPECT_EQ(store.currentPage.get(), 25);
}

TEST_F(ReaderCommandsTest, TheHistoryMenuListsTheNewestFirstAndTheOldestLeavesThreeForward) {
    auto& view = makeView(bookWithPages(30), 1);
    view.show();
    load(view);
    auto& store = view.store();
    jump(store, 5, ReaderJumpReason::contents);
    jump(store, 10, ReaderJumpReason::goToPage);
    jump(store, 15, ReaderJumpReason::slider);
    auto& o = overlay(view);
    // The same list is offered in two places. The overlay's menu can be read at once, while the
    // toolbar button's menu gets the signal it would receive just before opening, without a popup
    // appearing.
    for (QMenu* menu : {o.historyMenu(), o.toolbar()->back()->menu()}) {
        if (menu != o.historyMenu()) Q_EMIT menu->aboutToShow();
        QStringList titles;
        for (auto* item : menu->actions()) titles << item->text();
        // Each entry pairs the page left with the reason of the jump that left it. The last jump
        // went from 10 to 15 by the slider, so 10 comes first with the slider's text.
        EXPECT_EQ(titles, (QStringList{"10ページ（スライダーで移動する前）", "5ページ（ページ番号で移動する前）",
                                       "1ページ（目次で移動する前）"}));
    }
    // The last entry is the oldest, page 1. Going there steps over the others, so 5, 10 and 15 all
    // end up on the forward side.
    o.historyMenu()->actions().back()->trigger();
    EXPECT_EQ(store.currentPage.get(), 1);
    EXPECT_TRUE(store.readingPosition->returnHistory.back.empty());
    EXPECT_EQ(store.readingPosition->returnHistory.forward.size(), 3u);
}

TEST_F(ReaderCommandsTest, TheSliderPreviewReplacesTheBannerAndLetsClicksThrough) {
    auto& view = makeView(bookWithPages(30), 10);
    view.show();
    load(view);
    auto& store = view.store();
    auto& o = overlay(view);
    drag(store, 22);
    testing::processQtEvents();
    EXPECT_TRUE(shown(o.preview(), &view));
    EXPECT_FALSE(shown(o.banner(), &view));
    EXPECT_FALSE(shown(o.offer(), &view));
    EXPECT_EQ(o.previewTitle()->text(), "22ページをプレビュー中");
    // The detail still names page 10 as the current one, since dragging has moved nothing yet.
    EXPECT_EQ(o.previewDetail()->text(), "離すとこのページへ移動 · 今は10ページ");
    EXPECT_EQ(o.preview()->accessibleName(), "22ページをプレビュー中、離すとこのページへ移動 · 今は10ページ");
    EXPECT_EQ(o.preview()->objectName(), "reader-page-preview");
    // A click on the capsule reaches the page view below it.
    const QPoint centre = o.preview()->mapTo(view.readingArea(), o.preview()->rect().center());
    // childAt() passes over widgets that are transparent to the mouse, so it finds what a real
    // click would hit. The check below rules out the overlay itself too, because an overlay that
    // took clicks would block the page just as the capsule would.
    QWidget* hit = view.readingArea()->childAt(centre);
    ASSERT_NE(hit, nullptr);
    EXPECT_FALSE(o.isAncestorOf(hit) || hit == &o) << hit->objectName().toStdString();

    // Releasing the slider turns the preview into a real jump: the reader moves to 22, and page 10
    // enters the history with the slider as its reason.
    store.endPageSliderScrub();
    testing::processQtEvents();
    EXPECT_FALSE(shown(o.preview(), &view));
    ASSERT_TRUE(shown(o.banner(), &view));
    EXPECT_EQ(o.returnTitle()->text(), "10ページへ戻る");
    EXPECT_EQ(o.returnReason()->text(), "スライダーで移動する前");
}

// Two devices of one account: this one reads in the window, the other
// publishes its position through an engine of its own.
TEST_F(ReaderCommandsTest, AnotherDevicesPositionIsOfferedMovedToOrDeclined) {
    // Each engine keeps its own cache folder, so the other device's position can reach this one
    // only through the API.
    AnnotationSyncEngine local(api, AnnotationCacheStore(folder() / "this-device"));
    AnnotationSyncEngine other(api, AnnotationCacheStore(folder() / "other-device"));
    auto here = std::make_shared<SyncedReadingPositionSource>(local, "this-device-id");
    const auto book = bookWithPages(80);
    PutReadingPositionBody body;
    body.deviceId = "nameless-device";
    // An empty name makes the offer speak of another device in general terms.
    body.deviceName = "";
    body.pageNumber = 44;
    other.recordReadingPosition(book.id, body, AnnotationTimestamp(std::chrono::system_clock::now() - 26h));
    // The position has to be published before the view opens, so that the reader finds it when it
    // asks.
    other.sync(book.id, body.deviceId);

    auto& view = makeView(book, 2, here);
    view.show();
    load(view);
    auto& store = view.store();
    // The offer arrives through work on the actor, so the actor is run until it is there.
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store.readingPosition->remoteOffer.has_value(); }));
    testing::processQtEvents();
    auto& o = overlay(view);
    ASSERT_TRUE(shown(o.offer(), &view));
    EXPECT_EQ(o.offerTitle()->text(), "ほかの端末で44ページを読みました");
    EXPECT_FALSE(o.offerTime()->text().isEmpty());
    EXPECT_EQ(o.moveButton()->accessibleName(), "44ページへ移動");
    EXPECT_EQ(o.offerDismissButton()->objectName(), "reader-remote-position-dismiss");
    // A very long device name wraps to two lines at most, cut with an ellipsis.
    auto offered = store.readingPosition.get();
    // Three unbroken words of 60 letters, far more than two lines of the capsule can hold, so the
    // text has to be cut.
    offered.remoteOffer->deviceName = std::string(60, 'W') + " " + std::string(60, 'W') + " " + std::string(60, 'W');
    store.readingPosition = offered;
    testing::processQtEvents();
    EXPECT_TRUE(o.offerTitle()->text().endsWith(QStringLiteral("…")));
    // Two line heights, with 2 pixels of tolerance.
    EXPECT_LE(o.offerTitle()->sizeHint().height(), 2 * o.offerTitle()->fontMetrics().lineSpacing() + 2);
    // The accessible name keeps its end with the page number, although the visible title is cut
    // before it.
    EXPECT_TRUE(o.offerTitle()->accessibleName().endsWith(QStringLiteral("44ページを読みました")));

    // While the slider previews a page the offer steps aside.
    drag(store, 30);
    testing::processQtEvents();
    EXPECT_FALSE(shown(o.offer(), &view));
    EXPECT_TRUE(shown(o.preview(), &view));
    // Accepted meanwhile (the capsule is back only after the drag; the store
    // call is what the button makes): the preview ends first.
    store.acceptRemoteReadingPosition();
    testing::processQtEvents();
    EXPECT_FALSE(store.readingPosition->preview.has_value());
    EXPECT_EQ(store.currentPage.get(), 44);
    EXPECT_FALSE(shown(o.offer(), &view));
    EXPECT_EQ(o.returnTitle()->text(), "2ページへ戻る");
    EXPECT_EQ(o.returnReason()->text(), "別の端末の位置へ移る前");
}

TEST_F(ReaderCommandsTest, WithOnlyTheLibraryInFrontOnlyFullScreenAndTheShortcutListAreEnabled) {
    QMainWindow library;
    library.resize(700, 500);
    commands.install(library);
    activate(library);
    EXPECT_EQ(commands.tracker().reader(), nullptr);
    for (const auto& shortcut : ReaderShortcut::all()) {
        // These three are not looked up here; they are checked through displayCommands() below.
        if (shortcut.id == "display-settings" || shortcut.id == "page-grid" || shortcut.id == "reading-mode") continue;
        const bool always = shortcut.id == "full-screen" || shortcut.id == "shortcut-list";
        // With no reader, an item is enabled exactly when it is one of the two that need none.
        EXPECT_EQ(commands.action(shortcut.id)->isEnabled(), always) << shortcut.id;
    }
    EXPECT_EQ(commands.action("toggle-speech")->text(), "読み上げる");
    EXPECT_FALSE(commands.action("toggle-ruler")->isChecked());
    // The display commands: both submenus and the three items.
    auto& display = commands.displayCommands();
    ASSERT_EQ(display.submenus().size(), 2u);
    for (auto* menu : display.submenus()) EXPECT_FALSE(menu->isEnabled());
    for (auto* action : {display.readingModeAction(), display.displaySettingsAction(), display.pageGridAction()})
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
    // Four menus of our own in the window's bar.
    QStringList titles;
    for (auto* action : library.menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"編集", "表示", "読書", "ヘルプ"}));

    commands.action("shortcut-list")->trigger();
    // The list is not opened by the command itself; its id goes to the callback given to
    // `commands`.
    EXPECT_EQ(openedWindows, std::vector<std::string>{"keyboard-shortcuts"});
    // The same key enters and leaves full screen, and it acts on the library window, where no
    // reader exists.
    QTest::keyClick(&library, Qt::Key_F11);
    testing::processQtEvents();
    EXPECT_TRUE(library.windowState() & Qt::WindowFullScreen);
    QTest::keyClick(&library, Qt::Key_F11);
    testing::processQtEvents();
    EXPECT_FALSE(library.windowState() & Qt::WindowFullScreen);
}

TEST_F(ReaderCommandsTest, ReaderItemsFollowTheFrontReadersState) {
    auto& view = makeView(storedBook("reader/five-pages.pdf"));
    auto& window = readerWindow(view);
    activate(window);
    load(view);
    auto& store = view.store();
    // Everything below depends on the commands following this view, so the test stops here if they
    // do not.
    ASSERT_EQ(commands.tracker().reader(), &view);
    auto enabled = [&](const char* id) { return commands.action(id)->isEnabled(); };

    // Fresh: no history, no sections, speech idle, the ruler off.
    for (const char* id : {"back", "forward", "contents", "stop-speech", "next-sentence", "previous-sentence",
                           "ruler-next-line", "ruler-previous-line"})
        EXPECT_FALSE(enabled(id)) << id;
    for (const char* id : {"search", "bookmark", "notebook", "next-page", "previous-page", "first-page", "last-page",
                           "go-to-page", "zoom-in", "toggle-speech", "toggle-ruler"})
        EXPECT_TRUE(enabled(id)) << id;
    // An absent function, rather than one that does nothing, is how the view says that contents
    // are unavailable.
    EXPECT_FALSE(view.commandActions().showContents.has_value());
    // A structure without sections lists nothing; one section makes the contents available.
    BookStructureDocument structure;
    // The store receives a copy, so `structure` can be extended and assigned again below; each
    // assignment lets the commands update their state.
    store.doclingStructure = structure;
    EXPECT_FALSE(enabled("contents"));
    EXPECT_TRUE(enabled("notebook"));
    BookSection chapter;
    chapter.id = "s1";
    chapter.title = "第1章";
    chapter.endPage = 3;
    structure.sections.push_back(chapter);
    store.doclingStructure = structure;
    ASSERT_TRUE(enabled("contents"));
    commands.action("contents")->trigger();
    EXPECT_TRUE(view.isShowingSheet(ReaderView::Sheet::contents));
    // The contents sheet is open, and paging is off while it covers the page.
    EXPECT_FALSE(enabled("next-page"));
    view.setShowingSheet(ReaderView::Sheet::contents, false);
    commands.action("go-to-page")->trigger();
    EXPECT_TRUE(view.isShowingSheet(ReaderView::Sheet::goToPage));
    view.setShowingSheet(ReaderView::Sheet::goToPage, false);

    // A sheet open: no page turns, but first and last page stay.
    view.setShowingSheet(ReaderView::Sheet::goToPage, true);
    EXPECT_FALSE(enabled("next-page"));
    EXPECT_FALSE(enabled("previous-page"));
    EXPECT_TRUE(enabled("first-page"));
    EXPECT_TRUE(enabled("last-page"));
    view.setShowingSheet(ReaderView::Sheet::goToPage, false);
    EXPECT_TRUE(enabled("next-page"));

    // History: the menu's back goes back.
    jump(store, 4, ReaderJumpReason::contents);
    EXPECT_TRUE(enabled("back"));
    EXPECT_FALSE(enabled("forward"));
    // Goes through the window's shortcut, Ctrl+[, rather than the action itself, so the key
    // binding is covered as well. The jump led from 1 to 4, so the reader returns to 1.
    QTest::keyClick(&window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(store.currentPage.get(), 1);
    EXPECT_TRUE(enabled("forward"));

    // The ruler: the check follows the reader; its line items only while speech is idle.
    commands.action("toggle-ruler")->trigger();
    // Lets queued work finish before the ruler's state and the check mark are compared.
    settle();
    EXPECT_TRUE(store.ruler->isEnabled);
    EXPECT_TRUE(commands.action("toggle-ruler")->isChecked());
    EXPECT_TRUE(enabled("ruler-next-line"));
    commands.action("toggle-speech")->trigger();
    settle();
    ASSERT_EQ(store.speech().state.get(), State::playing);
    EXPECT_EQ(commands.action("toggle-speech")->text(), "読み上げを一時停止");
    for (const char* id : {"stop-speech", "next-sentence", "previous-sentence"}) EXPECT_TRUE(enabled(id)) << id;
    // The ruler is still on, but speech is now playing, so moving it by hand is unavailable.
    // Pausing does not bring the items back either; only stopping does, as the checks below show.
    EXPECT_FALSE(enabled("ruler-next-line"));
    commands.action("toggle-speech")->trigger();
    settle();
    ASSERT_EQ(store.speech().state.get(), State::paused);
    EXPECT_EQ(commands.action("toggle-speech")->text(), "読み上げる");
    EXPECT_FALSE(enabled("ruler-previous-line"));
    commands.action("stop-speech")->trigger();
    settle();
    EXPECT_EQ(store.speech().state.get(), State::idle);
    EXPECT_TRUE(enabled("ruler-previous-line"));
    commands.action("toggle-ruler")->trigger();
    settle();
    EXPECT_FALSE(commands.action("toggle-ruler")->isChecked());

    // Zoom from the menu: the fit is the fit mode, zooming in a request.
    const auto revision = store.zoomRevision.get();
    store.customZoomScale = 1.7;
    commands.action("fit-page")->trigger();
    EXPECT_EQ(store.fitMode.get(), ReaderFitMode::fitPage);
    EXPECT_FALSE(store.customZoomScale.get().has_value());
    EXPECT_EQ(store.zoomRevision.get(), revision);
    commands.action("zoom-in")->trigger();
    EXPECT_EQ(store.zoomRevision.get(), revision + 1);
    EXPECT_EQ(store.zoomAction.get(), ReaderZoomAction::zoomIn);
    // The page's context menu sends every zoom, its fit included, to the page view.
    view.pdfContextMenu().zoom(ReaderZoomAction::fit);
    EXPECT_EQ(store.zoomRevision.get(), revision + 2);
    EXPECT_EQ(store.zoomAction.get(), ReaderZoomAction::fit);

    // Last and first page from the keys.
    QTest::keyClick(&window, Qt::Key_Down, Qt::ControlModifier);
    // Compared with the store's own count instead of a number written here.
    EXPECT_EQ(store.currentPage.get(), store.logicalPageCount());
    QTest::keyClick(&window, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(store.currentPage.get(), 1);
}

TEST_F(ReaderCommandsTest, MenusOpenedFromTheMenuBarKeepTheReadersCommandsEnabled) {
    auto& view = makeView(bookWithPages(10), 3);
    auto& window = readerWindow(view);
    activate(window);
    load(view);
    ASSERT_EQ(commands.tracker().reader(), &view);
    // What the keys run with the reader in front and no menu open.
    std::map<std::string, bool> byKey;
    for (const auto& shortcut : ReaderShortcut::all()) {
        if (shortcut.id == "display-settings" || shortcut.id == "page-grid" || shortcut.id == "reading-mode") continue;
        byKey[shortcut.id] = commands.action(shortcut.id)->isEnabled();
    }
    // These two make sure the reference holds enabled items; a map of disabled ones would let the
    // comparison pass without showing anything.
    ASSERT_TRUE(byKey.at("next-page"));
    ASSERT_TRUE(byKey.at("zoom-in"));
    QMenuBar* bar = window.menuBar();
    for (QAction* item : bar->actions()) {
        QMenu* menu = item->menu();
        ASSERT_NE(menu, nullptr);
        // Opened the way a click does: the bar's own item, the popup taking the focus.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(item).center());
        // A popup may need several rounds of events to appear; after 20 the check below reports it
        // as missing.
        for (int i = 0; i < 20 && !menu->isVisible(); ++i) testing::processQtEvents();
        ASSERT_TRUE(menu->isVisible()) << item->text().toStdString();
        testing::processQtEvents();
        for (QAction* entry : menu->actions()) {
            const auto id = entry->objectName().toStdString();
            // rfind() with position 0 tests for a prefix. What follows it is the command id, so
            // reader-menu-next-page gives next-page; entries with other names, such as separators,
            // are passed over.
            if (id.rfind("reader-menu-", 0) != 0) continue;
            const auto found = byKey.find(id.substr(std::string("reader-menu-").size()));
            // Ids left out of the reference have nothing to be compared with.
            if (found == byKey.end()) continue;
            EXPECT_EQ(entry->isEnabled(), found->second) << item->text().toStdString() << " " << found->first;
        }
        for (auto* menu : commands.displayCommands().submenus()) EXPECT_TRUE(menu->isEnabled());
        // Closed before the next round, so that the next click on the bar opens a menu instead of
        // dealing with one still open.
        menu->hide();
        testing::processQtEvents();
    }
    // Chosen from the open menu, the item reaches the reader.
    QMenu* viewMenu = commands.menus("表示").front();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(viewMenu->menuAction()).center());
    for (int i = 0; i < 20 && !viewMenu->isVisible(); ++i) testing::processQtEvents();
    QAction* next = commands.action("next-page");
    ASSERT_TRUE(next->isEnabled());
    // Clicked at its place in the popup, with the reader's window no longer holding the focus.
    // Page 3 becomes 4 only if the command still knows its reader.
    QTest::mouseClick(viewMenu, Qt::LeftButton, {}, viewMenu->actionGeometry(next).center());
    testing::processQtEvents();
    EXPECT_EQ(view.store().currentPage.get(), 4);
}

TEST_F(ReaderCommandsTest, PagingKeysGoToAnEditableFieldAndTurnPagesFromAReadOnlyOne) {
    auto& view = makeView(bookWithPages(10), 3);
    auto* block = new QWidget;
    auto* field = new QLineEdit(block);
    // The reader finds the field to focus by this object name.
    field->setObjectName("search-field");
    auto* layout = new QVBoxLayout(block);
    layout->addWidget(field);
    auto* readOnly = new QLineEdit(block);
    readOnly->setReadOnly(true);
    layout->addWidget(readOnly);
    view.setSearchBlock(block);
    auto& window = readerWindow(view);
    activate(window);
    load(view);
    auto& store = view.store();
    // The block has to be visible before its fields can take the focus.
    store.searchBarVisible = true;
    testing::processQtEvents();

    field->setFocus();
    field->setText("本文");
    // Between the two characters, so a move to either end can be seen: Ctrl+Down takes the cursor
    // from 1 to 2, and Ctrl+Up then to 0. Had the reader taken these keys, they would have jumped
    // to the last or first page instead.
    field->setCursorPosition(1);
    QTest::keyClick(field, Qt::Key_PageDown);
    EXPECT_EQ(store.currentPage.get(), 3);
    QTest::keyClick(field, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(store.currentPage.get(), 3);
    EXPECT_EQ(field->cursorPosition(), 2);
    QTest::keyClick(field, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(field->cursorPosition(), 0);

    readOnly->setFocus();
    // A read-only field has no use for the paging key, so it turns the page from 3 to 4 although
    // the field has the focus.
    QTest::keyClick(readOnly, Qt::Key_PageDown);
    EXPECT_EQ(store.currentPage.get(), 4);

    // The search command leaves reading mode and puts the focus in the field.
    readOnly->setFocus();
    // Reading mode with the search bar closed, so the command has to undo both before the field
    // can be focused.
    store.chromeHidden = true;
    store.searchBarVisible = false;
    testing::processQtEvents();
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(store.chromeHidden.get());
    EXPECT_TRUE(store.searchBarVisible.get());
    // The chrome and the bar change at once, but the focus is set by work queued on the actor, so
    // that has to run before the check.
    actor.runUntilIdle();
    testing::processQtEvents();
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(ReaderCommandsTest, KeysAndItemsActOnTheFrontReaderOnly) {
    auto& first = makeView(bookWithPages(10), 1);
    auto& firstWindow = readerWindow(first);
    auto& second = makeView(bookWithPages(10), 1);
    auto& secondWindow = readerWindow(second);
    activate(firstWindow);
    load(first);
    // Brought to the front before loading, like the first window, so each reader has been active
    // once before the comparison starts.
    activate(secondWindow);
    load(second);
    activate(firstWindow);
    ASSERT_EQ(commands.tracker().reader(), &first);
    QTest::keyClick(&firstWindow, Qt::Key_PageDown);
    EXPECT_EQ(first.store().currentPage.get(), 2);
    EXPECT_EQ(second.store().currentPage.get(), 1);

    activate(secondWindow);
    ASSERT_EQ(commands.tracker().reader(), &second);
    commands.action("next-page")->trigger();
    // Two commands in a row go through the second reader's pages 2 and 10, while the first stays
    // on the page 2 it reached by key.
    commands.action("last-page")->trigger();
    EXPECT_EQ(second.store().currentPage.get(), 10);
    EXPECT_EQ(first.store().currentPage.get(), 2);
    // The states follow the window in front.
    jump(second.store(), 5, ReaderJumpReason::goToPage);
    EXPECT_TRUE(commands.action("back")->isEnabled());
    activate(firstWindow);
    EXPECT_FALSE(commands.action("back")->isEnabled());

    // The library in front: no reader item acts, and the keys reach no reader.
    QMainWindow library;
    library.resize(600, 500);
    commands.install(library);
    // The library window has the commands installed too, but holds no reader, so bringing it to
    // the front clears the tracked one.
    activate(library);
    EXPECT_EQ(commands.tracker().reader(), nullptr);
    EXPECT_FALSE(commands.action("next-page")->isEnabled());
    QTest::keyClick(&library, Qt::Key_PageDown);
    EXPECT_EQ(first.store().currentPage.get(), 2);
    // Page 5 comes from the jump above, not from the key.
    EXPECT_EQ(second.store().currentPage.get(), 5);
    activate(firstWindow);
    EXPECT_EQ(commands.tracker().reader(), &first);
    EXPECT_TRUE(commands.action("next-page")->isEnabled());

    // The window in front goes for good: nothing reaches its reader any more.
    const ReaderView* gone = &first;
    windows.erase(windows.begin());
    EXPECT_NE(commands.tracker().reader(), gone);
    // Run right after the destruction: a tracker that still held the old view would use freed
    // memory here.
    commands.action("first-page")->trigger();
    testing::processQtEvents();
    EXPECT_NE(commands.tracker().reader(), gone);
}

TEST_F(ReaderCommandsTest, DisplayCommandsFollowTheFrontStore) {
    auto& view = makeView(bookWithPages(10), 1);
    auto& window = readerWindow(view);
    activate(window);
    load(view);
    auto& store = view.store();
    auto& display = commands.displayCommands();
    using Mode = ReaderDisplayMode;
    for (auto* menu : display.submenus()) EXPECT_TRUE(menu->isEnabled());

    // A narrow canvas: only the spread is unavailable; the check stays on the layout in effect.
    store.selectDisplayMode(Mode::spread);
    EXPECT_TRUE(display.layoutAction(Mode::spread)->isChecked());
    store.updateCanvasWidth(599);
    EXPECT_FALSE(display.layoutAction(Mode::spread)->isEnabled());
    EXPECT_TRUE(display.layoutAction(Mode::single)->isEnabled());
    EXPECT_TRUE(display.layoutAction(Mode::continuous)->isEnabled());
    // The spread cannot be shown at a width of 599, so the check moves to single, the layout
    // really used, although the user chose the spread.
    EXPECT_TRUE(display.layoutAction(Mode::single)->isChecked());
    EXPECT_FALSE(display.layoutAction(Mode::spread)->isChecked());
    // A choice made on the narrow canvas becomes the stored mode.
    display.layoutAction(Mode::continuous)->trigger();
    EXPECT_EQ(store.displayMode.get(), Mode::continuous);
    EXPECT_TRUE(display.layoutAction(Mode::continuous)->isChecked());

    // A free zoom: no fit checked; choosing one restores and marks it.
    store.customZoomScale = 2.0;
    for (auto fit : {ReaderFitMode::fitWidth, ReaderFitMode::fitPage, ReaderFitMode::actualSize})
        EXPECT_FALSE(display.fitAction(fit)->isChecked());
    display.fitAction(ReaderFitMode::fitWidth)->trigger();
    EXPECT_EQ(store.fitMode.get(), ReaderFitMode::fitWidth);
    EXPECT_TRUE(display.fitAction(ReaderFitMode::fitWidth)->isChecked());

    // Reading mode: its title follows, and its key leaves it.
    store.chromeHidden = true;
    EXPECT_EQ(display.readingModeAction()->text(), "読書モードを終える");
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(store.chromeHidden.get());
    EXPECT_EQ(display.readingModeAction()->text(), "読書モードにする");

    // The page grid opens in place of another panel and closes again.
    store.inspectorPanel = ReaderInspectorPanel::notebook;
    // One panel is open at a time: the first trigger replaces the notebook with the grid, and the
    // second, finding the grid open, closes it. The display settings work the same way.
    display.pageGridAction()->trigger();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::pageGrid);
    display.pageGridAction()->trigger();
    EXPECT_FALSE(store.inspectorPanel.get().has_value());
    display.displaySettingsAction()->trigger();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::displaySettings);
    display.displaySettingsAction()->trigger();
    EXPECT_FALSE(store.inspectorPanel.get().has_value());

    // The context menu's model reads the same store.
    const auto menu = view.pdfContextMenu();
    EXPECT_EQ(menu.layout, Mode::continuous);
    EXPECT_TRUE(menu.spreadUnavailableReason.has_value());
    EXPECT_EQ(menu.fit, ReaderFitMode::fitWidth);
    EXPECT_FALSE(menu.hasCustomZoom);
    // The model's functions act on the live store, so the panel opens there.
    menu.showSettings();
    EXPECT_EQ(store.inspectorPanel.get(), ReaderInspectorPanel::displaySettings);
}

// PNGs for review (written only when TOMELET_SCREENSHOT_DIR is set).
TEST_F(ReaderCommandsTest, ScreenshotsOfTheCapsulesAndTheMenus) {
    auto& view = makeView(storedBook("fixtures/text-book-ja.pdf"), 3);
    auto& window = readerWindow(view);
    activate(window);
    load(view);
    auto& store = view.store();
    // Pages are drawn in the background, so both Qt's events and the actor are run until the
    // visible ones are ready, for up to 20 seconds. Without this the pictures could show blank
    // pages.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        testing::processQtEvents();
        actor.runUntilIdle();
        return view.pdfView() && view.pdfView()->visiblePagesReady();
    }, 20000));
    jump(store, 6, ReaderJumpReason::contents);
    jump(store, 8, ReaderJumpReason::search);
    // From page 3 to 6 to 8 and back to 6, which leaves 3 behind and 8 ahead, so the picture shows
    // both buttons and the divider.
    store.goBack();
    testing::processQtEvents();
    testing::saveScreenshot(window, "reader-return-banner");

    auto position = store.readingPosition.get();
    // The offer is written straight into the position, so no second device or sync is needed for
    // the picture.
    position.remoteOffer = RemoteReadingPosition{"書斎のパソコン", {12, std::nullopt},
                                                 AnnotationTimestamp(std::chrono::system_clock::now() - 26h)};
    store.readingPosition = position;
    testing::processQtEvents();
    testing::saveScreenshot(window, "reader-remote-offer");

    drag(store, 2);
    testing::processQtEvents();
    testing::saveScreenshot(window, "reader-page-preview");
    // Ends the drag, so the preview is gone before the menus are drawn.
    store.endPageSliderScrub();

    for (const char* title : {"表示", "読書"}) {
        auto menus = commands.menus(title);
        ASSERT_FALSE(menus.empty());
        // Prepares the menu as if it were about to open. It is never shown on screen, so it also
        // has to be given its size and style by hand before the picture is taken.
        Q_EMIT menus.back()->aboutToShow();
        menus.back()->adjustSize();
        menus.back()->ensurePolished();
        testing::saveScreenshot(*menus.back(), std::string("reader-menu-") + (title == std::string("表示") ? "view" : "reading"));
    }
}

} // namespace
} // namespace tomelet
