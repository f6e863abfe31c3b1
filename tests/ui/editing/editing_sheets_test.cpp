/*
 * Drives the metadata editor, structure inspector, figure editor, manual capture sheet and figure
 * gallery as real widgets, and checks what they show, send and hand to their callbacks. A test
 * typically fills an input struct with recording lambdas, builds the view, and acts through named
 * child widgets or the view's own methods. Work that comes back through the manual actor needs
 * waitFor, so states such as "still saving" can be checked between a call and its result. Requests
 * are read from the dev backend's log, usually cleared before the step under test, while faults
 * and holds make a chosen request fail or hang.
 */
#include "editing_fixture.h"

#include "backend/api_client.h"
#include "model/processing_queue_item.h"
#include "platform/core/notification_center.h"
#include "ui/editing/book_figure_gallery_view.h"
#include "ui/editing/book_metadata_editor_view.h"
#include "ui/editing/book_structure_inspector_view.h"
#include "ui/editing/editing_texts.h"
#include "ui/editing/figure_editor_view.h"
#include "ui/editing/manual_figure_add_view.h"
#include "ui/qt/lazy_cell_grid.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace tomelet {
namespace {

using testing::processQtEvents;
using testing::waitFor;

// Searches the whole widget tree below the parent, by type and name. A gtest ASSERT can't be used
// in a function that returns a value, so a missing widget records a failure with its name and null
// is returned.
template <class W>
W* child(QWidget& parent, const char* name) {
    W* found = parent.findChild<W*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

// The views under test are locals that point to these members, so they are gone before the members
// are. The actor must stay declared ahead of the notification centre, which takes its address.
class EditingSheetsTest : public testing::DevBackendTest {
protected:
    ManualMainActor actor;
    NotificationCenter notifications{&actor};
    APIClient api{backend().baseURL(),
                  APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};

    // Creates the book and then fetches it, so an editor starts from the server's own record and a
    // later PATCH finds a book to change.
    Book storedBook() {
        Book book = api.fetchBook(api.createBook("吾輩は猫である", "neko.pdf"));
        return book;
    }
};

// One editor goes through two saves: the first fails and must keep the sheet and its edits, the
// second succeeds from those same edits without retyping.
TEST_F(EditingSheetsTest, MetadataSaveSendsOnlyChangesAndKeepsEditsOnFailure) {
    Book book = storedBook();
    std::vector<Book> saved;
    BookMetadataEditorInput input;
    input.book = book;
    // Also serves as the signal that a save has finished: the second wait below ends when this
    // list is no longer empty.
    input.didSave = [&](const Book& b) { saved.push_back(b); };
    input.api = &api;
    input.actor = &actor;
    BookMetadataEditorView editor(input);
    editor.show();
    auto* save = child<QPushButton>(editor, "metadata-save-button");
    EXPECT_FALSE(save->isEnabled());
    // The padded title stays in the field for the rest of the test, so both later saves run with
    // it.
    child<QLineEdit>(editor, "metadata-title-field")->setText("  " + QString::fromStdString(book.title) + " ");
    EXPECT_FALSE(save->isEnabled()) << "a blank-only title edit is no change";

    // A failing save: the alert with the user-facing text; edits stay.
    child<QLineEdit>(editor, "metadata-publisher-field")->setText("岩波書店");
    ASSERT_TRUE(save->isEnabled());
    // The count of 1 uses the fault up on the first PATCH, so the second save reaches the real
    // handler without any clean-up.
    backend().addFault({{"method", "PATCH"}, {"pathPrefix", "/books/"}, {"status", 500}, {"count", 1}});
    backend().clearLog();
    editor.save();
    EXPECT_TRUE(editor.isSaving());
    // Called before the actor is run again, so the save is certainly still pending from the
    // editor's point of view.
    editor.reject();
    EXPECT_TRUE(editor.isVisible()) << "Esc is refused while saving";
    ASSERT_TRUE(waitFor(actor, [&] { return !editor.isSaving(); }));
    ASSERT_TRUE(editor.errorMessage());
    EXPECT_FALSE(editor.errorMessage()->isEmpty());
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(child<QLineEdit>(editor, "metadata-publisher-field")->text(), "岩波書店");
    EXPECT_TRUE(saved.empty());
    // Dismisses the failure alert, so the second save starts with no message box open over the
    // editor.
    for (auto* alert : editor.findChildren<QMessageBox*>()) alert->reject();

    // Then a good one: exactly the changed field, as "human", no null.
    backend().clearLog();
    editor.save();
    ASSERT_TRUE(waitFor(actor, [&] { return !saved.empty(); }));
    EXPECT_FALSE(editor.isVisible());
    const auto patches = backend().logFor("PATCH", "/books/");
    ASSERT_EQ(patches.size(), 1u) << backend().log().dump();
    // A logged entry without a body parses as an empty object, so the comparison below fails with
    // a readable dump instead of a parse error.
    const auto sent = nlohmann::json::parse(patches[0].value("body", std::string("{}")));
    // Compares the whole object, so an extra key fails too. The title is missing although its
    // field still holds added blanks, which shows that the trimmed text is what counts as a
    // change.
    EXPECT_EQ(sent, (nlohmann::json{{"publisher", "岩波書店"}, {"editSource", "human"}})) << sent.dump();
    ASSERT_TRUE(saved[0].details);
    EXPECT_EQ(saved[0].details->publisher, std::optional<std::string>("岩波書店"));
}

// Scrolling through a form must not alter a drop-down the pointer happens to pass over; the test
// turns the wheel over each box in the editor.
TEST_F(EditingSheetsTest, TheWheelOverTheMetadataDropDownsChangesNothing) {
    BookMetadataEditorInput input;
    input.book = storedBook();
    input.api = &api;
    input.actor = &actor;
    BookMetadataEditorView editor(input);
    editor.show();
    auto* save = child<QPushButton>(editor, "metadata-save-button");
    auto boxes = editor.findChildren<QComboBox*>();
    // Without a minimum, the loop would pass even if no drop-down were found.
    ASSERT_GE(boxes.size(), 2);
    for (auto* box : boxes) {
        SCOPED_TRACE(box->objectName().toStdString());
        const int index = box->currentIndex();
        testing::wheelOver(*box);
        EXPECT_EQ(box->currentIndex(), index);
    }
    // Checks the editor's own view of its state as well as each box's index.
    EXPECT_FALSE(save->isEnabled()) << "no change to save";
}

// The interface language is shared by the whole process, so it is saved first and put back at the
// end. The checks in between are EXPECTs, which don't return early, so a failure still reaches the
// restoring line.
TEST(FigureBadgeTextTest, TheKindsReadInTheInterfaceLanguageAndOtherTextAsStored) {
    const auto language = currentInterfaceLanguage();
    auto figure = [](const char* kind, const char* number) {
        BookFigure f;
        f.kind = kind;
        f.number = number;
        return f;
    };
    setInterfaceLanguage(InterfaceLanguage::english);
    EXPECT_EQ(figureBadgeText(figure("図表", "")), "Figure") << "a figure added by hand";
    // In English a known kind is translated and joined to its number with a space. An unknown kind
    // such as 写真 stays as stored and is joined without one, as in Japanese.
    EXPECT_EQ(figureBadgeText(figure("図", "3")), "Figure 3");
    EXPECT_EQ(figureBadgeText(figure("表", "2")), "Table 2");
    EXPECT_EQ(figureBadgeText(figure("写真", "1")), "写真1");
    setInterfaceLanguage(InterfaceLanguage::japanese);
    EXPECT_EQ(figureBadgeText(figure("図表", "")), "図表");
    EXPECT_EQ(figureBadgeText(figure("図", "3")), "図3");
    setInterfaceLanguage(language);
}

// Covers two separate rules: the verified toggle switches regeneration off, and a refused deletion
// leaves the sheet open with its message.
TEST_F(EditingSheetsTest, MetadataDeletionFailureShowsItsText) {
    BookMetadataEditorInput input;
    input.book = storedBook();
    // Answers false before returning, so the error message is there right after the call and no
    // wait is needed.
    input.didDelete = [](const Book&, std::function<void(bool)> answer) { answer(false); };
    input.regenerateBibliographicMetadata = [](const Book&) {};
    input.api = &api;
    input.actor = &actor;
    BookMetadataEditorView editor(input);
    editor.show();
    EXPECT_TRUE(child<QPushButton>(editor, "metadata-regenerate-button")->isEnabled());
    child<QCheckBox>(editor, "metadata-verified-toggle")->setChecked(true);
    EXPECT_FALSE(child<QPushButton>(editor, "metadata-regenerate-button")->isEnabled());
    // Called directly rather than through the delete button, whose click first opens a modal
    // question.
    editor.confirmDeletion();
    ASSERT_TRUE(editor.errorMessage());
    EXPECT_EQ(editor.errorMessage()->toStdString(), "書籍を削除できませんでした。通信状態を確認して、もう一度お試しください。");
    EXPECT_TRUE(editor.isVisible());
    for (auto* alert : editor.findChildren<QMessageBox*>()) alert->reject();
}

ReaderPage pageWithLines(std::vector<OCRLine> lines) {
    ReaderPage page;
    page.pageNumber = 4;
    page.ocr.lines = std::move(lines);
    return page;
}

// Takes the centre of the line and stores its lower-left corner: a centre of (0.5, 0.105) with
// size 0.1 × 0.01 gives x 0.45 and y 0.1. The text is one visible character made of several code
// points, so a count by code points would come out higher.
OCRLine lineAt(double centreX, double centreY, std::optional<OCRRegionRole> role = std::nullopt) {
    OCRLine line;
    line.text = "が́";
    line.width = 0.1;
    line.height = 0.01;
    line.x = centreX - 0.05;
    line.y = centreY - 0.005;
    line.role = role;
    return line;
}

TEST_F(EditingSheetsTest, InspectorPageTabColoursAndCounts) {
    BookStructureInspectorInput input;
    input.book = storedBook();
    // Starts with a page without lines to check the zero counts, then swaps in real lines through
    // setPage.
    input.page = pageWithLines({});
    input.api = &api;
    input.actor = &actor;
    input.notifications = &notifications;
    BookStructureInspectorView inspector(input);
    // Every tab in the interface language.
    auto* tabs = child<QTabWidget>(inspector, "structure-inspector-tab-picker");
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(2), "書き出し");
    EXPECT_EQ(child<QLabel>(inspector, "structure-region-count")->text(), "0か所");
    EXPECT_EQ(child<QLabel>(inspector, "structure-character-count")->text(), "0");

    // The first three lines differ only in position and have no role, so their colours must come
    // from where they lie: near the bottom, the top and the left edge. The fourth has an explicit
    // unknown role. One grapheme each makes the count 4.
    inspector.setPage(pageWithLines({lineAt(0.5, 0.105), lineAt(0.5, 0.895), lineAt(0.055, 0.5),
                                     lineAt(0.5, 0.5, OCRRegionRole::unknown)}));
    processQtEvents();
    EXPECT_EQ(child<QLabel>(inspector, "structure-character-count")->text(), "4") << "graphemes, not code points";
    // Rows are numbered from 1. The colour is read from a widget property, not from pixels, and a
    // missing row gives an invalid colour instead of a null dereference.
    auto colourOf = [&](int row) {
        auto* widget = inspector.findChild<QWidget*>(QStringLiteral("structure-region-row-%1").arg(row));
        return widget ? widget->property("roleColor").value<QColor>() : QColor();
    };
    auto hueOf = [&](int row) { return colourOf(row).hslHue(); };
    // The tolerances fix the colour family rather than the exact shade. Gray has no meaningful
    // hue, so the last row is checked by its low saturation.
    EXPECT_NEAR(hueOf(1), 35, 10) << "orange";
    EXPECT_NEAR(hueOf(2), 285, 20) << "purple";
    EXPECT_NEAR(hueOf(3), 130, 20) << "green";
    EXPECT_LT(colourOf(4).hslSaturation(), 20) << "gray";
    auto* first = inspector.findChild<QWidget*>("structure-region-row-1");
    // The label joins the row number and the region derived from the position. The badge reads as
    // horizontal although lineAt sets no writing mode, so that is what a line shows by default.
    EXPECT_EQ(first->findChild<QLabel*>("structure-region-label")->text(), "1. ページ下部");
    EXPECT_EQ(first->findChild<QLabel*>("structure-writing-mode-badge")->text(), "横書き");
}

// Checks the order of the rows by the section ids they carry, then the indent of the deepest one,
// then the empty state.
TEST_F(EditingSheetsTest, InspectorSectionsAreOrderedAndIndented) {
    BookStructureDocument structure;
    auto section = [](std::string id, std::int64_t start, std::int64_t level) {
        BookSection s;
        s.id = std::move(id);
        s.title = s.id;
        s.startPage = start;
        s.endPage = start + 1;
        s.level = level;
        return s;
    };
    // Each id spells out its start page and level, so "3-2" starts on page 3 at level 2. The input
    // is out of order; the rows must be sorted by start page and then by level, which puts 3-1
    // before 3-2.
    structure.sections = {section("5-1", 5, 1), section("3-2", 3, 2), section("3-1", 3, 1), section("7-3", 7, 3)};
    BookStructureInspectorInput input;
    input.book = storedBook();
    input.structure = structure;
    input.api = &api;
    input.actor = &actor;
    input.notifications = &notifications;
    BookStructureInspectorView inspector(input);
    std::vector<std::string> order;
    for (int row = 1; row <= 4; ++row) {
        auto* widget = inspector.findChild<QWidget*>(QStringLiteral("structure-section-row-%1").arg(row));
        // Stops here if a row is missing, since the next line reads from it.
        ASSERT_TRUE(widget);
        order.push_back(widget->property("sectionId").toString().toStdString());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"3-1", "3-2", "5-1", "7-3"}));
    EXPECT_EQ(inspector.findChild<QWidget*>("structure-section-row-4")->property("indent").toInt(), 36);
    // A structure without sections replaces the rows with the placeholder label.
    inspector.setStructure(BookStructureDocument{});
    EXPECT_TRUE(inspector.findChild<QLabel*>("structure-document-empty"));
}

// Follows the export check through its triggers: nothing on opening, a check on entering the tab,
// none for another book, and a reload for this book even from another tab.
TEST_F(EditingSheetsTest, InspectorExportChecksOnTabAndOnThisBooksNotification) {
    Book book = storedBook();
    std::vector<std::set<BookExportFormat>> queued;
    BookStructureInspectorInput input;
    input.book = book;
    input.generateExports = [&](const Book&, const std::set<BookExportFormat>& formats) { queued.push_back(formats); };
    input.polishProviderName = "Claude";
    input.api = &api;
    input.actor = &actor;
    input.notifications = &notifications;
    BookStructureInspectorView inspector(input);
    inspector.show();
    backend().clearLog();
    // Gives any request started by opening the sheet a chance to show up in the log before it is
    // checked to be empty.
    actor.runUntilIdle();
    EXPECT_EQ(backend().log().size(), 0u) << "nothing is requested before the export tab";

    // Adds up the two GETs that make up one check: the export list of this book and the document
    // manifest.
    auto requests = [&] {
        return testing::requestsContaining(backend(), "GET", "/books/" + book.id + "/exports") +
               testing::requestsContaining(backend(), "GET", "/documents/docling/manifest");
    };
    inspector.selectTab(BookStructureInspectorView::Tab::exportTab);
    // The flag must be up as soon as the tab is selected. The wait after it relies on this, since
    // it would otherwise end before the check had started.
    EXPECT_TRUE(inspector.isLoadingExports());
    ASSERT_TRUE(waitFor(actor, [&] { return !inspector.isLoadingExports(); }));
    // The dev backend has no stored document for a new book: the check fails
    // (cancelling the other request, which may not have gone out yet) or
    // answers empty; either way the rows show a status.
    EXPECT_GE(requests(), 1);
    EXPECT_LE(requests(), 2);
    EXPECT_TRUE(inspector.findChild<QLabel*>("export-status-markdown"));
    // Copies of the current values, compared after the failing reload to show that it overwrote
    // neither.
    const auto manifestsBefore = inspector.exportManifests();
    const auto digestBefore = inspector.currentDocumentSha256();

    // A failing document manifest keeps the last values and shows the text.
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"status", 500}, {"count", 1}});
    // The fault is armed before this unrelated notification. A wrong reload would use it up, and
    // the later one for this book would then not fail as expected.
    notifications.post(kBookExportsDidChangeNotification, std::string("another-book"));
    actor.runUntilIdle();
    EXPECT_FALSE(inspector.isLoadingExports()) << "another book's notification is ignored";
    // Moves off the export tab first, so the reload that follows can only come from the
    // notification.
    inspector.selectTab(BookStructureInspectorView::Tab::page);
    backend().clearLog();
    notifications.post(kBookExportsDidChangeNotification, book.id);
    // The notification isn't assumed to act at once. Waiting only for the flag to be down would
    // pass before the reload began, so its rise is awaited first.
    ASSERT_TRUE(waitFor(actor, [&] { return inspector.isLoadingExports(); }));
    ASSERT_TRUE(waitFor(actor, [&] { return !inspector.isLoadingExports(); }));
    // The failing manifest cancels the other request, which may not have gone out yet.
    EXPECT_EQ(testing::requestsContaining(backend(), "GET", "/documents/docling/manifest"), 1)
        << "this book's notification reloads even on the page tab";
    ASSERT_TRUE(inspector.exportErrorMessage());
    EXPECT_EQ(inspector.exportErrorMessage()->toStdString(), "保存済みの書き出しデータを確認できませんでした。");
    EXPECT_EQ(inspector.exportManifests(), manifestsBefore);
    EXPECT_EQ(inspector.currentDocumentSha256(), digestBefore);

    // The first button queues both formats in a single call and the second only HTML, so two
    // clicks give two sets. The handler runs within the click, and no wait is needed.
    inspector.findChild<QPushButton*>("generate-all-exports")->click();
    inspector.findChild<QPushButton*>("generate-html-export")->click();
    EXPECT_EQ(queued, (std::vector<std::set<BookExportFormat>>{{BookExportFormat::markdown, BookExportFormat::html},
                                                               {BookExportFormat::html}}));
    bool namesProvider = false;
    for (auto* label : inspector.findChildren<QLabel*>()) namesProvider |= label->text().contains("最後にClaudeで");
    EXPECT_TRUE(namesProvider);
}

// The two export requests go out together: when one fails the other is
// cancelled rather than waited for, and leaving the tab cancels its check.
TEST_F(EditingSheetsTest, InspectorCancelsTheOtherRequestAndOnLeavingTheTab) {
    Book book = storedBook();
    BookStructureInspectorInput input;
    input.book = book;
    input.api = &api;
    input.actor = &actor;
    input.notifications = &notifications;
    BookStructureInspectorView inspector(input);

    // The document manifest hangs; the export list fails: the check ends
    // without the manifest ever answering (it may be cancelled before it
    // even reaches the backend).
    backend().hold({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"count", 1}});
    // The manifest is held and never answers, so the loading flag can only go down if the failing
    // export list ends the whole check.
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/exports"}, {"status", 503}, {"count", 1}});
    inspector.selectTab(BookStructureInspectorView::Tab::exportTab);
    ASSERT_TRUE(waitFor(actor, [&] { return !inspector.isLoadingExports(); }));
    ASSERT_TRUE(inspector.exportErrorMessage());
    // If the manifest request was cancelled before it arrived, its hold is still armed. It is
    // removed so that the next manifest request is caught by the new hold, which is the one being
    // waited on.
    backend().clearHolds();

    // A second check held on the manifest: leaving the tab ends it.
    const auto hold = backend().hold({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"count", 1}});
    // The inspector is already on the export tab, so the test leaves and comes back to start a
    // second check.
    inspector.selectTab(BookStructureInspectorView::Tab::page);
    inspector.selectTab(BookStructureInspectorView::Tab::exportTab);
    EXPECT_FALSE(inspector.exportErrorMessage()) << "a new check first clears the message";
    // Makes sure the request has reached the backend, so leaving the tab cancels a check that is
    // really in flight.
    ASSERT_TRUE(backend().waitUntilHeld(hold, 1));
    inspector.selectTab(BookStructureInspectorView::Tab::document);
    ASSERT_TRUE(waitFor(actor, [&] { return !inspector.isLoadingExports(); }));
    // A check cancelled by leaving the tab ends with a message too, just as a failed one does.
    EXPECT_TRUE(inspector.exportErrorMessage());
    backend().clearHolds();
}

// The description is optional because absent and empty are different cases in the gallery; the
// source decides whether a figure can be cropped again.
BookFigure figureOn(std::string id, std::int64_t page, std::optional<std::string> description,
                    std::string source = "detected") {
    BookFigure figure;
    figure.id = std::move(id);
    figure.pageNumber = page;
    figure.kind = "図";
    figure.number = "1";
    figure.title = "構成図";
    figure.description = std::move(description);
    figure.source = std::move(source);
    figure.crop = testing::kSquare;
    return figure;
}

// Builds a new editor for each case from one input that is changed step by step, so each view
// reflects the input as it was when built.
TEST_F(EditingSheetsTest, FigureEditorSectionsAndHandOff) {
    struct Saved {
        std::string kind, number, title, description, purpose;
    };
    std::vector<Saved> saves;
    std::vector<std::pair<NormalizedRect, std::string>> regenerations;
    FigureEditorInput input;
    // A figure with an uploaded image has no section for cropping again; the same input with
    // source "detected" does.
    input.figure = figureOn("f1", 3, std::nullopt, "human-image-upload");
    input.saveText = [&](auto& k, auto& n, auto& t, auto& d, auto& p) { saves.push_back({k, n, t, d, p}); };
    input.regenerate = [&](const NormalizedRect& crop, const std::string& instruction) {
        regenerations.emplace_back(crop, instruction);
    };
    input.actor = &actor;
    {
        FigureEditorView upload(input);
        EXPECT_EQ(upload.windowTitle(), "図表を編集 · p.3");
        EXPECT_FALSE(upload.findChild<QWidget*>("figure-editor-recrop-section"));
    }
    input.figure.source = "detected";
    FigureEditorView editor(input);
    EXPECT_TRUE(editor.findChild<QWidget*>("figure-editor-recrop-section"));
    EXPECT_FALSE(editor.cropView()) << "no page, no crop view";
    auto* kind = child<QLineEdit>(editor, "figure-editor-kind-field");
    // A kind made only of white space counts as empty and blocks saving.
    kind->setText("  \n");
    EXPECT_FALSE(child<QPushButton>(editor, "figure-editor-save-button")->isEnabled());
    kind->setText(" 表 ");
    // The preview trims the kind, giving "表 1", while the save callback below receives the text
    // exactly as typed, blanks included. Whoever implements that callback must expect untrimmed
    // text.
    EXPECT_EQ(child<QLabel>(editor, "figure-editor-preview")->text(), "表示： 表 1");
    child<QLineEdit>(editor, "figure-editor-title-field")->setText(" 題 ");
    child<QPushButton>(editor, "figure-editor-save-button")->click();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].kind, " 表 ");
    EXPECT_EQ(saves[0].title, " 題 ");
    // The figure has no description, and the callback gets an empty string for it.
    EXPECT_EQ(saves[0].description, "");

    FigureEditorView again(input);
    child<QPushButton>(again, "figure-editor-regenerate-button")->click();
    ASSERT_EQ(regenerations.size(), 1u);
    // With nothing changed, the figure's own crop is handed over along with an empty instruction.
    // This works even without a page, when no crop view exists.
    EXPECT_EQ(regenerations[0].first, testing::kSquare);
    EXPECT_EQ(regenerations[0].second, "");

    // While descriptions are being generated, both saving and regenerating are off.
    input.isGeneratingDescriptions = true;
    FigureEditorView busy(input);
    EXPECT_FALSE(child<QPushButton>(busy, "figure-editor-save-button")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(busy, "figure-editor-regenerate-button")->isEnabled());
}

// Goes through the sheet with one action and then with both, and checks that an image can be added
// only while its data is loaded.
TEST_F(EditingSheetsTest, ManualCaptureModesImagesAndHandOff) {
    testing::TemporaryDirectory folder;
    const auto png = folder.path() / "figure-3.png";
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));

    std::vector<std::tuple<std::int64_t, NormalizedRect, std::string>> manual;
    std::vector<std::tuple<std::int64_t, std::string, std::string, QByteArray>> images;
    ManualFigureAddInput input;
    input.initialPageNumber = 2;
    // With no pages and an initial page of 2, the selection is clamped to 1.
    input.pageCount = 0;
    input.addManualFigure = [&](std::int64_t p, const NormalizedRect& c, const std::string& i) {
        manual.emplace_back(p, c, i);
    };
    input.addCustomImage = [&](std::int64_t p, const std::string& t, const std::string& n, const QByteArray& d) {
        images.emplace_back(p, t, n, d);
    };
    input.actor = &actor;

    // One action: no picker, that action's mode; the stepper spans 1…1.
    input.supportsAIRefinement = true;
    {
        ManualFigureAddView ai(input);
        EXPECT_FALSE(ai.findChild<QWidget*>("manual-figure-mode-picker"));
        EXPECT_EQ(ai.mode(), ManualFigureAddMode::ai);
        EXPECT_EQ(ai.selectedPage(), 1);
        ai.add();
        ASSERT_EQ(manual.size(), 1u);
        // The untouched crop leaves a margin of 0.08 on each side: 0.08 + 0.84 + 0.08 = 1.
        EXPECT_EQ(std::get<1>(manual[0]), (NormalizedRect{0.08, 0.08, 0.84, 0.84}));
    }

    input.supportsCustomImage = true;
    // With nine pages the initial page 2 is in range, so it is kept and handed over with the image
    // below.
    input.pageCount = 9;
    ManualFigureAddView both(input);
    EXPECT_TRUE(both.findChild<QWidget*>("manual-figure-mode-picker"));
    both.setMode(ManualFigureAddMode::image);
    EXPECT_TRUE(child<QRadioButton>(both, "manual-figure-mode-image")->isChecked());
    EXPECT_FALSE(both.canAdd());
    both.importImage(QString::fromStdString(png.string()));
    EXPECT_EQ(both.imageTitle(), "figure-3");
    EXPECT_EQ(both.imageName(), "figure-3.png");
    EXPECT_TRUE(both.canAdd());
    // A file that can't be read clears the data of the earlier image and takes over the name, but
    // leaves the title alone. Adding depends on the data, so it is off again until the next
    // import.
    both.importImage(QString::fromStdString((folder.path() / "missing.webp").string()));
    EXPECT_FALSE(both.imageData());
    EXPECT_EQ(both.imageName(), "missing.webp");
    EXPECT_EQ(both.imageTitle(), "figure-3");
    EXPECT_FALSE(both.canAdd());
    both.importImage(QString::fromStdString(png.string()));
    both.add();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(std::get<0>(images[0]), 2);
    EXPECT_EQ(std::get<1>(images[0]), "figure-3");
    // The callback must get the file's own bytes, not a re-encoded picture. The file is opened in
    // binary mode, since text mode can alter bytes on some platforms.
    std::ifstream stored(png, std::ios::binary);
    EXPECT_EQ(std::get<3>(images[0]).toStdString(), std::string(std::istreambuf_iterator<char>(stored), {}));

    input.isGeneratingDescriptions = true;
    ManualFigureAddView busy(input);
    EXPECT_FALSE(busy.canAdd());
    EXPECT_FALSE(child<QPushButton>(busy, "manual-figure-add-button")->isEnabled());
}

// The gallery's figure deletion and the metadata editor's book deletion ask
// in a dialog of their own: Return and Escape cancel, only a click deletes.
TEST_F(EditingSheetsTest, ReturnAndEscapeCancelTheFigureAndBookDeletions) {
    // Answers the next modal dialog: a key, or a click on `button`.
    const auto answerNextDialog = [](std::optional<Qt::Key> key, QString button = {}) {
        // The dialog runs its own event loop and blocks the caller, so the answer is scheduled
        // before it opens and fires inside that loop. The key and the button text are captured by
        // value because the helper has returned by then.
        QTimer::singleShot(0, [key, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->defaultButton() && box->defaultButton()->text() == "キャンセル");
            if (key) {
                QTest::keyClick(box, *key);
                return;
            }
            for (auto* b : box->buttons())
                if (b->text() == button) return b->click();
            ADD_FAILURE() << "no button " << button.toStdString();
            // Closes the dialog when the button isn't found; otherwise its loop would go on and
            // the test would hang.
            box->reject();
        });
    };

    std::vector<std::string> excluded;
    BookFigureGalleryInput gallery;
    gallery.currentPage = 1;
    gallery.pageCount = 4;
    gallery.selectPage = [](std::int64_t) {};
    gallery.generateDescriptions = [] {};
    gallery.addManualFigure = [](std::int64_t, const NormalizedRect&, const std::string&) {};
    gallery.regenerateFigure = [](const BookFigure&, const NormalizedRect&, const std::string&) {};
    gallery.excludeFigure = [&](const BookFigure& f) { excluded.push_back(f.id); };
    gallery.thumbnails.actor = &actor;
    BookFigure figure;
    figure.id = "f1";
    figure.pageNumber = 1;
    figure.title = "図1";
    gallery.figures = {figure};
    // No confirmExclusion hook is set on this view, so the gallery's own dialog opens.
    BookFigureGalleryView galleryView(gallery);
    galleryView.show();
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        answerNextDialog(key);
        // Returns only after the dialog is closed, so the list can be checked right away.
        galleryView.runCardAction(figure, "exclude");
        EXPECT_TRUE(excluded.empty()) << key;
    }
    answerNextDialog(std::nullopt, "削除する");
    galleryView.runCardAction(figure, "exclude");
    EXPECT_EQ(excluded, std::vector<std::string>{"f1"});

    int deletions = 0;
    BookMetadataEditorInput metadata;
    metadata.book = storedBook();
    metadata.api = &api;
    metadata.actor = &actor;
    // Counts the calls and answers at once, so the count is final when the click returns.
    metadata.didDelete = [&](const Book&, std::function<void(bool)> answer) {
        ++deletions;
        answer(true);
    };
    BookMetadataEditorView editor(metadata);
    editor.show();
    auto* remove = child<QPushButton>(editor, "metadata-delete-book-button");
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        answerNextDialog(key);
        remove->click();
        EXPECT_EQ(deletions, 0) << key;
    }
    // The button's text includes the book's title, so it must match the one given in storedBook().
    answerNextDialog(std::nullopt, "「吾輩は猫である」を完全に削除");
    remove->click();
    EXPECT_EQ(deletions, 1);
}

// Covers the gallery's header, card actions, exclusion, busy state and opening of a figure.
TEST_F(EditingSheetsTest, GalleryButtonsCardsAndDeletion) {
    std::vector<std::int64_t> selected;
    std::vector<std::string> excluded, regenerated;
    int generated = 0;
    BookFigureGalleryInput input;
    input.currentPage = 3;
    input.pageCount = 10;
    input.selectPage = [&](std::int64_t page) { selected.push_back(page); };
    input.generateDescriptions = [&] { ++generated; };
    input.addManualFigure = [](std::int64_t, const NormalizedRect&, const std::string&) {};
    input.regenerateFigure = [&](const BookFigure& f, const NormalizedRect&, const std::string&) {
        regenerated.push_back(f.id);
    };
    input.excludeFigure = [&](const BookFigure& f) { excluded.push_back(f.id); };
    input.thumbnails.actor = &actor;

    {
        // The generate button is off without figures, even though its callback is set.
        BookFigureGalleryView empty(input);
        EXPECT_FALSE(child<QPushButton>(empty, "generate-figure-descriptions-button")->isEnabled());
        EXPECT_EQ(child<QLabel>(empty, "figure-gallery-count")->text(), "0件");
        // In English the count names the figures, singular and plural.
        setStringTableDirectory(dataDirectory() / "strings");
        setInterfaceLanguage(InterfaceLanguage::english);
        for (const auto& [n, text] : std::vector<std::pair<int, QString>>{
                 {0, "0 figures"}, {1, "1 figure"}, {3, "3 figures"}}) {
            // Each case works on its own copy, so the shared input stays without figures.
            auto counted = input;
            for (int i = 0; i < n; ++i) counted.figures.push_back(figureOn("f" + std::to_string(i), 2, std::nullopt));
            BookFigureGalleryView gallery(counted);
            EXPECT_EQ(child<QLabel>(gallery, "figure-gallery-count")->text(), text);
        }
        // The language is shared by the whole process, and the button texts checked below are
        // Japanese.
        setInterfaceLanguage(InterfaceLanguage::japanese);
    }

    // One figure with a description, one with an empty description, and an uploaded one on another
    // page.
    input.figures = {figureOn("a", 3, std::string("説明")), figureOn("b", 3, std::string("")),
                     figureOn("c", 5, std::string("説明"), "human-image-upload")};
    BookFigureGalleryView gallery(input);
    gallery.resize(860, 760);
    gallery.show();
    processQtEvents();
    auto* generate = child<QPushButton>(gallery, "generate-figure-descriptions-button");
    EXPECT_EQ(generate->text(), "切り抜き・解説を再生成") << "an empty description counts as described";
    // Turning the empty description of "b" into an absent one is the only change, and it switches
    // the button from regenerating to generating.
    auto withAbsent = input.figures;
    withAbsent[1].description.reset();
    gallery.setFigures(withAbsent);
    EXPECT_EQ(generate->text(), "切り抜き・解説を生成");
    // An uploaded image offers no regeneration, matching the figure editor, which hides its crop
    // section for the same source.
    EXPECT_EQ(gallery.cardActions(input.figures[2]), (std::vector<std::string>{"edit", "exclude"}));
    EXPECT_EQ(gallery.cardActions(input.figures[0]), (std::vector<std::string>{"edit", "regenerate", "exclude"}));

    // The cards of the current page say so.
    int current = 0;
    // Visibility is tested relative to the gallery, so hidden labels aren't counted. Figures "a"
    // and "b" are on the current page 3 and "c" is on page 5, which gives 2.
    for (auto* label : gallery.findChildren<QLabel*>("figure-card-current")) current += label->isVisibleTo(&gallery);
    EXPECT_EQ(current, 2);

    // The hook replaces the modal dialog, so both answers can be tested without an event loop.
    gallery.confirmExclusion = [](const BookFigure&) { return false; };
    gallery.runCardAction(input.figures[0], "exclude");
    EXPECT_TRUE(excluded.empty());
    gallery.confirmExclusion = [](const BookFigure&) { return true; };
    gallery.runCardAction(input.figures[0], "exclude");
    EXPECT_EQ(excluded, std::vector<std::string>{"a"});

    gallery.setGeneratingDescriptions(true);
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_TRUE(generate->text().isEmpty()) << "only the busy bar shows";
    EXPECT_TRUE(child<QWidget>(gallery, "generate-figure-descriptions-progress")->isVisibleTo(&gallery));
    EXPECT_FALSE(child<QPushButton>(gallery, "add-figure-button")->isEnabled());
    auto* actions = gallery.grid()->cellAt(0)->findChild<QToolButton*>("figure-card-actions");
    ASSERT_TRUE(actions);
    EXPECT_FALSE(actions->isEnabled()) << "card actions are off while figure work runs";
    // Runs the action directly, past the disabled button: the gallery itself must refuse it while
    // work is going on.
    gallery.runCardAction(input.figures[0], "regenerate");
    EXPECT_TRUE(regenerated.empty());
    gallery.setGeneratingDescriptions(false);

    // Opening a card selects the figure's page, here 5, and closes the gallery.
    gallery.openFigure(input.figures[2]);
    EXPECT_EQ(selected, std::vector<std::int64_t>{5});
    EXPECT_FALSE(gallery.isVisible());
}

} // namespace
} // namespace tomelet
