// The chosen and shown layout, the fit and the saved display choices of an
// open book, and the structure overlay of its current page.
#include "ocr_line_builder.h"
#include "reader/reader_structure_colors.h"
#include "reader_store_fixture.h"

#include <limits>

namespace tomelet {
namespace {

using testing::ocrLine;

class ReaderLayoutOverlayTest : public testing::ReaderStoreTest {
protected:
    // Looks for the stored key before loading, so a book with no saved choices gives nullopt,
    // whatever load() would return for it. The tests use this to tell "nothing written" from
    // "defaults written".
    std::optional<ReaderBookDisplayPreferences> saved(const Book& book) const {
        const auto key = ReaderDisplayPreferenceStore::bookDisplayKey(book.id);
        if (!preferences->defaults()->value(key)) return std::nullopt;
        return preferences->load(book.id);
    }
};

TEST_F(ReaderLayoutOverlayTest, SpreadFallsBackToSingleBelow600PointsAndComesBack) {
    const auto book = bookWithPages(4);
    auto store = openStore(book);

    store->updateCanvasWidth(599);
    store->selectDisplayMode(ReaderDisplayMode::spread);  // not available here
    // The refused choice leaves no trace: the preferred mode stays single and no record is
    // written, so widening the canvas later would not bring up a spread.
    EXPECT_EQ(store->preferredDisplayMode.get(), ReaderDisplayMode::single);
    EXPECT_EQ(saved(book), std::nullopt);

    store->updateCanvasWidth(800);
    store->selectDisplayMode(ReaderDisplayMode::spread);
    EXPECT_EQ(store->displayMode.get(), ReaderDisplayMode::spread);
    // Layout and fit are saved as one record, so choosing a layout also writes the current fit.
    EXPECT_EQ(saved(book), (ReaderBookDisplayPreferences{ReaderDisplayMode::spread, ReaderFitMode::fitPage}));

    // Narrowing changes only the mode shown. The preferred spread stays in the saved record, and
    // isDisplayModeFallback() reports that the two differ.
    store->updateCanvasWidth(599);
    EXPECT_EQ(store->displayMode.get(), ReaderDisplayMode::single);
    EXPECT_TRUE(store->isDisplayModeFallback());
    EXPECT_EQ(saved(book)->layout, ReaderDisplayMode::spread);

    store->updateCanvasWidth(599.5);  // under a point: ignored
    EXPECT_EQ(store->canvasWidth.get(), 599);
    // NaN makes every ordered comparison false, so a stored NaN would upset later width checks;
    // the last good width has to stay.
    store->updateCanvasWidth(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(store->canvasWidth.get(), 599);

    // The limit is inclusive: exactly 600 allows a spread. The step from 599 is one full point, so
    // it is not ignored, and the spread returns without being chosen again.
    store->updateCanvasWidth(600);
    EXPECT_EQ(store->displayMode.get(), ReaderDisplayMode::spread);
    EXPECT_FALSE(store->isDisplayModeFallback());
}

TEST_F(ReaderLayoutOverlayTest, SpreadCanBeChosenBeforeTheFirstWidthReport) {
    auto store = openStore(bookWithPages(3));
    // Zero here means that no width has been reported yet. If it were treated as a real width, 0 <
    // 600 would refuse the spread.
    ASSERT_EQ(store->canvasWidth.get(), 0);
    store->selectDisplayMode(ReaderDisplayMode::spread);
    EXPECT_EQ(store->displayMode.get(), ReaderDisplayMode::spread);
}

TEST_F(ReaderLayoutOverlayTest, ChoosingTheCurrentFitDropsTheHandSetZoomAndSavesBoth) {
    const auto book = bookWithPages(2);
    auto store = openStore(book);
    store->customZoomScale.set(1.7);
    const auto revision = store->fitRevision.get();
    // Choosing the fit already in use is not a no-op: it clears the custom scale of 1.7 and raises
    // fitRevision by one, even though fitMode itself does not change.
    store->selectFitMode(store->fitMode.get());
    EXPECT_EQ(store->customZoomScale.get(), std::nullopt);
    EXPECT_EQ(store->fitRevision.get(), revision + 1);
    store->selectFitMode(ReaderFitMode::fitWidth);
    EXPECT_EQ(saved(book), (ReaderBookDisplayPreferences{ReaderDisplayMode::single, ReaderFitMode::fitWidth}));
}

TEST_F(ReaderLayoutOverlayTest, NothingIsSavedWhileChoicesAreNotKept) {
    const auto book = bookWithPages(2);
    auto store = openStore(book);
    // With this off, choices still take effect in the open store, but no record is written for the
    // book.
    store->persistsDisplayPreferences = false;
    store->selectDisplayMode(ReaderDisplayMode::continuous);
    store->selectFitMode(ReaderFitMode::actualSize);
    EXPECT_EQ(store->displayMode.get(), ReaderDisplayMode::continuous);
    EXPECT_EQ(store->fitMode.get(), ReaderFitMode::actualSize);
    EXPECT_EQ(saved(book), std::nullopt);
}

TEST_F(ReaderLayoutOverlayTest, ClosingDisplaySettingsLeavesAnotherPanelOpen) {
    auto store = openStore(bookWithPages(2));
    store->inspectorPanel.set(ReaderInspectorPanel::notebook);
    // Hiding display settings may clear inspectorPanel only when that panel is the one showing,
    // because all panels share this single value.
    store->setShowingDisplaySettings(false);
    EXPECT_EQ(store->inspectorPanel.get(), ReaderInspectorPanel::notebook);
    store->setShowingDisplaySettings(true);
    EXPECT_TRUE(store->isShowingDisplaySettings());
    store->setShowingDisplaySettings(false);
    EXPECT_EQ(store->inspectorPanel.get(), std::nullopt);
}

TEST(ReaderStructureColors, RolesAndPositionBands) {
    // Every line built here has the same mid-page box, centred at x 0.5 and y 0.525, so only the
    // role can decide the colour. An explicit unknown gives gray there, while the last case, also
    // mid-page but with no role set here, gives blue.
    const auto withRole = [](OCRRegionRole role) {
        auto line = ocrLine("x", 0.1, 0.5, 0.8, 0.05);
        line.role = role;
        return line;
    };
    struct Case {
        OCRLine line;
        ReaderSystemColor colour;
    } cases[] = {
        {withRole(OCRRegionRole::body), kReaderSystemBlue},
        {withRole(OCRRegionRole::header), kReaderSystemPurple},
        {withRole(OCRRegionRole::footer), kReaderSystemOrange},
        {withRole(OCRRegionRole::margin), kReaderSystemGreen},
        {withRole(OCRRegionRole::unknown), kReaderSystemGray},
        {ocrLine("x", 0.3, 0.095, 0.4, 0.02), kReaderSystemOrange},  // centre y 0.105: footer band
        {ocrLine("x", 0.3, 0.885, 0.4, 0.02), kReaderSystemPurple},  // centre y 0.895: header band
        {ocrLine("x", 0.03, 0.49, 0.04, 0.02), kReaderSystemGreen},  // centre x 0.05: side margin
        {ocrLine("x", 0.1, 0.49, 0.8, 0.02), kReaderSystemBlue},
    };
    for (const auto& c : cases) {
        const auto colour = structureRoleColor(c.line);
        EXPECT_EQ(colour.red, c.colour.red) << c.line.y;
        EXPECT_EQ(colour.green, c.colour.green) << c.line.y;
        EXPECT_EQ(colour.blue, c.colour.blue) << c.line.y;
    }
}

TEST_F(ReaderLayoutOverlayTest, OverlayBoxesTheCurrentPagesLinesOnly) {
    testing::StoredBookSpec spec;
    const auto path = folder() / "overlay.pdf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the book is stored from that path.
    std::ofstream(path, std::ios::binary) << testing::tinyPdf(
        std::vector<testing::TinyPdfPage>(3, testing::TinyPdfPage{"0 0 200 300", std::nullopt, 0, ""}));
    spec.sourcePDF = path;
    spec.process = false;
    // Keys are page numbers counted from 1, while page() below takes an index from 0: page 2 here
    // is page(1). Page 3 has no lines.
    spec.pageLines = {{1, {}},
                      {2, {ocrLine("本文", 0.1, 0.5, 0.8, 0.05), ocrLine("幅なし", 0.1, 0.4, 0, 0.05),
                           ocrLine("柱", 0.3, 0.095, 0.4, 0.02)}}};
    auto store = openStore(api.fetchBook(books.store(spec).id));
    store->structureOverlayEnabled = true;

    auto revision = store->annotationRevision.get();
    store->updateStructureOverlay();  // page 1: no lines, no items, still a redraw
    EXPECT_TRUE(store->document.get()->page(0)->annotations().empty());
    EXPECT_EQ(store->annotationRevision.get(), revision + 1);

    // Turning the page redraws the overlay by itself, with no call to updateStructureOverlay().
    store->goToPage(2);
    const auto page = store->document.get()->page(1);
    ASSERT_EQ(page->annotations().size(), 2u);  // the zero-width line gets none
    const auto& body = *page->annotations()[0];
    EXPECT_EQ(body.kind, ReaderPageAnnotation::Kind::square);
    EXPECT_DOUBLE_EQ(body.borderWidth, 1.4);
    // Line boxes are fractions of the page, here 200 by 300: x 0.1 * 200 = 20, y 0.5 * 300 = 150,
    // width 0.8 * 200 = 160, height 0.05 * 300 = 15. Y is measured from the bottom, which is why
    // low values fall in the footer band.
    EXPECT_NEAR(body.bounds.x, 20, 1e-9);
    EXPECT_NEAR(body.bounds.y, 150, 1e-9);
    EXPECT_NEAR(body.bounds.width, 160, 1e-9);
    EXPECT_NEAR(body.bounds.height, 15, 1e-9);
    // Outline and fill differ in opacity: 0.92 for the border, 0.1 for the interior.
    EXPECT_EQ(body.color, (ReaderRGBA{kReaderSystemBlue.red, kReaderSystemBlue.green, kReaderSystemBlue.blue, 0.92}));
    ASSERT_TRUE(body.interiorColor);
    EXPECT_DOUBLE_EQ(body.interiorColor->alpha, 0.1);
    // The second annotation belongs to the third line, since the zero-width one is skipped. Its
    // centre y is 0.095 + 0.01 = 0.105, in the footer band, hence orange.
    EXPECT_EQ(page->annotations()[1]->color.red, kReaderSystemOrange.red);

    // Moving on removes them; switching off leaves none.
    store->goToPage(3);
    // page still refers to page 2, so this shows that the page just left was cleared.
    EXPECT_TRUE(page->annotations().empty());
    store->goToPage(2);
    // The flag is a plain member, so setting it draws nothing; the update call after it takes away
    // what the return to page 2 drew.
    store->structureOverlayEnabled = false;
    store->updateStructureOverlay();
    EXPECT_TRUE(page->annotations().empty());
}

} // namespace
} // namespace tomelet
