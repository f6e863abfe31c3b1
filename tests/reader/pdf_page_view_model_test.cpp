/*
 * Drives the page view model without a window: a test gives it a document, a viewport, a display
 * mode and a scale, then reads back rows, frames, the current page and the selection. Page points
 * have y running up and are unscaled, while view points depend on layout and scale, so tests
 * convert between them through the model. Observers are counted to show that a call which changes
 * nothing reports nothing. Page and line indices start at zero.
 */
#include "page_view_fixtures.h"
#include "reader/pdf_page_view_model.h"

#include <gtest/gtest.h>

#include <limits>

namespace tomelet {
namespace {

using testing::openFixture;

// Counts the page and scale reports of one view. The callbacks capture this, so an instance must
// stay where it was built while the view can still report; a copy would leave them writing to the
// first object. The tokens are kept beside the counters they serve.
struct Counting {
    int pageChanges = 0;
    int scaleChanges = 0;
    PdfPageView::ObserverToken a, b;
    explicit Counting(PdfPageView& view) {
        a = view.observePageChanged([this] { ++pageChanges; });
        b = view.observeScaleChanged([this] { ++scaleChanges; });
    }
};

TEST(PdfPageViewModel, SpreadRowsAsBookRightToLeft) {
    PdfPageViewModel view;
    view.setDocument(openFixture("reader/five-pages.pdf"));
    view.setViewportSize({1000, 800});
    view.setScaleFactor(0.5);
    view.setDisplayMode(PdfDisplayMode::twoUp);
    // As a book, page 0 stands alone like a cover and pairs start at page 1, which turns five
    // pages into three rows.
    view.setDisplaysAsBook(true);
    view.setDisplaysRTL(true);
    auto rows = view.rows();
    ASSERT_EQ(rows.size(), 3u); // [0] [1 2] [3 4]
    ASSERT_EQ(rows[1].size(), 2u);
    // Right to left: the first page of a spread sits on the right.
    EXPECT_EQ(rows[1][0].index, 1);
    EXPECT_GT(rows[1][0].frame.x, rows[1][1].frame.x);
    // Each page has its 4-point margins: the pages are 8 points apart.
    EXPECT_DOUBLE_EQ(rows[1][0].frame.x - rows[1][1].frame.maxX(), 8);
    // Page 4 is the second page of the last row. It becomes the current page itself, not the first
    // of its spread, and the whole row [3 4] is visible.
    view.goToPage(4);
    EXPECT_EQ(view.currentPage(), 4);
    auto visible = view.visiblePages();
    ASSERT_EQ(visible.size(), 2u);
    view.setDisplaysRTL(false);
    // Fetched again because rows is a copy of the earlier layout and does not follow the change of
    // direction.
    rows = view.rows();
    EXPECT_LT(rows[1][0].frame.x, rows[1][1].frame.x);
}

TEST(PdfPageViewModel, AutoScaleFitsTheRowAndRotatedPagesSwapSides) {
    PdfPageViewModel view;
    view.setDocument(openFixture("reader/rotated-page.pdf"));
    view.setViewportSize({608, 808});
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setAutoScales(true);
    // 400 × 600 page: (608 − 8) / 400 = 1.5 by width, (808 − 8) / 600 by height.
    EXPECT_NEAR(view.scaleFactor(), 800.0 / 600.0, 1e-9);
    view.goToPage(1); // turned by 90°: 600 wide, 400 high
    // With the sides swapped the width decides: 600 / 600 = 1 against 800 / 400 = 2. The scale
    // follows the page change without another call to setAutoScales.
    EXPECT_NEAR(view.scaleFactor(), 1.0, 1e-9);
    auto frame = view.visiblePages().at(0).frame;
    EXPECT_NEAR(frame.width, 600, 1e-9);
    EXPECT_NEAR(frame.height, 400, 1e-9);
}

TEST(PdfPageViewModel, PointConversionRoundTripsOnEveryRotation) {
    PdfPageViewModel view;
    view.setDocument(openFixture("reader/rotated-page.pdf"));
    view.setViewportSize({800, 800});
    // A scale other than 1 and a point with unequal coordinates let a missed scaling step or a
    // swapped axis show up in the way there and back.
    view.setScaleFactor(1.3);
    for (int page : {0, 1, 2}) {
        view.goToPage(page);
        PdfPoint pagePoint{123, 456};
        PdfPoint viewPoint = view.convertPointFromPage(pagePoint, page);
        PdfPoint back = view.convertPointToPage(viewPoint, page);
        EXPECT_NEAR(back.x, 123, 1e-9) << page;
        EXPECT_NEAR(back.y, 456, 1e-9) << page;
    }
}

TEST(PdfPageViewModel, DestinationsReportPagesAndSurviveModeAndScaleChanges) {
    PdfPageViewModel view;
    view.setDocument(openFixture("reader/five-pages.pdf"));
    view.setViewportSize({700, 500});
    view.setDisplayMode(PdfDisplayMode::singlePageContinuous);
    view.setScaleFactor(1);
    // Created after the setup so that the reports of setDocument, setDisplayMode and the first
    // setScaleFactor are not counted.
    Counting counts(view);
    view.goToDestination({3, 100.0, 500.0});
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_EQ(counts.pageChanges, 1);
    auto destination = view.currentDestination();
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->pageIndex, 3);
    // The destination is read back from the scroll position, hence the tolerance.
    EXPECT_NEAR(*destination->y, 500, 1e-6);
    view.goToDestination({3, 100.0, 500.0});
    EXPECT_EQ(counts.pageChanges, 1); // no move, no report
    // Doubling the scale moves everything in view space, so the model has to scroll again to keep
    // the same page point in place; page 3 and y = 500 must both survive.
    view.setScaleFactor(2);
    EXPECT_EQ(counts.scaleChanges, 1);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_NEAR(*view.currentDestination()->y, 500, 1e-6);
    view.setDisplayMode(PdfDisplayMode::singlePage);
    EXPECT_EQ(view.currentPage(), 3);
    // Out of range: nothing moves.
    view.goToPage(9);
    view.goToPage(-1);
    EXPECT_EQ(view.currentPage(), 3);
}

TEST(PdfPageViewModel, SelectsWholeLinesFromCharacterBoxes) {
    PdfPageViewModel view;
    view.setDocument(openFixture("reader/five-pages.pdf"));
    int changes = 0;
    auto token = view.observeSelectionChanged([&] { ++changes; });
    // Both line numbers are inclusive: 1 to 2 selects two lines, whose texts are joined by a
    // newline.
    view.selectLines(0, 1, 2);
    auto selection = view.currentSelection();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->text, "The quick brown fox\njumps over the lazy dog");
    ASSERT_EQ(selection->lines.size(), 2u);
    // The second line lies below the first in page space (y up).
    EXPECT_LT(selection->lines[1][0].bounds.y, selection->lines[0][0].bounds.y);
    view.selectLines(0, 1, 2);
    // Selecting the same lines again is no change, so the count stays at 1 until clearSelection
    // raises it to 2.
    EXPECT_EQ(changes, 1);
    view.clearSelection();
    EXPECT_FALSE(view.currentSelection());
    EXPECT_EQ(changes, 2);
}

TEST(PdfPageViewModel, JapaneseTextBookHasLinesOnItsFirstPage) {
    PdfPageViewModel view;
    view.setDocument(openFixture("fixtures/text-book-ja.pdf"));
    view.selectLines(0, 0, 0);
    auto selection = view.currentSelection();
    ASSERT_TRUE(selection);
    EXPECT_FALSE(selection->text.empty());
}

TEST(PdfPageViewModel, HitTestingFindsPagesAndTopmostAnnotation) {
    auto source = openFixture("reader/five-pages.pdf");
    PdfAnnotationInfo link;
    link.type = "Link";
    link.url = "https://example.org";
    link.bounds = {50, 600, 200, 50};
    PdfAnnotationInfo highlight;
    highlight.type = "Highlight";
    highlight.bounds = {50, 500, 200, 50};
    // Annotations are given before the document is set, in page space: the link covers y from 600
    // to 650 and the highlight y from 500 to 550, so (100, 620) and (100, 520) each hit one and
    // (100, 100) hits neither.
    source->byPage[0] = {link, highlight};
    PdfPageViewModel view;
    view.setDocument(source);
    view.setViewportSize({700, 900});
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setScaleFactor(1);
    PdfPoint onLink = view.convertPointFromPage({100, 620}, 0);
    EXPECT_EQ(view.pageForPoint(onLink, false), 0);
    EXPECT_EQ(view.annotationAtPoint(0, {100, 620})->type, "Link");
    EXPECT_EQ(view.annotationAtPoint(0, {100, 520})->type, "Highlight");
    EXPECT_FALSE(view.annotationAtPoint(0, {100, 100}));
    // The view point (1, 1) lies outside the page's frame: with false there is no page there, with
    // true the nearest one is given.
    EXPECT_FALSE(view.pageForPoint({1, 1}, false));
    EXPECT_EQ(view.pageForPoint({1, 1}, true), 0);
}

TEST(PdfPageViewModel, ScalesAreClampedAndNonNumbersIgnored) {
    PdfPageViewModel view;
    view.setDocument(openFixture("reader/five-pages.pdf"));
    view.setViewportSize({1000, 800});
    view.setMinScaleFactor(0.1);
    view.setMaxScaleFactor(8);
    struct Case {
        double asked;
        double shown;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each asked in turn: a non-number keeps what the previous one gave.
    for (const Case& c : {Case{1e9, 8}, Case{nan, 8}, Case{1.5, 1.5}, Case{nan, 1.5}, Case{-3, 0.1}, Case{inf, 8},
                          Case{-inf, 0.1}, Case{0, 0.1}}) {
        // Infinities are clamped like other large values, 8 for +inf and 0.1 for −inf; NaN alone
        // leaves the scale as it was, which is why the order of the cases matters.
        view.setScaleFactor(c.asked);
        EXPECT_EQ(view.scaleFactor(), c.shown) << c.asked;
    }
    // Bounds that are no positive finite number are not taken.
    view.setMaxScaleFactor(nan);
    view.setMinScaleFactor(-1);
    EXPECT_EQ(view.maxScaleFactor(), 8);
    EXPECT_EQ(view.minScaleFactor(), 0.1);
}

} // namespace
} // namespace tomelet
