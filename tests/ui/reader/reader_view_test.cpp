// The reader window's view on real books stored on the development backend:
// the store it makes (the layout override of the environment), the page view,
// loading and error states, visibility reports, reading mode, page turns,
// the hidden zoom key and the notifications it follows.
#include "drawn_contrast.h"
#include "reader_view_fixture.h"
#include "ui/qt/reader_announcer.h"
#include "ui/reader/reader_display_settings_panel.h"
#include "ui/reader/reader_overlay_host.h"
#include "ui/reader/reader_page_turn_button.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_ruler_stepper.h"
#include "ui/reader/reader_shortcut_list_view.h"
#include "ui/reader/reader_speech_bar.h"
#include "ui/reader/reader_speech_toolbar_button.h"
#include "ui/reader/reader_view.h"

#include "library/figure_description_queue.h"
#include "model/processing_queue_item.h"
#include "reader/reader_shortcut.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace tomelet {
namespace {

using State = ReaderSpeechController::State;

using testing::FakeAppearanceSource;

// The accessibility update handler is a plain function and can't capture, so the list it fills is
// reached through this pointer. Null means events are ignored.
std::vector<QString>* alerts = nullptr;
// Keeps only alerts, and stores the name a screen reader would speak. An event without an
// interface is skipped.
void catchAlert(QAccessibleEvent* event) {
    if (!alerts || event->type() != QAccessible::Alert) return;
    if (auto* interface = event->accessibleInterface()) alerts->push_back(interface->text(QAccessible::Name));
}

class ReaderViewTest : public testing::ReaderViewFixture {
protected:
    // A stored book whose source is then replaced by the corrupt fixture.
    Book brokenBook() {
        // The book is stored with a readable PDF first, so its record is an ordinary one and the
        // failure comes only when the reader opens the replaced source.
        Book book = storedBook("reader/five-pages.pdf");
        api.uploadSource(book.id, testing::testDataPath("fixtures/corrupt.pdf"), "corrupt.pdf");
        return book;
    }

    // Works on a copy and creates the details if the book has none, so the caller's book keeps its
    // binding.
    static Book rightBound(Book book) {
        if (!book.details) book.details.emplace();
        book.details->bindingDirection = BookBindingDirection::right;
        return book;
    }
};

// An unrecognised value must behave exactly like an unset variable: the saved layout is used and
// choices are still saved. A recognised one replaces the layout for this store and turns saving
// off.
TEST_F(ReaderViewTest, LayoutVariableReplacesTheSavedLayoutOnlyWhenSpelledExactly) {
    struct Case {
        std::optional<std::string> value;
        ReaderDisplayMode layout;
        bool saves;
    };
    // The saved layout is continuous, which neither override names, so each row shows whether the
    // layout came from the variable or from the saved choice. A capital letter or a leading space
    // is enough to miss.
    const std::vector<Case> cases{
        {"spread", ReaderDisplayMode::spread, false},
        {"single", ReaderDisplayMode::single, false},
        {"Spread", ReaderDisplayMode::continuous, true},
        {" spread", ReaderDisplayMode::continuous, true},
        {"x", ReaderDisplayMode::continuous, true},
        {std::nullopt, ReaderDisplayMode::continuous, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // A new book for each row, so that what one row saves under its book's key can't reach the
        // next.
        Book book = bookWithPages(3);
        preferences->save({ReaderDisplayMode::continuous, ReaderFitMode::fitWidth}, book.id);
        std::map<std::string, std::string> variables;
        // Left out of the map for nullopt, so the last row tests a missing variable and not an
        // empty one.
        if (c.value) variables[ReaderView::kDisplayModeVariable] = *c.value;
        auto store = ReaderView::makeStore(book, std::nullopt, std::nullopt, SearchScope::all,
                                           viewServices(Environment(variables)));
        EXPECT_EQ(store->preferredDisplayMode.get(), c.layout);
        EXPECT_EQ(store->fitMode.get(), ReaderFitMode::fitWidth) << "the fit always comes from the saved choice";
        EXPECT_EQ(store->persistsDisplayPreferences, c.saves);

        // There is no window here to report its width, so the test gives the store one by hand.
        store->updateCanvasWidth(1200);
        store->selectFitMode(ReaderFitMode::actualSize);
        const auto saved = preferences->load(book.id);
        // Actual size differs from the fit width saved above, so reading the record back shows
        // whether the choice was written.
        EXPECT_EQ(saved.fit, c.saves ? ReaderFitMode::actualSize : ReaderFitMode::fitWidth);
    }

    // Nothing saved: single page, fit page; an override writes no key at all.
    Book fresh = bookWithPages(2);
    auto store = ReaderView::makeStore(fresh, std::nullopt, std::nullopt, SearchScope::all,
                                       viewServices(Environment{{ReaderView::kDisplayModeVariable, "spread"}}));
    store->updateCanvasWidth(1200);
    store->selectDisplayMode(ReaderDisplayMode::continuous);
    // Looks at the raw key, because load() has defaults for a book with nothing saved and couldn't
    // show that the key is absent.
    EXPECT_FALSE(preferences->defaults()->value(ReaderDisplayPreferenceStore::bookDisplayKey(fresh.id)));
    // A second store without the variable gets the defaults, so neither the override nor the
    // continuous layout chosen under it has leaked into the settings.
    auto plain = ReaderView::makeStore(fresh, std::nullopt, std::nullopt, SearchScope::all, viewServices());
    EXPECT_EQ(plain->preferredDisplayMode.get(), ReaderDisplayMode::single);
    EXPECT_EQ(plain->fitMode.get(), ReaderFitMode::fitPage);
}

// Follows one window from the loading page to the PDF view, then another to the error page. The
// error page must go on showing its text after the store's message is cleared.
TEST_F(ReaderViewTest, ABookShowsItsPagesAndABrokenOneKeepsItsFailureText) {
    Book book = storedBook("fixtures/text-book-ja.pdf");
    auto& view = makeView(book);
    EXPECT_EQ(view.windowTitle(), QString::fromStdString(book.title));
    EXPECT_EQ(view.currentContent()->objectName(), "native-reader-loading");
    showAndLoad(view);
    ASSERT_TRUE(view.pdfView());
    EXPECT_EQ(view.currentContent(), view.pdfView());
    EXPECT_EQ(view.pdfView()->objectName(), "native-reader-pdf");
    EXPECT_GT(view.store().canvasWidth.get(), 0) << "the reading area's width reaches the store";

    Book broken = brokenBook();
    auto& failed = makeView(broken);
    showAndLoad(failed);
    EXPECT_EQ(failed.currentContent()->objectName(), "native-reader-error");
    ASSERT_TRUE(failed.store().errorMessage.get());
    // Copied now, because the store's message is reset below and the label is compared with the
    // text again after that.
    const QString message = QString::fromStdString(*failed.store().errorMessage.get());
    EXPECT_EQ(failed.errorText(), message);
    auto* description = failed.findChild<QLabel*>("native-reader-error-description");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->text(), message);
    // Closing the error alert clears the store's message; the state keeps saying why.
    failed.store().errorMessage = std::nullopt;
    EXPECT_EQ(description->text(), message);
    // The user must see a specific reason, not the generic "unknown error" text.
    EXPECT_NE(message, "不明なエラー");
}

// A window closed while its book opens: the open ends without it, and one
// shown again finds the book open.
TEST_F(ReaderViewTest, ClosingWhileTheBookOpensLeavesNothingBehind) {
    Book book = storedBook("reader/five-pages.pdf");
    {
        auto& view = makeView(book);
        view.show();
        view.close();
        // Destroys the view while its book may still be opening. The settle() below then gives the
        // rest of that work a chance to run without the view.
        views.clear();
    }
    settle();

    auto& view = makeView(book);
    view.show();
    view.close();
    // This time the view is closed but kept, so opening runs to its end behind a hidden window,
    // and the document is there before the window is shown again.
    settle();
    testing::processQtEvents();
    EXPECT_TRUE(view.store().document.get());
    view.show();
    testing::processQtEvents();
    EXPECT_EQ(view.currentContent(), view.pdfView());
    EXPECT_TRUE(view.store().isReaderVisible());
}

// Keeps two states apart: a sheet hides the reader but leaves its window active, and another
// window takes the activity but leaves the reader visible. Closing the window ends visibility and
// the voice.
TEST_F(ReaderViewTest, VisibilityFollowsSheetsTheActiveWindowAndClosing) {
    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    activate(view);
    showAndLoad(view);
    auto& store = view.store();
    EXPECT_TRUE(store.isReaderVisible());
    EXPECT_TRUE(store.isReaderSceneActive());

    // Each sheet is closed again before the next opens, so every pass starts from a visible
    // reader.
    for (auto sheet : {ReaderView::Sheet::contents, ReaderView::Sheet::figures, ReaderView::Sheet::structureInspector,
                       ReaderView::Sheet::metadata, ReaderView::Sheet::goToPage}) {
        view.setShowingSheet(sheet, true);
        EXPECT_FALSE(store.isReaderVisible());
        EXPECT_TRUE(store.isReaderSceneActive());
        view.setShowingSheet(sheet, false);
        EXPECT_TRUE(store.isReaderVisible());
    }

    // A separate top-level window, so activating it takes the focus from the reader without
    // covering it with a sheet.
    QWidget other;
    other.resize(200, 200);
    activate(other);
    testing::processQtEvents();
    EXPECT_FALSE(store.isReaderSceneActive());
    EXPECT_TRUE(store.isReaderVisible());
    activate(view);
    testing::processQtEvents();
    EXPECT_TRUE(store.isReaderSceneActive());

    // Reading aloud, then the window closes: the voice stops.
    store.toggleSpeech();
    settle();
    ASSERT_EQ(store.speech().state.get(), State::playing);
    // Nothing is settled between closing and the checks, so the voice has to stop during the close
    // itself.
    view.close();
    EXPECT_EQ(store.speech().state.get(), State::idle);
    EXPECT_FALSE(store.isReaderVisible());
    // At least one, since stopping more than once does no harm and the count isn't part of the
    // rule.
    EXPECT_GE(voice->stops, 1);
}

// Enters and leaves reading mode by the toolbar action, by Escape, by a click on the page and
// through the store, and checks what is hidden, what is announced and how long the hint stays.
// Times are moved forward on the manual actor, so the 2.5 seconds are exact and cost no waiting.
TEST_F(ReaderViewTest, ReadingModeHidesTheBarsShowsTheHintAndEscapeEndsIt) {
    std::vector<QString> caught;
    alerts = &caught;
    QAccessible::installUpdateHandler(catchAlert);

    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    // Plain labels fill the slots. Unlike the real speech bar and ruler stepper, they don't hide
    // themselves when they have nothing to show, so their visibility reflects the view's own
    // rules.
    auto slot = [](const char* name) {
        auto* widget = new QLabel(name);
        widget->setObjectName(name);
        return widget;
    };
    view.setSearchBlock(slot("search"));
    view.setSearchHitBar(slot("hits"));
    view.setBottomOverlay(slot("position"));
    view.setTopOverlay(slot("speech"));
    view.setTrailingOverlay(slot("stepper"));
    view.setAnnotationLayer(slot("annotations"));
    activate(view);
    showAndLoad(view);
    auto& store = view.store();
    // The search bar and one hit are set directly, so both search slots show without a search
    // being run.
    store.searchBarVisible = true;
    store.hits = std::vector<NativeSearchHit>{NativeSearchHit{"hit-1", {}, 1.0}};
    testing::processQtEvents();
    // Asks whether the widget would show inside the view, so a hidden parent within the view
    // counts and the state of the window itself doesn't.
    auto shown = [&](const char* name) { return view.findChild<QWidget*>(name)->isVisibleTo(&view); };
    ASSERT_FALSE(store.hits.get().empty());
    for (const char* name : {"search", "hits", "position", "speech", "stepper", "annotations"}) EXPECT_TRUE(shown(name)) << name;
    EXPECT_TRUE(view.pageBar()->isVisibleTo(&view));
    EXPECT_TRUE(view.toolbar()->isVisibleTo(&view));
    EXPECT_FALSE(view.escapeEndsReadingMode());

    // The reading-mode button is the toolbar's first entry.
    ASSERT_FALSE(view.toolbar()->actions().isEmpty());
    EXPECT_EQ(view.toolbar()->actions().front(), view.readingModeAction());
    auto* button = view.toolbar()->widgetForAction(view.readingModeAction());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->objectName(), "reader-reading-mode-button");
    EXPECT_EQ(button->accessibleName(), "読書モード");
    EXPECT_EQ(button->toolTip(), "操作を隠して紙面だけにします（Ctrl+Shift+R）");

    // Escape does nothing while reading mode is off.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(store.chromeHidden.get());

    // From here the bars, search, position and stepper go, while the speech slot stays so that
    // reading aloud can still be controlled, and the annotations stay because they belong to the
    // page.
    view.readingModeAction()->trigger();
    ASSERT_TRUE(store.chromeHidden.get());
    testing::processQtEvents();
    for (const char* name : {"search", "hits", "position", "stepper"}) EXPECT_FALSE(shown(name)) << name;
    EXPECT_TRUE(shown("speech"));
    EXPECT_TRUE(shown("annotations"));
    EXPECT_FALSE(view.pageBar()->isVisibleTo(&view));
    EXPECT_FALSE(view.toolbar()->isVisibleTo(&view));
    EXPECT_TRUE(view.hintVisible());
    EXPECT_TRUE(view.hint()->isVisibleTo(&view));
    // The hint lies over the page, so clicks have to pass through it to the view below.
    EXPECT_TRUE(view.hint()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view.announcer().label()->text(), "操作を隠しました");
    EXPECT_TRUE(view.escapeEndsReadingMode());

    actor.advance(std::chrono::milliseconds(2400));
    EXPECT_TRUE(view.hintVisible());
    // 2400 + 100 = 2500 ms since entering; the check before it shows that the hint wasn't gone
    // early.
    actor.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(view.hintVisible()) << "gone 2.5 s after entering";

    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(store.chromeHidden.get());
    testing::processQtEvents();
    EXPECT_TRUE(view.toolbar()->isVisibleTo(&view));
    EXPECT_TRUE(view.pageBar()->isVisibleTo(&view));
    EXPECT_EQ(view.announcer().label()->text(), "操作を表示しました");
    EXPECT_FALSE(view.escapeEndsReadingMode());

    // A plain click in the middle of the page enters reading mode too, once
    // the double-click interval has passed.
    const QPoint middle = view.pdfView()->viewport()->rect().center();
    QTest::mouseClick(view.pdfView()->viewport(), Qt::LeftButton, {}, middle);
    // Entering is delayed because the first click might be half of a double click. One second on
    // the actor is enough to pass the interval.
    actor.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(store.chromeHidden.get());
    EXPECT_EQ(view.announcer().label()->text(), "操作を隠しました");
    store.chromeHidden = false;

    // Hide, show, hide within 2.5 s: the first timer ends the second hint early.
    store.chromeHidden = true;
    actor.advance(std::chrono::milliseconds(1000));
    store.chromeHidden = false;
    EXPECT_FALSE(view.hintVisible());
    store.chromeHidden = true;
    EXPECT_TRUE(view.hintVisible());
    // Counted from the first of these two entries, the second hint starts at 1000 ms and its own
    // timer would be due at 3500. At 1000 + 1500 = 2500 it is already gone, so an earlier timer
    // ended it.
    actor.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(view.hintVisible());

    // With reduced motion the hint comes and goes at the same moments, without a fade.
    store.chromeHidden = false;
    appearanceSource->values.reducesMotion = true;
    // Setting the value isn't enough; the view learns of reduced motion from this signal.
    appearanceSource->changed.emit();
    store.chromeHidden = true;
    EXPECT_TRUE(view.hint()->isVisibleTo(&view));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.hint()->graphicsEffect());
    ASSERT_TRUE(effect);
    // Checked with no time passed, so full opacity here means that no fade was started.
    EXPECT_EQ(effect->opacity(), 1.0);
    actor.advance(std::chrono::milliseconds(2500));
    EXPECT_FALSE(view.hint()->isVisibleTo(&view)) << "removed at once";

    // The handler and pointer are reset before caught goes out of scope; a later alert would
    // otherwise write into a destroyed vector.
    QAccessible::installUpdateHandler(nullptr);
    alerts = nullptr;
    // Qt sends these events only while accessibility is active, so without it the list may be
    // empty and front() must not be called.
    if (QAccessible::isActive()) {
        EXPECT_EQ(caught.front(), "操作を隠しました");
    }
}

// Pins the whole toolbar order by name, first with the view's own entries and then with entries
// added out of order.
TEST_F(ReaderViewTest, ToolbarEntriesKeepTheirNumberedOrderAfterReadingMode) {
    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    auto* toolbar = view.toolbar();
    // Names an entry by its action's object name, then by its widget's, then by the action's text,
    // because the toolbar mixes named actions, named widgets and the bare actions added below.
    auto names = [&] {
        std::vector<QString> out;
        for (auto* action : toolbar->actions()) {
            QWidget* widget = toolbar->widgetForAction(action);
            out.push_back(!action->objectName().isEmpty() ? action->objectName()
                          : widget && !widget->objectName().isEmpty() ? widget->objectName()
                                                                      : action->text());
        }
        return out;
    };
    // The view's own: reading mode first, then by number (back and forward are entry 3, read-aloud entry 7).
    EXPECT_EQ(names(), (std::vector<QString>{"reader-reading-mode-action", "reader-search-toggle", "reader-return-toolbar",
                                            "reader-forward-toolbar", "book-contents-button", "reader-page-grid-button",
                                            "book-figures-button", "book-structure-button", "reader-speech-toggle",
                                            "reader-display-settings-button", "book-metadata-button"}));
    EXPECT_EQ(toolbar->actions()[0], view.readingModeAction());
    ASSERT_NE(view.speechButton(), nullptr);
    // Index 8 is the ninth entry in the list above, counting back and forward as two.
    EXPECT_EQ(toolbar->widgetForAction(toolbar->actions()[8]), view.speechButton());
    EXPECT_EQ(view.speechButton()->objectName(), "reader-speech-toggle");
    EXPECT_EQ(view.speechButton()->toolTip(), "今のページから読み上げます（Ctrl+Alt+S）");

    // Entries added later in any order land by number; one entry keeps its controls' order.
    auto* nine = new QAction("9", toolbar);
    auto* threeA = new QAction("3a", toolbar);
    auto* one = new QAction("1", toolbar);
    auto* threeB = new QLabel("3b");
    // A widget's toolbar action has no text of its own here, so without this name the label would
    // appear as an empty string in names().
    threeB->setObjectName("3b");
    view.addToolbarEntry(9, nine);
    view.addToolbarEntry(3, threeA);
    // Number 1 still comes after the reading-mode button, which keeps the front place whatever is
    // added.
    view.addToolbarEntry(1, one);
    // Joins an entry that already has back, forward and 3a. Controls with the same number keep the
    // order they were added in, so it goes behind 3a and before the contents button.
    view.addToolbarEntry(3, threeB);
    EXPECT_EQ(names(), (std::vector<QString>{"reader-reading-mode-action", "1", "reader-search-toggle",
                                            "reader-return-toolbar", "reader-forward-toolbar", "3a", "3b",
                                            "book-contents-button", "reader-page-grid-button", "book-figures-button",
                                            "book-structure-button", "reader-speech-toggle",
                                            "reader-display-settings-button", "9",
                                            "book-metadata-button"}));
}

// Uses the view's own panel, speech bar and ruler stepper. The store's state decides what shows:
// the inspector panel opens the settings, speech shows the bar, and the stepper shows only with
// the ruler on, nothing being read and reading mode off.
TEST_F(ReaderViewTest, MountedDisplaySettingsReadAloudAndRulerFollowTheStoreInTheWindow) {
    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    activate(view);
    showAndLoad(view);
    auto& store = view.store();
    // Accepts null and reports it as not shown, so a removed widget and a hidden one both give
    // false.
    auto shown = [&](QWidget* widget) { return widget && widget->isVisibleTo(&view); };
    // Searched for on each call, because closing the panel removes it and a kept pointer would
    // dangle.
    auto panel = [&] { return view.findChild<ReaderDisplaySettingsPanel*>("reader-display-settings"); };

    // The read-aloud bar and the stepper sit in the reading area's overlays, hidden with nothing to show.
    auto* bar = view.speechBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(view.readingArea()->widget(ReaderOverlayHost::Slot::top), bar);
    ASSERT_NE(view.rulerStepper(), nullptr);
    EXPECT_EQ(view.readingArea()->widget(ReaderOverlayHost::Slot::trailing), view.rulerStepper());
    EXPECT_FALSE(shown(bar));
    EXPECT_FALSE(shown(view.rulerStepper()));
    EXPECT_EQ(panel(), nullptr);
    EXPECT_FALSE(view.inspectorHost()->isVisibleTo(&view));

    // The display settings open in the inspector, named with the table's keys.
    store.setShowingDisplaySettings(true);
    // The panel follows the store's change only after events have run, and the same goes for
    // closing it below.
    testing::processQtEvents();
    auto* first = panel();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(view.inspectorHost()->isAncestorOf(first));
    EXPECT_TRUE(shown(first));
    auto* hide = first->findChild<QToolButton*>("reader-hide-chrome");
    ASSERT_NE(hide, nullptr);
    EXPECT_TRUE(hide->text().startsWith("読書モードにする（"));
    // The key text comes from the shortcut table, so changing the shortcut there needs no change
    // here but must change the button.
    EXPECT_TRUE(hide->text().contains(QString::fromStdString(ReaderShortcut::withId("reading-mode").displayKeys())));

    // Its own close removes it; opened again, the panel is a fresh one.
    first->closeButton()->click();
    testing::processQtEvents();
    // The close button has to clear the store's state as well. If only the widget went, the store
    // would still count the settings as open.
    EXPECT_FALSE(store.inspectorPanel.get().has_value());
    EXPECT_EQ(panel(), nullptr);
    EXPECT_FALSE(view.inspectorHost()->isVisibleTo(&view));
    store.setShowingDisplaySettings(true);
    testing::processQtEvents();
    ASSERT_NE(panel(), nullptr);

    // "reader-hide-chrome" closes the panel, then hides the controls.
    panel()->findChild<QToolButton*>("reader-hide-chrome")->click();
    // One click has two effects in order: the panel closes and reading mode begins, so leaving the
    // mode later doesn't bring the panel back.
    testing::processQtEvents();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(store.chromeHidden.get());
    EXPECT_FALSE(view.toolbar()->isVisibleTo(&view));
    EXPECT_FALSE(view.pageBar()->isVisibleTo(&view));
    // Reading mode is switched off again, since it would hide the stepper checked next.
    store.chromeHidden = false;
    testing::processQtEvents();

    // The ruler on and nothing read: the stepper shows, and not in reading mode.
    store.toggleRuler();
    settle();
    testing::processQtEvents();
    // The toggle alone is enough, as nothing is being read aloud yet.
    EXPECT_TRUE(shown(view.rulerStepper()));
    store.chromeHidden = true;
    testing::processQtEvents();
    EXPECT_FALSE(shown(view.rulerStepper()));
    store.chromeHidden = false;
    testing::processQtEvents();
    EXPECT_TRUE(shown(view.rulerStepper()));

    // The toolbar button reads aloud: the bar shows, stays in reading mode, and the stepper goes.
    view.speechButton()->click();
    settle();
    testing::processQtEvents();
    ASSERT_EQ(store.speech().state.get(), State::playing);
    EXPECT_TRUE(shown(bar));
    // The bar and the stepper don't show together: while speech plays, the stepper gives way
    // although the ruler is still on.
    EXPECT_FALSE(shown(view.rulerStepper()));
    store.chromeHidden = true;
    testing::processQtEvents();
    EXPECT_TRUE(shown(bar));
    EXPECT_FALSE(view.toolbar()->isVisibleTo(&view));
    store.chromeHidden = false;
    store.stopSpeech();
    settle();
    testing::processQtEvents();
    EXPECT_FALSE(shown(bar));
    // The ruler was never switched off, so ending the speech brings the stepper back by itself.
    EXPECT_TRUE(shown(view.rulerStepper()));
}

// In a right-bound book the next page lies to the left. Arrow keys and the on-screen buttons
// follow that side, while accessibility actions go by the meaning of their names.
TEST_F(ReaderViewTest, RightBoundBookTurnsByThePageDirectionAndTheButtonsFollow) {
    Book book = rightBound(storedBook("reader/five-pages.pdf"));
    // Opens on page 3 of 5, which leaves room to turn in both directions.
    auto& view = makeView(book, ReaderWindowRequest::make(3, std::nullopt, SearchScope::all));
    showAndLoad(view);
    auto& store = view.store();
    ASSERT_EQ(store.currentPage.get(), 3);

    // The page view reports +1 (the right arrow key): back, in a right-bound book.
    auto* coordinatorView = view.pdfView();
    ASSERT_TRUE(coordinatorView);
    // Page 3 goes back to 2, and the left arrow below goes forward to 3 again.
    QTest::keyClick(coordinatorView, Qt::Key_Right);
    settle();
    EXPECT_EQ(store.currentPage.get(), 2);
    QTest::keyClick(coordinatorView, Qt::Key_Left);
    settle();
    EXPECT_EQ(store.currentPage.get(), 3);

    // The accessibility action "次のページ" keeps its direction.
    auto actions = view.pdfView()->accessibilityActions();
    // The checks below use positions, so the order of these actions matters as well as their
    // number.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[0].name, "操作を隠す");
    EXPECT_EQ(actions[1].name, "次のページ");
    EXPECT_EQ(actions[2].name, "前のページ");
    EXPECT_EQ(actions[3].name, "今のページから読み上げる");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.pdfView());
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains("次のページ"));
    // Goes from 3 to 4: "next page" means the next in reading order, with no reversal for the
    // binding. The result is read without settling, so the move is immediate.
    accessible->actionInterface()->doAction("次のページ");
    EXPECT_EQ(store.currentPage.get(), 4);
    accessible->actionInterface()->doAction("操作を隠す");
    EXPECT_TRUE(store.chromeHidden.get());
    // The first action names what it would do now, so its name changes as soon as the controls are
    // hidden.
    EXPECT_EQ(view.pdfView()->accessibilityActions()[0].name, "操作を表示");
    store.chromeHidden = false;

    // The left button goes forward and points left.
    auto* left = view.leadingTurnButton();
    // Leading and trailing are sides of the window and not directions in the book, which is why
    // each button's name and symbol are checked.
    auto* right = view.trailingTurnButton();
    EXPECT_EQ(left->objectName(), "next-page-button");
    EXPECT_EQ(left->accessibleName(), "次のページ");
    EXPECT_EQ(left->state().symbol, "chevron.left");
    // The current page is 4, so the forward button announces 4 + 1 = 5.
    EXPECT_EQ(left->accessibleDescription(), "5ページへ移動します");
    EXPECT_EQ(right->objectName(), "previous-page-button");
    EXPECT_EQ(right->state().symbol, "chevron.right");
    left->click();
    EXPECT_EQ(store.currentPage.get(), 5);
    // Five is the last page of the fixture, so there is nothing further to turn to.
    EXPECT_FALSE(left->isEnabled()) << "the last page";
    right->click();
    EXPECT_EQ(store.currentPage.get(), 4);
}

// Opened on page 1, Previous is off; once a page turn enables it, its
// chevron is drawn as boldly as Next's, not in the grey it had while off.
TEST_F(ReaderViewTest, APageTurnButtonShownOffFirstDrawsItsChevronInFullOnceOn) {
    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    showAndLoad(view);
    auto& store = view.store();
    ASSERT_EQ(store.currentPage.get(), 1);
    auto* previous = view.leadingTurnButton();
    auto* next = view.trailingTurnButton();
    // A book bound on the left has Previous on the leading side, the opposite of the right-bound
    // test above.
    ASSERT_EQ(previous->objectName(), "previous-page-button");
    EXPECT_FALSE(previous->isEnabled());
    next->click();
    settle();
    // The button must have gone from off to on, because the icon to examine is the one drawn after
    // that change.
    ASSERT_TRUE(previous->isEnabled());
    // The darkest (or lightest) pixel of each chevron: its stroke's core.
    auto stroke = [&](QToolButton* button) {
        const QImage drawn = button->icon().pixmap(QSize(18, 18), QIcon::Normal).toImage();
        // 1 is the lowest possible contrast ratio, so an icon with no solid pixels returns 1 and
        // fails the check instead of passing by accident.
        double best = 1;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                // Skips the softened edges of the stroke, whose colour isn't the full stroke
                // colour.
                if (c.alpha() < 250) continue;
                best = std::max(best, testing::contrast(c, button->palette().color(QPalette::Window)));
            }
        return best;
    };
    EXPECT_GE(stroke(previous), 4.5);
    // The first check sets a floor for legibility. This one also catches a Previous that is
    // readable but still paler than Next.
    EXPECT_NEAR(stroke(previous), stroke(next), 0.01);
}

// Two presses must give two zoom requests. The action is the same both times, so the revision is
// what shows that the second press counted, and a rise of exactly 1 rules out the key being
// handled twice.
TEST_F(ReaderViewTest, HiddenZoomKeyZoomsOncePerPress) {
    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    activate(view);
    showAndLoad(view);
    auto& store = view.store();
    const auto before = store.zoomRevision.get();
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(store.zoomRevision.get(), before + 1);
    EXPECT_EQ(store.zoomAction.get(), ReaderZoomAction::zoomIn);
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(store.zoomRevision.get(), before + 2);
}

// Sends notifications that must be ignored, because of another book's id or a payload of the wrong
// type, and then a matching one that must reach the window, the store, the callback and the
// page-turn buttons.
TEST_F(ReaderViewTest, NotificationsOfThisBookUpdateItAndOthersChangeNothing) {
    Book book = storedBook("reader/five-pages.pdf");
    auto& view = makeView(book);
    showAndLoad(view);
    auto& store = view.store();

    // Cleared once loading is over, so any entry found below was caused by the notifications.
    backend().clearLog();
    notifications.post(FigureDescriptionQueue::kDidChangeNotification, std::string("another-book"));
    // A number where a book id is expected must be passed over without a request or a crash.
    notifications.post(FigureDescriptionQueue::kDidChangeNotification, 42);
    settle();
    EXPECT_TRUE(backend().log().empty()) << backend().log().dump();

    Book other = book;
    other.id = "another-book";
    other.title = "別の本";
    notifications.post(kBibliographicMetadataDidChangeNotification, other);
    // The id is right, but this notification needs a whole book, so a string changes nothing.
    notifications.post(kBibliographicMetadataDidChangeNotification, std::string(book.id));
    settle();
    EXPECT_EQ(view.windowTitle(), QString::fromStdString(book.title));
    EXPECT_TRUE(updatedBooks.empty());

    // Changes the title and the binding together, so one notification shows that the text and the
    // layout of the buttons both follow.
    Book renamed = rightBound(book);
    renamed.title = "新しい題名";
    notifications.post(kBibliographicMetadataDidChangeNotification, renamed);
    settle();
    EXPECT_EQ(view.windowTitle(), "新しい題名");
    EXPECT_EQ(view.displayedBook().title, "新しい題名");
    EXPECT_EQ(store.book().title, "新しい題名") << "the store reads the same book as the window";
    EXPECT_TRUE(store.book().bindsOnRight());
    // The view keeps two books: this one stays as it was given, and displayedBook() carries the
    // updates.
    EXPECT_EQ(view.book().title, book.title) << "the book the window was opened with stays";
    ASSERT_EQ(updatedBooks.size(), 1u);
    EXPECT_EQ(updatedBooks[0].title, "新しい題名");
    EXPECT_EQ(view.leadingTurnButton()->objectName(), "next-page-button") << "the buttons follow the new binding";

    // The store takes only a record of its own book.
    EXPECT_FALSE(store.replaceBook(other));
    EXPECT_EQ(store.book().id, book.id);
    EXPECT_EQ(store.book().title, "新しい題名");
}

// Covers two cases where setting something must not always cause work: a search with nothing to
// search for, and a navigation request equal to the current one.
TEST_F(ReaderViewTest, SearchHooksAndNavigationRequestsRunOnChangesOnly) {
    Book book = storedBook("reader/five-pages.pdf");
    // Kept in a variable so that the very same request can be given again below.
    auto first = ReaderWindowRequest::make(2, std::nullopt, SearchScope::all);
    auto& view = makeView(book, first);
    showAndLoad(view);
    auto& store = view.store();
    EXPECT_EQ(store.currentPage.get(), 2);

    // Scope or mode changes with a blank query run no search.
    store.query = "  ";
    store.searchMode = ReaderSearchMode::semantic;
    settle();
    // The mode did change, but a query of two spaces counts as blank, so no request may be
    // recorded.
    EXPECT_FALSE(store.lastSearchRequest());
    store.query = "Page";
    // Changes back from semantic to exact, so this is a real change of mode and not a repeated
    // value.
    store.searchMode = ReaderSearchMode::exact;
    settle();
    ASSERT_TRUE(store.lastSearchRequest());
    EXPECT_EQ(store.lastSearchRequest()->query, "Page");
    store.query = "";
    settle();
    EXPECT_TRUE(store.hits.get().empty()) << "an emptied query clears the search";

    // The same request again changes nothing; a new one moves.
    store.goToPage(4);
    view.setNavigationRequest(first);
    // If the repeated request were followed, the page would jump back to 2.
    EXPECT_EQ(store.currentPage.get(), 4);
    view.setNavigationRequest(ReaderWindowRequest::make(5, std::nullopt, SearchScope::all));
    settle();
    EXPECT_EQ(store.currentPage.get(), 5);
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// PNGs for review (written only when TOMELET_SCREENSHOT_DIR is set): the
// window in three themes, loading, failed, in reading mode with its hint,
// and the shortcut list.
class ReaderViewScreenshotTest : public ReaderViewTest {};

// Steps through the states one view at a time and closes each before the next. Apart from the
// waits and the loading check it compares nothing; the pictures are the result.
TEST_F(ReaderViewScreenshotTest, Screenshots) {
    Book book = storedBook("fixtures/text-book-ja.pdf");
    for (const char* theme : {"light", "sepia", "dark"}) {
        SCOPED_TRACE(theme);
        // Set before the view is made, so the window starts in this theme and doesn't need to
        // follow a change.
        preferences->defaults()->set(ReaderView::kThemeKey, theme);
        auto& view = makeView(book, ReaderWindowRequest::make(3, std::nullopt, SearchScope::all));
        showAndLoad(view);
        waitForPages(view);
        testing::saveScreenshot(view, std::string("reader-view-") + theme);
        if (std::string(theme) == "light") {
            view.store().chromeHidden = true;
            // Takes the hint 600 ms into its 2500, so it is still up when the picture is taken.
            actor.advance(std::chrono::milliseconds(600));
            waitForPages(view);
            // The fade runs on real time and not on the actor's clock, so advancing the actor
            // can't finish it.
            QTest::qWait(300); // the hint's fade-in
            testing::saveScreenshot(view, "reader-view-reading-mode-hint");
        }
        view.close();
    }
    // Removes the last theme, dark, so that the loading and error pictures use the default.
    preferences->defaults()->remove(ReaderView::kThemeKey);

    auto& loading = makeView(storedBook("fixtures/text-book-ja.pdf"));
    loading.store().statusMessage = "PDFを開いています…";
    loading.show();
    // Runs Qt events only and doesn't wait for the load, so the loading page is still there to be
    // captured.
    testing::processQtEvents();
    EXPECT_EQ(loading.currentContent()->objectName(), "native-reader-loading");
    testing::saveScreenshot(loading, "reader-view-loading");
    // Lets the load finish before closing, so this window's work doesn't run on into the next
    // picture.
    showAndLoad(loading);
    loading.close();

    auto& failed = makeView(brokenBook());
    showAndLoad(failed);
    testing::saveScreenshot(failed, "reader-view-error");
    failed.close();

    auto source = std::make_shared<FakeAppearanceSource>();
    // The shortcut list needs no book or store, so it gets a fresh appearance of its own. This is
    // declared before the list and therefore outlives it.
    Appearance listAppearance(source);
    ReaderShortcutListView list(listAppearance);
    list.resize(440, 680);
    list.show();
    testing::processQtEvents();
    testing::saveScreenshot(list, "reader-shortcut-list");
}

} // namespace
} // namespace tomelet
