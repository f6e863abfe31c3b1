// The editing sheets drawn for review: `ui_editing_screenshots` writes them
// as PNGs (with TOMELET_SCREENSHOT_DIR set); otherwise the test only checks
// that every sheet lays out with its content.
#include "editing_fixture.h"

#include "backend/api_client.h"
#include "ui/editing/book_figure_gallery_view.h"
#include "ui/editing/book_metadata_editor_view.h"
#include "ui/editing/book_structure_inspector_view.h"
#include "ui/editing/figure_editor_view.h"
#include "ui/editing/manual_figure_add_view.h"
#include "ui/editing/page_crop_selection_view.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using testing::processQtEvents;
using testing::saveScreenshot;
using testing::waitFor;

// Fixture for drawing each sheet without a backend process. The actor is declared first because
// the notification centre is built on its address, and members are destroyed in reverse order, so
// the centre goes before the actor.
class EditingScreenshotTest : public ::testing::Test {
protected:
    ManualMainActor actor;
    NotificationCenter notifications{&actor};
    std::shared_ptr<pdf::Document> document = testing::squarePdf();
    // Lets the inspector make its export requests without a server; it is the one sheet here that
    // is given a client.
    APIClient unreachable{"http://127.0.0.1:9",
                          APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};

    // Maps 1-based logical pages to 0-based PDF indexes: page 1 gives index 0 (upright), page 2
    // gives index 1 (turned), and 7 gives nullopt. The lambda copies the shared pointer, so the
    // document lives as long as the callback does.
    PageForLogicalPage pages() {
        return [doc = document](std::int64_t page) -> std::optional<EditingPdfPage> {
            if (page < 1 || page > 2) return std::nullopt;
            return EditingPdfPage{doc, static_cast<int>(page - 1)};
        };
    }
    // Layout needs the widget shown and Qt's events run before the picture is saved. The actor
    // isn't run here, so a caller that needs a rendered page must wait for it first.
    void shoot(QWidget& sheet, const std::string& name) {
        sheet.show();
        processQtEvents();
        saveScreenshot(sheet, name);
    }
};

// The id doubles as the figure number. No image digest is set, so a thumbnail can only be cut from
// the page, where the crop lands on the black square.
BookFigure figure(std::string id, std::int64_t page, std::optional<std::string> description) {
    BookFigure f;
    f.id = std::move(id);
    f.pageNumber = page;
    f.kind = "図";
    f.number = f.id;
    f.title = "調査地点の配置";
    f.description = std::move(description);
    f.purpose = "本文の調査方法を補う";
    f.crop = testing::kSquare;
    f.isCropReviewedByCodex = true;
    f.source = "detected";
    return f;
}

// The views are locals that hold pointers to the fixture's actor, client and notification centre;
// they are destroyed when the body returns, before those members.
TEST_F(EditingScreenshotTest, Screenshots) {
    // Covers three kinds of card: described, without a description, and on page 7, for which
    // pages() has no PDF page.
    BookFigureGalleryInput gallery;
    gallery.figures = {figure("1", 1, std::string("黒い正方形で示した調査地点。")), figure("2", 2, std::nullopt),
                       figure("3", 7, std::string("ページのない図表"))};
    gallery.pageForLogicalPage = pages();
    gallery.currentPage = 1;
    gallery.pageCount = 2;
    gallery.generateDescriptions = [] {};
    gallery.addManualFigure = [](std::int64_t, const NormalizedRect&, const std::string&) {};
    gallery.excludeFigure = [](const BookFigure&) {};
    gallery.regenerateFigure = [](const BookFigure&, const NormalizedRect&, const std::string&) {};
    // Only the actor is set here, which is enough for thumbnails rendered from the page.
    gallery.thumbnails.actor = &actor;
    BookFigureGalleryView galleryView(gallery);
    galleryView.resize(860, 760);
    galleryView.show();
    processQtEvents();
    // Two is the most that can be reached, since the third figure has neither a page nor a stored
    // image. The cards are looked up again on each poll, so no pointer to a card is kept between
    // polls.
    EXPECT_TRUE(waitFor(actor, [&] {
        int ready = 0;
        // No meta-object of their own: found by name, then cast.
        for (auto* w : galleryView.findChildren<QWidget*>("figure-thumbnail")) {
            auto* t = dynamic_cast<FigureThumbnail*>(w);
            ready += t && t->state() == FigureThumbnail::State::image;
        }
        return ready >= 2;
    }));
    shoot(galleryView, "editing-gallery");

    FigureEditorInput editor;
    editor.figure = figure("1", 1, std::string("黒い正方形で示した調査地点。"));
    editor.page = EditingPdfPage{document, 0};
    editor.actor = &actor;
    FigureEditorView editorView(editor);
    editorView.resize(760, 820);
    editorView.show();
    EXPECT_TRUE(waitFor(actor, [&] { return !editorView.cropView()->picture().isNull(); }));
    shoot(editorView, "editing-figure-editor");

    ManualFigureAddInput capture;
    capture.initialPageNumber = 2;
    capture.pageCount = 2;
    capture.pageForLogicalPage = pages();
    capture.supportsAIRefinement = true;
    capture.supportsCustomImage = true;
    capture.actor = &actor;
    ManualFigureAddView captureView(capture);
    captureView.resize(760, 820);
    captureView.show();
    // Page 2 is the turned page, so the shot shows a landscape picture. A crop view that doesn't
    // exist yet counts as not ready.
    EXPECT_TRUE(waitFor(actor, [&] {
        auto* crop = dynamic_cast<PageCropSelectionView*>(captureView.findChild<QWidget*>("page-crop-selection"));
        return crop && !crop->picture().isNull();
    }));
    shoot(captureView, "editing-capture-ai");
    // No image is imported, so this draws the image mode before a file is chosen.
    captureView.setMode(ManualFigureAddMode::image);
    shoot(captureView, "editing-capture-image");

    Book book;
    book.id = "b1";
    book.title = "吾輩は猫である";
    book.authors = {"夏目漱石"};
    book.language = "ja";
    BookDetails details;
    details.publisher = "岩波書店";
    details.primaryWritingMode = BookPrimaryWritingMode::vertical;
    details.fieldProvenance = {{"title", JSONValue("human")}, {"publisher", JSONValue("human")}};
    book.details = details;
    BookMetadataEditorInput metadata;
    metadata.book = book;
    metadata.regenerateBibliographicMetadata = [](const Book&) {};
    metadata.actor = &actor;
    BookMetadataEditorView metadataView(metadata);
    metadataView.resize(600, 900);
    shoot(metadataView, "editing-metadata");

    ReaderPage page;
    page.pageNumber = 1;
    // y runs upwards from the bottom of the page: the chapter heading at 0.95 is near the top and
    // the page number at 0.03 near the bottom. The first two lines have no role, while the third
    // carries an explicit unknown one.
    for (auto [text, y, role] : {std::tuple{"吾輩は猫である。", 0.5, std::optional<OCRRegionRole>{}},
                                 std::tuple{"第一章", 0.95, std::optional<OCRRegionRole>{}},
                                 std::tuple{"— 3 —", 0.03, std::optional<OCRRegionRole>{OCRRegionRole::unknown}}}) {
        OCRLine line;
        line.text = text;
        line.x = 0.2;
        line.y = y;
        line.width = 0.6;
        line.height = 0.02;
        line.role = role;
        line.writingMode = OCRWritingMode::vertical;
        page.ocr.lines.push_back(line);
    }
    BookStructureDocument structure;
    structure.language = "ja";
    structure.pageCount = 120;
    // The first chapter and its subsection both start on page 3 and differ in level, so the shot
    // shows nesting. Ends are start + 30, here 33, 33 and 70, within the 120 pages.
    for (auto [title, start, level] : {std::tuple{"第一章", 3, 1}, std::tuple{"一 名前はまだない", 3, 2},
                                       std::tuple{"第二章", 40, 1}}) {
        BookSection s;
        s.id = title;
        s.title = title;
        s.startPage = start;
        s.endPage = start + 30;
        s.level = level;
        structure.sections.push_back(s);
    }
    BookStructureInspectorInput inspector;
    inspector.book = book;
    inspector.page = page;
    inspector.structure = structure;
    inspector.generateExports = [](const Book&, const std::set<BookExportFormat>&) {};
    inspector.polishProviderName = "Claude";
    inspector.actor = &actor;
    inspector.api = &unreachable;
    inspector.notifications = &notifications;
    BookStructureInspectorView inspectorView(inspector);
    inspectorView.resize(620, 760);
    // No tab has been selected yet, so this draws the one the inspector opens on.
    shoot(inspectorView, "editing-inspector-page");
    inspectorView.selectTab(BookStructureInspectorView::Tab::document);
    shoot(inspectorView, "editing-inspector-sections");
    // Nothing listens on the discard port: the check fails and says so.
    inspectorView.selectTab(BookStructureInspectorView::Tab::exportTab);
    // This wait means something only because selecting the export tab raises the loading flag at
    // once; otherwise it could pass before the check began.
    EXPECT_TRUE(waitFor(actor, [&] { return !inspectorView.isLoadingExports(); }));
    shoot(inspectorView, "editing-inspector-export");
}

} // namespace
} // namespace tomelet
