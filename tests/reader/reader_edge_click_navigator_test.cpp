/*
 * Sends clicks to ReaderEdgeClickNavigator over a real page view model and records the page turns
 * it asks for. The fixture opens a five-page PDF, gives its first page a link and a highlight,
 * fits it into a 700 by 800 view and attaches the navigator. Each click is a recorded mouse-down
 * followed by handleClick, in that order, since the click count and the selection belong to the
 * mouse-down.
 */
#include "page_view_fixtures.h"
#include "reader/reader_edge_click_navigator.h"
#include "reader/pdf_page_view_model.h"

#include <gtest/gtest.h>

#include <optional>

namespace tomelet {
namespace {

struct EdgeFixture {
    static constexpr double kWidth = 700;
    std::shared_ptr<testing::AnnotatedPageSource> source = testing::openFixture("reader/five-pages.pdf");
    PdfPageViewModel view;
    ReaderEdgeClickNavigator navigator;
    // Directions passed to the callback: -1 for the left edge, +1 for the right.
    std::vector<int> turns;
    EdgeFixture() {
        PdfAnnotationInfo link;
        link.type = "Link";
        link.url = "https://example.org";
        link.bounds = {0, 0, 600, 100}; // the page's bottom band
        PdfAnnotationInfo highlight;
        highlight.type = "Highlight";
        // Starts where the link ends, covering heights 100 to 200, so a point can hit one
        // annotation without the other.
        highlight.bounds = {0, 100, 600, 100};
        source->byPage[0] = {link, highlight};
        view.setDocument(source);
        view.setDisplayMode(PdfDisplayMode::singlePage);
        view.resizeView({kWidth, 800}, {kWidth, 800});
        view.setAutoScales(true);
        // The callback captures this, so the fixture has to stay at its address while attached.
        navigator.attach(view.weakRef(), [this](int d) { turns.push_back(d); });
    }
    std::optional<int> click(double fractionX, double y = 400, int clickCount = 1, ReaderModifiers mods = 0) {
        // Emptied first, so a click that turns nothing returns nullopt instead of an earlier
        // click's direction.
        turns.clear();
        PdfPoint p{fractionX * kWidth, y};
        navigator.recordMouseDown({p, clickCount, true});
        navigator.handleClick({p, mods});
        if (turns.empty()) return std::nullopt;
        return turns.front();
    }
};

// The x values are fractions of the 700-wide view: 0.10 is 70 and turns back, while 0.20 is 140,
// exactly on the mark, and does nothing.
TEST(ReaderEdgeClickNavigator, ZonesAndClickRules) {
    EdgeFixture f;
    struct Case {
        double x;
        int clickCount;
        ReaderModifiers mods;
        std::optional<int> turn;
    } cases[] = {
        {0.10, 1, 0, -1},
        {0.90, 1, 0, +1},
        {0.50, 1, 0, std::nullopt},
        {0.20, 1, 0, std::nullopt}, // the 20 % and 80 % marks belong to the middle
        {0.80, 1, 0, std::nullopt},
        {0.10, 2, 0, std::nullopt}, // part of a double click
        {0.10, 1, readerModifierShift, std::nullopt},
        {0.90, 1, readerModifierCommand, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(f.click(c.x, 400, c.clickCount, c.mods), c.turn) << c.x << " " << c.clickCount;
}

TEST(ReaderEdgeClickNavigator, LinksSelectionAndZoomBlockTurns) {
    EdgeFixture f;
    // The link band and the highlight band of page 0, near the left edge.
    double linkY = f.view.convertPointFromPage({50, 50}, 0).y;
    double highlightY = f.view.convertPointFromPage({50, 150}, 0).y;
    double pageLeft = f.view.convertPointFromPage({0, 0}, 0).x;
    double x = (pageLeft + 5) / EdgeFixture::kWidth;
    // Without this, a page starting further in would put the click in the middle zone, and the
    // link check would pass without testing the link.
    ASSERT_LT(x, 0.2);
    EXPECT_EQ(f.click(x, linkY), std::nullopt);
    // Only the link blocks the turn; a highlight at the same x lets it through.
    EXPECT_EQ(f.click(x, highlightY), -1);
    // Text selected at mouse-down.
    f.view.selectLines(0, 0, 0);
    EXPECT_EQ(f.click(0.1), std::nullopt);
    f.view.clearSelection();
    // Zoomed to 150 % of the fit, then back.
    double fit = f.view.scaleFactor();
    f.view.setScaleFactor(fit * 1.5);
    EXPECT_EQ(f.click(0.9), std::nullopt);
    f.view.setScaleFactor(fit);
    EXPECT_EQ(f.click(0.9), 1);
    // The bridge's own test wins over the built-in one.
    f.navigator.isZoomedIn = [](PdfPageView&) { return true; };
    // The scale is back at the fit, where the same click has just turned the page, so only the
    // replaced test can block it.
    EXPECT_EQ(f.click(0.9), std::nullopt);
}

} // namespace
} // namespace tomelet
