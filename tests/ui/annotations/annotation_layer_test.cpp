// The annotation layer over a real reader store: drags over the page's text
// show the menu, its actions reach the model and the backend, the drawn
// highlights and the bookmark badge follow the model, and the look-up and
// translation panels stand in for the desktop's own.
#include "annotation_views_fixture.h"
#include "fake_dict_server.h"
#include "ui/annotations/reader_annotation_commands.h"
#include "ui/annotations/reader_ask_ai_view.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/annotations/reader_note_editor.h"
#include "typing.h"
#include "ui/annotations/reader_reading_popovers.h"
#include "ui/annotations/reader_selection_menu.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <thread>

namespace tomelet {
namespace {

using testing::processQtEvents;

using namespace std::chrono_literals;

// Drives the annotation layer with simulated drags and clicks, then compares what three places
// hold: the reader store's annotation model, the highlights drawn on the page and, for syncs, the
// test backend. A test opens a store, puts a ReadingArea over it on the manual actor and lets the
// opening syncs settle before its first gesture, so that later requests come from the gesture.
// Clicks change the selection, the note draft and the citation at once. Highlights, notes and
// bookmarks follow when run() works off queued tasks, and editors and sheets appear or go once Qt
// events are processed.
class AnnotationLayerTest : public testing::AnnotationViewsTest {
protected:
    // Finds the button by object name anywhere below the menu, whichever kind of button it is. The
    // function returns void because the ASSERT macros need that, and a failed one leaves only this
    // helper, so the calling test carries on. QAbstractButton::click() runs the connected slots
    // before it returns, which is why callers may check the selection on the very next line.
    static void click(ReaderSelectionMenu* menu, const char* identifier) {
        ASSERT_TRUE(menu);
        auto* button = menu->findChild<QAbstractButton*>(identifier);
        ASSERT_TRUE(button) << identifier;
        button->click();
    }
    // The user highlights drawn on a page of the store's document.
    static std::vector<std::string> drawn(const NativeReaderStore& store) {
        // Each drawn annotation carries its highlight in the user name, as "tomelet-highlight:"
        // followed by the highlight's id. One without a name still counts, as an empty string, so
        // the size of the result is the number of annotations drawn.
        std::vector<std::string> names;
        for (const auto& [page, annotation] : store.userHighlightAnnotations())
            names.push_back(annotation->userName.value_or(""));
        return names;
    }
};

// Follows one highlight through its whole life: made blue, recoloured pink, synced, then deleted.
// Each stage builds on the one before, so the steps can't be reordered.
TEST_F(AnnotationLayerTest, DraggingShowsTheMenuAndColoursReachTheBackend) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    testing::ReadingArea area(store, actor);
    settleSyncs();
    EXPECT_FALSE(area.layer->selectionMenu());

    // Lines count from 0, so this is the second line of the page.
    area.selectLine(1);  // "over the old river"
    ASSERT_TRUE(model.selection());
    EXPECT_EQ(model.selection()->text, "over the old river");
    auto* menu = area.layer->selectionMenu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(menu->existingColor());
    // Centred by the placement rule over the selection, inside the area.
    const auto& anchor = model.selection()->anchor;
    // The menu's centre belongs 30 above the top of the selection: an anchor at y 200 puts it at
    // 170. The tolerance of 1 is for QRect, which works in whole pixels while the anchor need not.
    EXPECT_NEAR(menu->geometry().center().y(), anchor.y - 30, 1.0);
    EXPECT_TRUE(area.host.rect().contains(menu->geometry()));

    click(menu, "reader-selection-color-blue");
    // The selection goes at once; the highlight follows from the task.
    EXPECT_FALSE(model.selection());
    // The PDF view keeps a selection of its own beside the model's; both must go, or the text
    // would stay marked under the new highlight.
    EXPECT_FALSE(area.view->currentSelection());
    run();
    ASSERT_EQ(model.snapshot().highlights.size(), 1u);
    // A copy, not a reference: the id is compared again after the recolouring and the sync, when
    // the snapshot has changed.
    const auto first = model.snapshot().highlights[0];
    EXPECT_EQ(first.color, HighlightColor::blue);
    EXPECT_EQ(first.quote, "over the old river");
    EXPECT_EQ(drawn(*store), std::vector<std::string>{"tomelet-highlight:" + first.id});

    // The same text again: the menu knows the colour, pink recolours it.
    area.selectLine(1);
    ASSERT_TRUE(area.layer->selectionMenu());
    EXPECT_EQ(area.layer->selectionMenu()->existingColor(), HighlightColor::blue);
    EXPECT_TRUE(area.layer->selectionMenu()->colorButton(HighlightColor::blue)->isChecked());
    click(area.layer->selectionMenu(), "reader-selection-color-pink");
    run();
    ASSERT_EQ(model.snapshot().highlights.size(), 1u);
    // The same id with a single entry shows that the highlight was recoloured in place, not
    // removed and added again under a new id.
    EXPECT_EQ(model.snapshot().highlights[0].id, first.id);
    EXPECT_EQ(model.snapshot().highlights[0].color, HighlightColor::pink);

    // Moves the manual actor's clock, so the delayed sync falls due without two real seconds
    // passing. The sync must then settle before the backend is read. Blue and pink both came
    // before this point, and the backend has to end with pink.
    actor.advance(2s);  // the debounced sync
    settleSyncs();
    const auto remote = onTheBackend(store->book().id);
    ASSERT_EQ(remote.highlights.size(), 1u);
    EXPECT_EQ(remote.highlights[0].id, first.id);
    EXPECT_EQ(remote.highlights[0].color, HighlightColor::pink);

    // Delete on the highlight removes it everywhere.
    area.selectLine(1);
    click(area.layer->selectionMenu(), "reader-selection-delete");
    run();
    EXPECT_TRUE(model.snapshot().highlights.empty());
    // Checked beside the snapshot because drawn() reads the store's page annotations, which have
    // to be updated separately from the model's list.
    EXPECT_TRUE(drawn(*store).empty());
}

// Takes a note through three rounds: written on unmarked text, erased again, and cancelled. The
// second round needs the highlight and note left by the first.
TEST_F(AnnotationLayerTest, ANoteOnUnmarkedTextMarksItYellowWhenSaved) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    testing::ReadingArea area(store, actor);
    settleSyncs();

    area.selectLine(3);  // "and the boats drift"
    click(area.layer->selectionMenu(), "reader-selection-note");
    ASSERT_TRUE(model.noteDraft());
    EXPECT_FALSE(model.selection());
    // The draft is set by the click itself, but the editor that shows it is only looked for after
    // the event loop has had its turn.
    processQtEvents();
    auto* editor = area.layer->noteEditor();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    // Window modality blocks the reader window the editor belongs to, while unrelated windows of
    // the application stay usable.
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("メモを追加"));
    EXPECT_EQ(editor->bodyEditor()->toPlainText(), QString());
    ASSERT_TRUE(editor->quoteLabel());
    EXPECT_EQ(editor->quoteLabel()->text(), QStringLiteral("and the boats drift"));
    // A new note can't be saved while it is empty. An existing one can, as the second round below
    // shows, because saving it empty is how it is deleted.
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    // The spaces at both ends are there to be trimmed: the stored body below is the three
    // characters alone.
    testing::typeText(editor->bodyEditor(), QStringLiteral("  川の舟  "));
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->saveButton()->click();
    processQtEvents();
    EXPECT_FALSE(model.noteDraft());
    EXPECT_FALSE(area.layer->noteEditor());
    run();
    ASSERT_EQ(model.snapshot().highlights.size(), 1u);
    ASSERT_EQ(model.snapshot().notes.size(), 1u);
    const auto& h = model.snapshot().highlights[0];
    EXPECT_EQ(h.color, HighlightColor::yellow);
    EXPECT_EQ(h.quote, "and the boats drift");
    // The note refers to its highlight by id, so saving a note on unmarked text has to create the
    // highlight as well and tie the two together.
    EXPECT_EQ(model.snapshot().notes[0].highlightId, h.id);
    EXPECT_EQ(model.snapshot().notes[0].body, "川の舟");

    // On the highlight now: the editor opens its note; erasing it deletes the note.
    area.selectLine(3);
    click(area.layer->selectionMenu(), "reader-selection-note");
    processQtEvents();
    editor = area.layer->noteEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("メモを編集"));
    EXPECT_EQ(editor->bodyEditor()->toPlainText(), QStringLiteral("川の舟"));
    editor->bodyEditor()->clear();
    EXPECT_TRUE(editor->saveButton()->isEnabled());
    editor->saveButton()->click();
    run();
    EXPECT_TRUE(model.snapshot().notes.empty());
    // Erasing the note leaves the highlight it was attached to.
    EXPECT_EQ(model.snapshot().highlights.size(), 1u);

    // Cancel after typing stores nothing and clears the draft.
    area.selectLine(0);
    click(area.layer->selectionMenu(), "reader-selection-note");
    processQtEvents();
    testing::typeText(area.layer->noteEditor()->bodyEditor(), QStringLiteral("捨てる"));
    area.layer->noteEditor()->cancelButton()->click();
    run();
    EXPECT_FALSE(model.noteDraft());
    EXPECT_EQ(model.snapshot().highlights.size(), 1u);
    EXPECT_TRUE(model.snapshot().notes.empty());
}

TEST_F(AnnotationLayerTest, CopyLookUpTranslateAndAPageTurn) {
    // Declared before the store and the area so that it is destroyed after them and can still
    // answer while the window exists.
    testing::FakeDictServer dictionary;
    dictionary.define("old", {{"fd-eng-jpn", "English-Japanese", "古い [furui]"}});
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    ReaderAnnotationLayerServices services;
    services.lookUp = [port = dictionary.port()](const std::string& w) { return DictionaryLookup(port).define(w); };
    testing::ReadingArea area(store, actor, services);
    settleSyncs();

    // Copy: the citation's quotation and nothing else; the menu goes.
    area.selectLine(0);
    // Taken before the click, because copying clears the selection the citation is made from.
    const auto citation = store->citation(*model.selection());
    // Puts other text on the clipboard first, so the checks below can only pass if the copy action
    // replaced it.
    QApplication::clipboard()->setText(QStringLiteral("earlier"));
    click(area.layer->selectionMenu(), "reader-selection-copy");
    const auto copied = testing::clipboardContents();
    EXPECT_EQ(copied.text.toStdString(), citation.quotationText());
    EXPECT_TRUE(copied.text.startsWith(QStringLiteral("「Cherry blossoms fall」")));
    EXPECT_TRUE(copied.text.contains(QStringLiteral("/open")));
    EXPECT_EQ(copied.formats, QStringList{"text/plain"});
    EXPECT_FALSE(model.selection());

    // Look-up keeps the menu and shows the definition under the selection.
    const auto lineLength = area.lineLength(0, 1);
    // In "over the old river" the characters 9, 10 and 11 are o, l and d, and the selection takes
    // in the characters under both the press and the release. The last argument is the buttons
    // still held: the left one during press and move, none at the release.
    area.send(QEvent::MouseButtonPress, area.at(0, 1, 9), Qt::LeftButton);  // "old"
    area.send(QEvent::MouseMove, area.at(0, 1, 11), Qt::LeftButton);
    area.send(QEvent::MouseButtonRelease, area.at(0, 1, 11), Qt::NoButton);
    processQtEvents();
    ASSERT_LT(11u, lineLength);
    ASSERT_TRUE(model.selection());
    ASSERT_EQ(model.selection()->text, "old");
    click(area.layer->selectionMenu(), "reader-selection-look-up");
    auto* popup = area.layer->lookUpPopup();
    ASSERT_TRUE(popup);
    // The answer arrives later, so the test polls for it. runUntil only runs the actor, hence the
    // Qt events processed in the condition. The popup is fetched afresh on each round and checked
    // for null before it is asked for a result.
    ASSERT_TRUE(testing::runUntil(actor, [&] {
        processQtEvents();
        return area.layer->lookUpPopup() && area.layer->lookUpPopup()->hasResult();
    }));
    EXPECT_TRUE(area.layer->lookUpPopup()->shownText().contains(QStringLiteral("古い [furui]")));
    // The popup's top edge meets the bottom edge of the selection: an anchor at y 200 with height
    // 20 puts it at 220.
    EXPECT_NEAR(popup->y(), model.selection()->anchor.y + model.selection()->anchor.height, 1.0);
    EXPECT_TRUE(model.selection());
    EXPECT_TRUE(area.layer->selectionMenu());

    // Translate keeps the menu too; its panel sits on the top edge and closes.
    click(area.layer->selectionMenu(), "reader-selection-translate");
    EXPECT_TRUE(area.layer->translating());
    EXPECT_EQ(area.layer->translationText(), QStringLiteral("old"));
    auto* translation = area.layer->translationPopover();
    ASSERT_TRUE(translation);
    EXPECT_EQ(translation->objectName(), QStringLiteral("reader-translation"));
    EXPECT_LT(translation->y(), 20);
    // Only the look-up service was filled in for this area, and the panel says that translation
    // can't be used instead of staying blank.
    EXPECT_TRUE(translation->findChild<QLabel*>("reader-translation-notice")->text() ==
                QStringLiteral("このコンピュータでは翻訳を使えません。"));
    // With no translation to offer, the copy button gives the selected word. The clipboard held
    // the quotation until now, so "old" can only come from this click.
    translation->copyButton()->click();
    EXPECT_EQ(testing::clipboardContents().text, QStringLiteral("old"));
    EXPECT_TRUE(area.layer->selectionMenu());
    translation->closeButton()->click();
    EXPECT_FALSE(area.layer->translating());
    EXPECT_TRUE(area.layer->selectionMenu());

    // A page turn hides the menu and leaves the view's own selection.
    store->goToPage(2);
    processQtEvents();
    EXPECT_FALSE(model.selection());
    EXPECT_FALSE(area.layer->selectionMenu());
}

// Told at once, not at the lookup's limit: given an hour, a result at all
// says so whatever the machine's speed.
TEST_F(AnnotationLayerTest, LookUpWithoutADictionaryTellsSoInTime) {
    auto store = openTextStore();
    // The look-up goes to port 1, where the test counts on no dictionary server listening, with an
    // hour as its limit. runUntil gives up after 20 seconds, so a result within that time comes
    // from the failed connection and not from the limit running out.
    testing::ReadingArea area(store, actor, ReaderAnnotationLayerServices{
        nullptr, {}, [](const std::string& w) { return DictionaryLookup(1, std::chrono::hours(1)).define(w); }});
    settleSyncs();
    area.selectLine(2);
    click(area.layer->selectionMenu(), "reader-selection-look-up");
    ASSERT_TRUE(testing::runUntil(actor, [&] {
        processQtEvents();
        return area.layer->lookUpPopup() && area.layer->lookUpPopup()->hasResult();
    }));
    EXPECT_TRUE(area.layer->lookUpPopup()->shownText().contains(QStringLiteral("dictd")));
}

TEST_F(AnnotationLayerTest, AWindowClosedDuringALookUpTakesNoAnswer) {
    testing::FakeDictServer silent(testing::FakeDictServer::Behaviour::silent);
    auto store = openTextStore();
    // Held by a unique_ptr so that the window can be destroyed at a chosen moment, while the
    // look-up is still waiting for the silent server.
    auto area = std::make_unique<testing::ReadingArea>(
        store, actor, ReaderAnnotationLayerServices{nullptr, {}, [port = silent.port()](const std::string& w) {
                                                        return DictionaryLookup(port, 200ms).define(w);
                                                    }});
    settleSyncs();
    area->selectLine(0);
    click(area->layer->selectionMenu(), "reader-selection-look-up");
    ASSERT_TRUE(area->layer->lookUpPopup());
    area.reset();
    // The answer comes after the window went; nothing is left to show it.
    const auto until = std::chrono::steady_clock::now() + 600ms;
    // Nothing signals that a dropped answer came in, so the loop runs for a fixed time: 600 ms,
    // three times the look-up's limit of 200 ms. Running the actor all the while gives a late
    // callback its chance to touch the destroyed layer, which is what this test would catch.
    while (std::chrono::steady_clock::now() < until) {
        run();
        std::this_thread::sleep_for(10ms);
    }
    // A new window on the same store works as before.
    testing::ReadingArea again(store, actor);
    again.selectLine(2);
    EXPECT_EQ(store->userAnnotations().selection()->text, "Cherry blossoms fall");
    EXPECT_TRUE(again.layer->selectionMenu());
}

TEST_F(AnnotationLayerTest, TwoWindowsOnTwoBooksKeepTheirSelectionsApart) {
    auto first = openTextStore();
    auto second = openTextStore();
    // The test means something only if the two stores hold different books, though both share one
    // actor.
    ASSERT_NE(first->book().id, second->book().id);
    testing::ReadingArea left(first, actor);
    testing::ReadingArea right(second, actor);
    settleSyncs();

    left.selectLine(0);
    EXPECT_TRUE(first->userAnnotations().selection());
    EXPECT_TRUE(left.layer->selectionMenu());
    EXPECT_FALSE(second->userAnnotations().selection());
    EXPECT_FALSE(right.layer->selectionMenu());

    // A view showing another store's document is not this layer's business.
    right.view->setDocument(std::make_shared<ReaderPDFDocumentPageSource>(first->document.get()));
    processQtEvents();
    // The drag selects text in the right view, but the page source there wraps the first store's
    // document. The right layer must not record that text as a selection in its own book.
    right.selectLine(1);
    EXPECT_FALSE(second->userAnnotations().selection());
    EXPECT_FALSE(right.layer->selectionMenu());
}

TEST_F(AnnotationLayerTest, StoredAnnotationsShowBeforeTheSyncAndLoadOnce) {
    const auto book = textBook();
    // An earlier session left a highlight and a bookmark on page 1 in the cache.
    {
        auto earlier = openTextStore(book);
        auto& m = earlier->userAnnotations();
        const ReaderTextSelection cherry{1, "Cherry", {{72, 86, 50, 16}}, {0, 0, 595.3, 841.9}, {}};
        m.addHighlight(*earlier->highlightBody(cherry, HighlightColor::orange));
        m.toggleBookmark(1);
        opened.clear();
    }
    // A new engine over the same folder: what the next store shows must come from the cached
    // files, not from anything the earlier engine still held in memory.
    engine.emplace(api, AnnotationCacheStore(folder() / "annotations"));
    // Set before the store opens, so that its first sync request is caught. With a count of 1 only
    // that request is held back, and later ones pass.
    const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/annotations/sync"}, {"count", 1}});
    auto store = openTextStore(book);
    auto& model = store->userAnnotations();
    testing::ReadingArea area(store, actor);
    run();
    // The stored annotations arrive from a worker; the first sync starts after them.
    ASSERT_TRUE(testing::runUntil(actor, [&] {
        processQtEvents();
        return !model.isLoading();
    }));
    // Makes sure the request has reached the backend. Without this wait the state below could be
    // read before the sync began.
    ASSERT_TRUE(backend().waitUntilHeld(hold));
    EXPECT_EQ(model.syncState().state, ReaderAnnotationsModel::SyncState::Case::syncing);
    // The highlight is present while the sync is still held, so it can't have come from the
    // backend.
    EXPECT_EQ(model.snapshot().highlights.size(), 1u);
    EXPECT_EQ(drawn(*store).size(), 1u);
    ASSERT_TRUE(area.layer->bookmarkBadge());
    EXPECT_TRUE(area.layer->bookmarkBadge()->isVisible());
    EXPECT_EQ(area.layer->bookmarkBadge()->objectName(), QStringLiteral("reader-page-bookmarked"));
    EXPECT_EQ(area.layer->bookmarkBadge()->accessibleName(), QStringLiteral("このページにブックマークがあります"));
    // QRect::right() is the last pixel inside, x + width - 1, which accounts for the extra 1. In a
    // host 600 wide, a margin of 18 puts the badge's right edge at 581.
    EXPECT_EQ(area.layer->bookmarkBadge()->geometry().right(), area.host.width() - 18 - 1);
    // The held request has to be let go before the syncs can settle.
    backend().release(hold);
    settleSyncs();

    // Showing the layer again on the same model loads and syncs nothing.
    backend().clearLog();
    // Only the layer is replaced; store, model and view stay. The log was emptied just before, so
    // any GET for a book found below would come from the new layer.
    delete area.layer;
    area.layer = new ReaderAnnotationLayer(store, area.view, &area.host, {&actor, {}, {}});
    run();
    settleSyncs();
    EXPECT_TRUE(backend().logFor("GET", "/books/").empty());
    // Still one: the new layer doesn't draw the stored highlight a second time.
    EXPECT_EQ(drawn(*store).size(), 1u);

    // A page without a bookmark hides the badge.
    store->goToPage(2);
    processQtEvents();
    // Either outcome will do, a badge that is hidden or none at all.
    EXPECT_FALSE(area.layer->bookmarkBadge() && area.layer->bookmarkBadge()->isVisible());
}

TEST_F(AnnotationLayerTest, AskAISheetFollowsTheCitation) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    testing::ReadingArea area(store, actor);
    settleSyncs();
    area.selectLine(0);
    // Kept from before the click, which clears the selection; the model and the sheet must both
    // carry this same citation.
    const auto citation = store->citation(*model.selection());
    click(area.layer->selectionMenu(), "reader-selection-ask-ai");
    EXPECT_FALSE(model.selection());
    ASSERT_EQ(model.aiCitation(), citation);
    processQtEvents();
    auto* sheet = area.layer->askAIView();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->citation(), citation);
    // The prompt starts out as the one built for an empty question.
    EXPECT_EQ(sheet->promptView()->toPlainText().toStdString(), citation.askAIQuestion(""));
    sheet->closeButton()->click();
    processQtEvents();
    // Closing the sheet has to clear the model's citation as well, since the layer shows a sheet
    // for as long as there is one.
    EXPECT_FALSE(model.aiCitation());
    EXPECT_FALSE(area.layer->askAIView());
}

TEST_F(AnnotationLayerTest, BookmarkAndNotebookButtons) {
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    testing::ReadingArea area(store, actor);
    settleSyncs();
    ReaderAnnotationCommands commands(store, &actor);
    QWidget window;
    auto* bookmark = makeBookmarkToggleAction(store, [&] { commands.toggleBookmark(); }, &window);
    auto* notebook = makeNotebookToggleAction([&] { commands.toggleNotebook(); }, &window);
    EXPECT_EQ(bookmark->objectName(), QStringLiteral("reader-bookmark-toggle"));
    // The tool tip names Ctrl+D, but the key belongs to the menu command. If two actions in one
    // window had the same shortcut, Qt would find it ambiguous and trigger neither.
    EXPECT_TRUE(bookmark->shortcut().isEmpty());

    struct Look {
        const char* title;
        const char* help;
        bool bookmarked;
    };
    const Look off{"ブックマークを付ける", "このページにブックマークを付ける（Ctrl+D）", false};
    const Look on{"ブックマークを外す", "このページのブックマークを外す（Ctrl+D）", true};
    const auto expectLook = [&](const Look& look) {
        EXPECT_EQ(bookmark->text(), QString::fromUtf8(look.title));
        EXPECT_EQ(bookmark->toolTip(), QString::fromUtf8(look.help));
        EXPECT_EQ(bookmark->property("bookmarked").toBool(), look.bookmarked);
    };
    expectLook(off);

    // A double press before the first toggle ran adds one bookmark.
    bookmark->trigger();
    // Two toggles run one after the other would add the bookmark and take it away again, leaving
    // 0, so the second press has to be dropped while the first is pending.
    bookmark->trigger();
    run();
    EXPECT_EQ(model.snapshot().bookmarks.size(), 1u);
    expectLook(on);
    ASSERT_TRUE(area.layer->bookmarkBadge());
    EXPECT_TRUE(area.layer->bookmarkBadge()->isVisible());

    // Another page: the button speaks for it without a click.
    store->goToPage(2);
    // No events are processed and no tasks run in between: the action must follow the page change
    // at once.
    expectLook(off);
    // The menu command's key does what the button does, on the page shown now.
    QAction menuCommand(&window);
    menuCommand.setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    QObject::connect(&menuCommand, &QAction::triggered, &window, [&] { commands.toggleBookmark(); });
    window.addAction(&menuCommand);
    // Qt delivers shortcuts only to the active window, so the window is shown and activated before
    // the key is sent.
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    processQtEvents();
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
    run();
    expectLook(on);
    // One bookmark on page 1 and one on page 2. The press that follows removes only the one on the
    // page shown.
    EXPECT_EQ(model.snapshot().bookmarks.size(), 2u);
    bookmark->trigger();
    run();
    expectLook(off);
    EXPECT_EQ(model.snapshot().bookmarks.size(), 1u);

    // The notebook replaces the search results; a second press closes the inspector.
    EXPECT_EQ(notebook->objectName(), QStringLiteral("reader-notebook-toggle"));
    EXPECT_EQ(notebook->toolTip(), QStringLiteral("ハイライト、メモ、ブックマークの一覧"));
    // Starts from another open panel, so the first press has to switch panels and not merely open
    // the inspector.
    store->inspectorPanel = ReaderInspectorPanel::searchResults;
    notebook->trigger();
    EXPECT_EQ(store->inspectorPanel.get(), ReaderInspectorPanel::notebook);
    notebook->trigger();
    EXPECT_FALSE(store->inspectorPanel.get());
}

TEST_F(AnnotationLayerTest, Screenshot) {
    testing::FakeDictServer dictionary;
    dictionary.define("river", {{"fd-eng-jpn", "English-Japanese FreeDict Dictionary", "river\n川 [かわ]\n河 [かわ]"}});
    auto store = openTextStore();
    auto& model = store->userAnnotations();
    ReaderAnnotationLayerServices services;
    services.lookUp = [port = dictionary.port()](const std::string& w) { return DictionaryLookup(port).define(w); };
    testing::ReadingArea area(store, actor, services);
    settleSyncs();
    ReaderAnnotationCommands commands(store, &actor);
    // Sets a bookmark so that its badge is in the pictures too.
    commands.toggleBookmark();
    run();

    // The menu on the underlined line, the look-up of one word, the translation notice.
    area.selectLine(0);
    click(area.layer->selectionMenu(), "reader-selection-color-yellow");
    area.selectLine(1);
    click(area.layer->selectionMenu(), "reader-selection-color-underline");
    run();
    EXPECT_EQ(model.snapshot().highlights.size(), 2u);
    area.selectLine(1);
    ASSERT_TRUE(area.layer->selectionMenu());
    EXPECT_EQ(area.layer->selectionMenu()->existingColor(), HighlightColor::underline);
    // Wider than the placement allows for, near the left edge: still whole.
    EXPECT_TRUE(area.host.rect().contains(area.layer->selectionMenu()->geometry()));
    testing::saveScreenshot(area.host, "annotations-layer-menu");
    const auto length = area.lineLength(0, 1);
    // Selects the last five characters: of the 18 in "over the old river", 13 to 17 are "river",
    // the one word the fake dictionary defines here.
    area.send(QEvent::MouseButtonPress, area.at(0, 1, length - 5), Qt::LeftButton);
    area.send(QEvent::MouseMove, area.at(0, 1, length - 1), Qt::LeftButton);
    area.send(QEvent::MouseButtonRelease, area.at(0, 1, length - 1), Qt::NoButton);
    processQtEvents();
    click(area.layer->selectionMenu(), "reader-selection-look-up");
    // Waits for the definition before translating, so the picture shows the finished look-up and
    // not one still under way.
    ASSERT_TRUE(testing::runUntil(actor, [&] {
        processQtEvents();
        return area.layer->lookUpPopup() && area.layer->lookUpPopup()->hasResult();
    }));
    click(area.layer->selectionMenu(), "reader-selection-translate");
    processQtEvents();
    testing::saveScreenshot(area.host, "annotations-layer-popovers");
}

} // namespace
} // namespace tomelet
