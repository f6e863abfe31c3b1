#include "page_view_fixtures.h"
#include "reader/reader_pdf_coordinator.h"
#include "reader/reader_viewport_bridge.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tomelet {
namespace {

using namespace std::chrono_literals;

constexpr auto kDoubleClick = 300ms;

// A coordinator driving a window-free view over a real reader document, with
// the callbacks recorded and time in the test's hands.
struct Bridge {
    ManualMainActor actor;
    std::shared_ptr<ReaderPDFDocument> document;
    PdfPageViewModel view;
    NativePDFView value;
    std::shared_ptr<ReaderPDFCoordinator> coordinator;
    std::vector<int> pageReports;
    std::vector<int> turns;
    int toggles = 0;
    std::vector<std::optional<double>> zoomReports;

    Bridge(const std::string& fixture, ReaderDisplayMode mode, ReaderFitMode fit, PdfSize size = {800, 600},
           std::function<void(NativePDFView&)> before = nullptr) {
        document = ReaderPDFDocument::open(testing::readerFixture(fixture));
        view.resizeView(size, size);
        value.document = document;
        value.displayMode = mode;
        value.fitMode = fit;
        value.onPageChanged = [this](int page) {
            pageReports.push_back(page);
            value.targetPageIndex = page; // as the store does
        };
        value.onPageTurn = [this](int d) { turns.push_back(d); };
        value.onToggleChrome = [this] { ++toggles; };
        value.onCustomZoomChanged = [this](std::optional<double> s) { zoomReports.push_back(s); };
        if (before) before(value);
        coordinator = ReaderPDFCoordinator::make(value, actor, kDoubleClick);
        coordinator->attachView(view);
        update(); // the framework updates a view right after making it
        settle();
    }
    void update() { coordinator->update(value); }
    void settle() { actor.advance(1s); }
    void resize(PdfSize size) { view.resizeView(size, size); }
};

TEST(ReaderPDFCoordinator, FitScaleFormulas) {
    struct Case {
        const char* fixture;
        ReaderDisplayMode mode;
        ReaderFitMode fit;
        PdfSize viewport;
        int page;
        double expected;
    } cases[] = {
        // (1,000 − 8 × 2) / (600 × 2)
        {"reader/five-pages.pdf", ReaderDisplayMode::spread, ReaderFitMode::fitWidth, {1000, 800}, 0, 0.82},
        // A negative width scale is raised to 0.05.
        {"reader/five-pages.pdf", ReaderDisplayMode::spread, ReaderFitMode::fitWidth, {10, 800}, 0, 0.05},
        // The page turned by 90° is 600 wide: (608 − 8) / 600; its neighbour 400 wide.
        {"reader/rotated-page.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitWidth, {608, 800}, 1, 1.0},
        {"reader/rotated-page.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitWidth, {608, 800}, 0, 1.5},
        // Fit page in the continuous layout takes the height: (408 − 8) / 600.
        {"reader/rotated-page.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitPage, {1000, 408}, 0, 400.0 / 600},
        {"reader/five-pages.pdf", ReaderDisplayMode::continuous, ReaderFitMode::actualSize, {300, 300}, 0, 1.0},
    };
    for (auto& c : cases) {
        Bridge b(c.fixture, c.mode, c.fit, c.viewport, [&](NativePDFView& v) { v.targetPageIndex = c.page; });
        ASSERT_EQ(b.view.currentPage(), c.page);
        auto fit = b.coordinator->fitScale();
        ASSERT_TRUE(fit) << c.fixture;
        EXPECT_NEAR(*fit, c.expected, 1e-9) << c.fixture << " page " << c.page;
    }
    // In the paged layouts fit page is the view's own auto-scale.
    Bridge paged("reader/five-pages.pdf", ReaderDisplayMode::single, ReaderFitMode::fitPage);
    EXPECT_TRUE(paged.view.autoScales());
    EXPECT_DOUBLE_EQ(*paged.coordinator->fitScale(), paged.view.scaleFactorForSizeToFit());
}

TEST(ReaderPDFCoordinator, ZoomRequestsRunOncePerRevision) {
    Bridge b("reader/five-pages.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitWidth, {800, 600},
             [](NativePDFView& v) {
                 v.zoomAction = ReaderZoomAction::zoomIn;
                 v.zoomRevision = 5; // asked for before the view existed
             });
    double fit = *b.coordinator->fitScale();
    EXPECT_DOUBLE_EQ(b.view.scaleFactor(), fit);
    EXPECT_TRUE(b.zoomReports.empty());

    b.value.zoomRevision = 6;
    b.update();
    EXPECT_DOUBLE_EQ(b.view.scaleFactor(), fit * PdfPageViewModel::kZoomStep);
    EXPECT_TRUE(b.zoomReports.empty()); // reported on a later turn
    b.settle();
    ASSERT_EQ(b.zoomReports.size(), 1u);
    EXPECT_DOUBLE_EQ(b.zoomReports[0].value(), fit * PdfPageViewModel::kZoomStep);
    b.update(); // the same revision again
    b.settle();
    EXPECT_DOUBLE_EQ(b.view.scaleFactor(), fit * PdfPageViewModel::kZoomStep);
    EXPECT_EQ(b.zoomReports.size(), 1u);

    b.value.zoomAction = ReaderZoomAction::fit;
    b.value.zoomRevision = 7;
    b.update();
    b.settle();
    EXPECT_DOUBLE_EQ(b.view.scaleFactor(), fit);
    ASSERT_EQ(b.zoomReports.size(), 2u);
    EXPECT_FALSE(b.zoomReports[1]);
}

TEST(ReaderPDFCoordinator, CustomZoomIsMoreThanOnePercentFromTheFit) {
    Bridge b("reader/five-pages.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitWidth);
    double fit = *b.coordinator->fitScale();
    struct Case {
        double factor;
        bool custom;
    } cases[] = {{1.005, false}, {0.995, false}, {1.02, true}, {0.98, true}, {1.0, false}};
    for (auto& c : cases) {
        b.view.setScaleFactor(fit * c.factor);
        EXPECT_EQ(b.coordinator->currentCustomZoom().has_value(), c.custom) << c.factor;
    }
    // A zoom by the user is reported once with its scale.
    b.settle();
    ASSERT_FALSE(b.zoomReports.empty());
    EXPECT_FALSE(b.zoomReports.back()); // back at the fit
    // Auto-scaling is never a custom zoom.
    Bridge paged("reader/five-pages.pdf", ReaderDisplayMode::single, ReaderFitMode::fitPage);
    EXPECT_FALSE(paged.coordinator->currentCustomZoom());
}

TEST(ReaderPDFCoordinator, LayoutChangeKeepsThePageAndReportsOnceAfterTheRestore) {
    Bridge b("fixtures/text-book-ja.pdf", ReaderDisplayMode::single, ReaderFitMode::fitWidth, {700, 500},
             [](NativePDFView& v) { v.targetPageIndex = 6; });
    ASSERT_EQ(b.view.currentPage(), 6);
    b.pageReports.clear();
    b.value.displayMode = ReaderDisplayMode::continuous;
    b.update();
    EXPECT_TRUE(b.coordinator->isRestoring());
    // Scrolling during the restore reports nothing.
    b.view.goToPage(2);
    b.actor.advance(400ms);
    EXPECT_TRUE(b.pageReports.empty()) << ::testing::PrintToString(b.pageReports);
    EXPECT_EQ(b.view.currentPage(), 6); // the 0 s pass went back
    b.actor.advance(200ms);
    ASSERT_EQ(b.pageReports.size(), 1u);
    EXPECT_EQ(b.pageReports[0], 6);
    EXPECT_EQ(b.view.currentPage(), 6);

    // A new fit request with the same fit keeps the page.
    b.pageReports.clear();
    b.value.fitRevision += 1;
    b.update();
    b.settle();
    EXPECT_EQ(b.view.currentPage(), 6);
    EXPECT_EQ(b.pageReports, std::vector<int>{6});
}

TEST(ReaderPDFCoordinator, ResizeKeepsCustomZoomOrFollowsTheFit) {
    for (bool zoomed : {true, false}) {
        Bridge b("fixtures/text-book-ja.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitWidth, {700, 500},
                 [](NativePDFView& v) { v.targetPageIndex = 3; });
        if (zoomed) {
            b.value.zoomAction = ReaderZoomAction::zoomIn;
            b.value.zoomRevision += 1;
            b.update();
            b.settle();
        }
        double before = b.view.scaleFactor();
        b.resize({900, 650});
        b.settle();
        EXPECT_EQ(b.view.currentPage(), 3) << zoomed;
        if (zoomed) {
            EXPECT_DOUBLE_EQ(b.view.scaleFactor(), before);
        } else {
            EXPECT_NE(b.view.scaleFactor(), before);
            EXPECT_DOUBLE_EQ(b.view.scaleFactor(), *b.coordinator->fitScale());
        }
    }
}

TEST(ReaderPDFCoordinator, ArrowKeyRule) {
    using Key = ReaderKeyEvent::Key;
    struct Case {
        ReaderKeyEvent event;
        bool rtl;
        bool arrowsOn;
        bool consumed;
        std::vector<int> turns;
    } cases[] = {
        {{Key::leftArrow, 0, true, true}, false, true, false, {}},                    // a text field has focus
        {{Key::leftArrow, readerModifierShift, true, false}, false, true, false, {}}, // with Shift
        {{Key::leftArrow, 0, true, false}, false, true, true, {-1}},
        {{Key::rightArrow, 0, true, false}, false, true, true, {1}},
        {{Key::leftArrow, 0, true, false}, true, true, true, {-1}}, // right to left changes nothing
        {{Key::leftArrow, 0, false, false}, false, true, false, {}}, // another window
        {{Key::leftArrow, 0, true, false}, false, false, false, {}}, // setting off
        {{Key::other, 0, true, false}, false, true, false, {}},
    };
    for (auto& c : cases) {
        Bridge b("reader/five-pages.pdf", ReaderDisplayMode::single, ReaderFitMode::fitPage, {800, 600},
                 [&](NativePDFView& v) {
                     v.displaysRTL = c.rtl;
                     v.arrowKeysTurnPages = c.arrowsOn;
                 });
        EXPECT_EQ(b.view.deliverKey(c.event), c.consumed);
        EXPECT_EQ(b.turns, c.turns);
    }
}

TEST(ReaderPDFCoordinator, ClickRules) {
    Bridge b("reader/five-pages.pdf", ReaderDisplayMode::single, ReaderFitMode::fitPage, {1000, 800});
    auto click = [&](double fractionX, int count = 1) {
        PdfPoint p{fractionX * 1000, 400};
        b.view.deliverMouseDown({p, count, true});
        b.view.deliverClick({p, 0});
    };
    // One click in the middle: the chrome toggles after the double-click interval.
    click(0.5);
    b.actor.advance(299ms);
    EXPECT_EQ(b.toggles, 0);
    b.actor.advance(1ms);
    EXPECT_EQ(b.toggles, 1);
    b.settle();
    // A double click doesn't.
    click(0.5);
    b.actor.advance(100ms);
    click(0.5, 2);
    b.settle();
    EXPECT_EQ(b.toggles, 1);
    // The edges turn pages through the navigator and don't toggle.
    click(0.1);
    b.settle();
    click(0.9);
    b.settle();
    EXPECT_EQ(b.turns, (std::vector<int>{-1, 1}));
    EXPECT_EQ(b.toggles, 1);
    // Text selected: no toggle.
    b.view.selectLines(0, 0, 0);
    click(0.5);
    b.settle();
    EXPECT_EQ(b.toggles, 1);
    b.view.clearSelection();
    // The edge setting off: nothing turns; the middle still toggles.
    b.value.edgeTapTurnsPages = false;
    b.update();
    b.turns.clear();
    click(0.1);
    b.settle();
    click(0.9);
    b.settle();
    EXPECT_TRUE(b.turns.empty());
    click(0.5);
    b.settle();
    EXPECT_EQ(b.toggles, 2);
}

TEST(ReaderPDFCoordinator, ClicksOnLinksAreTheLinks) {
    auto source = testing::openFixture("reader/five-pages.pdf");
    PdfAnnotationInfo plainLink; // a link subtype without URL or action
    plainLink.type = kPdfLinkAnnotationType;
    plainLink.bounds = {0, 0, 600, 800};
    source->byPage[0] = {plainLink};
    PdfPageViewModel view;
    view.setDocument(source);
    view.resizeView({800, 900}, {800, 900});
    view.setScaleFactor(1);
    PdfPoint middle = view.convertPointFromPage({300, 400}, 0);
    EXPECT_TRUE(readerClickHitsLink(view, middle, true));  // the toggle rule
    EXPECT_FALSE(readerClickHitsLink(view, middle, false)); // the edge rule wants a URL or action
}

TEST(ReaderPDFCoordinator, ReaderMenuItems) {
    std::vector<std::string> calls;
    ReaderPDFContextMenu menu;
    menu.layout = ReaderDisplayMode::spread;
    menu.fit = ReaderFitMode::fitWidth;
    menu.spreadUnavailableReason = "ウインドウの幅が足りません";
    menu.zoom = [&](ReaderZoomAction a) { calls.push_back(a == ReaderZoomAction::zoomIn ? "in" : "out"); };
    menu.selectLayout = [&](ReaderDisplayMode m) { calls.push_back(std::string(rawValue(m))); };
    auto items = readerMenuItems(menu);
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items[0].title, "単ページ");
    EXPECT_FALSE(items[0].checked);
    // The spread item: disabled, its reason beneath, still checked.
    EXPECT_FALSE(items[1].enabled());
    EXPECT_EQ(items[1].subtitle, menu.spreadUnavailableReason);
    EXPECT_TRUE(items[1].checked);
    EXPECT_TRUE(items[2].enabled());
    EXPECT_TRUE(items[3].separator);
    EXPECT_TRUE(items[4].checked); // fit width
    EXPECT_EQ(items[7].title, "拡大");
    EXPECT_FALSE(items[8].separator); // no separator between fits and zoom
    EXPECT_TRUE(items[9].separator);
    EXPECT_EQ(items[10].title, "読書モードにする");
    items[7].handler();
    items[8].handler();
    items[0].handler();
    EXPECT_EQ(calls, (std::vector<std::string>{"in", "out", "single"}));

    menu.hasCustomZoom = true;
    menu.chromeHidden = true;
    items = readerMenuItems(menu);
    for (int i : {4, 5, 6}) EXPECT_FALSE(items[static_cast<std::size_t>(i)].checked);
    EXPECT_EQ(items[10].title, "読書モードを終える");
    for (auto& item : items) EXPECT_FALSE(item.checked && item.title == "拡大");

    // Through the view: an empty default menu gets the items without a separator.
    Bridge b("reader/five-pages.pdf", ReaderDisplayMode::single, ReaderFitMode::fitPage, {800, 600},
             [&](NativePDFView& v) { v.contextMenu = menu; });
    auto shown = b.view.contextMenu({});
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_FALSE(shown.front().separator);
    b.value.contextMenu.reset();
    b.update();
    EXPECT_TRUE(b.view.contextMenu({}).empty());
}

TEST(ReaderPDFCoordinator, MarksRedrawOnlyChangedPagesAndFollowTheBlankPage) {
    Bridge b("reader/five-pages.pdf", ReaderDisplayMode::spread, ReaderFitMode::fitPage, {1000, 700});
    // The spread of an odd-paged book: a blank page before the last one.
    b.document->insertPage(ReaderPDFPage::makeBlank(*b.document->page(4)), 4);
    ASSERT_EQ(b.document->pageCount(), 6);
    ReaderPageMark mark;
    mark.kind = ReaderPageMark::Kind::speech;
    mark.pageIndex = static_cast<int>(readerDisplayPageIndex(5, 5, ReaderDisplayMode::spread));
    mark.rect = {0.1, 0.5, 0.8, 0.1};
    mark.color = {1, 0.8, 0};
    mark.opacity = 0.4;
    b.value.readingMarks = {mark};
    b.value.targetPageIndex = mark.pageIndex;
    b.update();
    EXPECT_EQ(mark.pageIndex, 5);
    // The back cover stands alone after the spread of page 4 and the blank page.
    auto visible = b.view.visiblePages();
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].index, 5);
    b.view.goToPage(4);
    visible = b.view.visiblePages();
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].index, 3);
    EXPECT_EQ(visible[1].index, 4); // the blank page, on the right
    EXPECT_TRUE(b.coordinator->marksOverlay().drawnMarks(4).empty());
    ASSERT_EQ(b.coordinator->marksOverlay().drawnMarks(5).size(), 1u);

    // The same list again redraws nothing; a change redraws only its page.
    ReaderMarksOverlay overlay;
    EXPECT_EQ(overlay.update({mark}, &b.view), std::set<int>{5});
    EXPECT_TRUE(overlay.update({mark}, &b.view).empty());
    ReaderPageMark other = mark;
    other.pageIndex = 1;
    EXPECT_EQ(overlay.update({mark, other}, &b.view), std::set<int>{1});
    EXPECT_EQ(overlay.update({other}, &b.view), std::set<int>{5});
}

TEST(ReaderPDFCoordinator, SelectionMarksOnInvertedPages) {
    Bridge b("reader/five-pages.pdf", ReaderDisplayMode::continuous, ReaderFitMode::fitWidth, {800, 600},
             [](NativePDFView& v) { v.invertsPageLightness = true; });
    EXPECT_TRUE(b.document->ink().invertsLightness());
    b.view.selectLines(0, 1, 1);
    auto marks = b.coordinator->marksOverlay().marks(0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].kind, ReaderPageMark::Kind::selection);
    EXPECT_DOUBLE_EQ(marks[0].opacity, 0.45);
    EXPECT_GT(marks[0].rect.y, 0.5); // the second line is in the upper half (y up)

    // A line over two pages gives a mark on each; one outside the box none.
    PdfSelection selection;
    selection.text = "x";
    selection.lines = {{{0, {10, 10, 100, 20}}, {1, {10, 10, 100, 20}}}, {{0, {700, 900, 50, 20}}}};
    auto made = readerSelectionMarks(selection, b.view, PdfDisplayBox::cropBox, {0, 0, 1});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[1].pageIndex, 1);
    EXPECT_NEAR(made[0].rect.x, 10.0 / 600, 1e-12);
    EXPECT_NEAR(made[0].rect.height, 20.0 / 800, 1e-12);
    // Turning inversion off installs the original ink; the selection marks go.
    b.value.invertsPageLightness = false;
    b.update();
    b.view.clearSelection();
    EXPECT_FALSE(b.document->ink().invertsLightness());
    EXPECT_TRUE(b.coordinator->marksOverlay().marks(0).empty());
}

TEST(ReaderPDFCoordinator, BackgroundIsSetOnlyWhenItChanges) {
    struct CountingView : PdfPageViewModel {
        int sets = 0;
        void setBackgroundColor(std::optional<Color> color) override {
            ++sets;
            PdfPageViewModel::setBackgroundColor(color);
        }
    } view;
    applyReaderBackground(std::nullopt, view);
    EXPECT_FALSE(view.backgroundColor());
    EXPECT_EQ(view.sets, 0);
    applyReaderBackground(ReaderRGB{0.08, 0.08, 0.08}, view);
    applyReaderBackground(ReaderRGB{0.08, 0.08, 0.08}, view);
    EXPECT_EQ(view.backgroundColor(), (PdfColor{0.08, 0.08, 0.08, 1}));
    EXPECT_EQ(view.sets, 1);
    applyReaderBackground(std::nullopt, view);
    EXPECT_FALSE(view.backgroundColor());
    EXPECT_EQ(view.sets, 2);
}

TEST(ReaderPDFCoordinator, CallbacksHoldTheCoordinatorAndTheViewWeakly) {
    // The coordinator goes first: the view's hooks and pending work do nothing.
    {
        Bridge b("fixtures/text-book-ja.pdf", ReaderDisplayMode::single, ReaderFitMode::fitWidth);
        b.value.displayMode = ReaderDisplayMode::continuous;
        b.update(); // a restore with passes pending
        PdfPoint middle{400, 300};
        b.view.deliverMouseDown({middle, 1, true});
        b.view.deliverClick({middle, 0}); // a toggle pending
        std::weak_ptr<ReaderPDFCoordinator> weak = b.coordinator;
        b.coordinator.reset();
        EXPECT_TRUE(weak.expired());
        b.pageReports.clear();
        b.settle();
        EXPECT_EQ(b.toggles, 0);
        EXPECT_TRUE(b.pageReports.empty());
        EXPECT_FALSE(b.view.deliverKey({ReaderKeyEvent::Key::leftArrow, 0, true, false}));
        b.view.deliverClick({{10, 300}, 0});
        EXPECT_TRUE(b.turns.empty());
        EXPECT_TRUE(b.view.contextMenu({}).empty());
        b.resize({500, 500});
    }
    // The view goes first: the coordinator's pending work finds nothing.
    {
        ManualMainActor actor;
        NativePDFView value;
        value.document = ReaderPDFDocument::open(testing::readerFixture("fixtures/text-book-ja.pdf"));
        int reports = 0;
        value.onPageChanged = [&](int) { ++reports; };
        auto coordinator = ReaderPDFCoordinator::make(value, actor, kDoubleClick);
        {
            PdfPageViewModel view;
            view.resizeView({600, 500}, {600, 500});
            coordinator->attachView(view);
            value.displayMode = ReaderDisplayMode::continuous;
            coordinator->update(value);
        }
        reports = 0;
        actor.advance(1s);
        EXPECT_EQ(reports, 0);
        EXPECT_FALSE(coordinator->fitScale());
        coordinator->update(value);
        EXPECT_FALSE(coordinator->handleKeyDown({ReaderKeyEvent::Key::leftArrow, 0, true, false}));
    }
}

TEST(ReaderViewportBridge, RestoresAfterAttachAndReadsTheLocation) {
    ManualMainActor actor;
    auto bridge = ReaderViewportBridge::make(actor);
    PdfPageViewModel view;
    view.setDocument(testing::openFixture("reader/five-pages.pdf"));
    view.resizeView({700, 500}, {700, 500});
    view.setDisplayMode(PdfDisplayMode::singlePageContinuous);
    view.setScaleFactor(1);
    // Asked for before any view: applied 0.3 s after the attach.
    bridge->restore({4, ReaderViewport{1.5, 0.1, 0.5}});
    actor.advance(1s);
    bridge->attach(view);
    actor.advance(299ms);
    EXPECT_NE(view.currentPage(), 3);
    actor.advance(1ms);
    EXPECT_EQ(view.currentPage(), 3);
    EXPECT_DOUBLE_EQ(view.scaleFactor(), 1.5);
    EXPECT_FALSE(view.autoScales());
    auto location = bridge->currentLocation();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->pageNumber, 4);
    ASSERT_TRUE(location->viewport);
    EXPECT_NEAR(location->viewport->originX, 0.1, 1e-9);
    EXPECT_NEAR(location->viewport->originY, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(location->viewport->scale.value(), 1.5);

    // The same view again schedules nothing; two quick restores apply the second only.
    bridge->restore({2, std::nullopt});
    bridge->attach(view);
    bridge->restore({5, std::nullopt});
    int changes = 0;
    auto token = view.observePageChanged([&] { ++changes; });
    actor.runUntilIdle();
    EXPECT_EQ(view.currentPage(), 4);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(view.autoScales()); // the selected fit
    EXPECT_EQ(actor.pendingTimers(), 0u);

    // A page the document doesn't have stays pending.
    bridge->restore({40, std::nullopt});
    actor.runUntilIdle();
    EXPECT_TRUE(bridge->pendingRestore());
}

TEST(ReaderViewportBridge, ViewportFractionsAreClamped) {
    PdfRect bounds{0, 0, 200, 400};
    auto v = makeReaderViewport({-10, 500}, bounds, 0.0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->originX, 0);
    EXPECT_EQ(v->originY, 0);
    EXPECT_FALSE(v->scale);
    EXPECT_FALSE(makeReaderViewport({1, 1}, {0, 0, 0, 10}, 1.0));
    EXPECT_EQ(makeReaderViewport({100, 100}, bounds, 2.0)->originY, 0.75);
}

} // namespace
} // namespace tomelet
