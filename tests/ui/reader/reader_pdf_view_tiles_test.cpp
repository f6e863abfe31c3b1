// The page view's tiles: drawn on the view's workers while the main thread
// paints placeholders, cancelled when scrolled away, dropped when a new ink
// comes, never larger than a tile, with the older scale standing in.
#include "page_view_fixtures.h"
#include "qt_test_application.h"
#include "reader/reader_pdf_document_page_source.h"
#include "ui/reader/reader_pdf_view.h"

#include <gtest/gtest.h>

#include <QTest>

#include <future>
#include <limits>
#include <set>

namespace tomelet {
namespace {

// The red box of every page of five-pages.pdf (600 × 800 points): page
// space x 300…540, y 100…400; its middle, and a point of bare paper.
constexpr PdfPoint kInTheBox{420, 250};
constexpr PdfPoint kOnPaper{100, 600};

// five-pages.pdf repeated to `count` pages, for long books.
class RepeatedPages final : public PdfDocumentPageSource {
public:
    RepeatedPages(std::shared_ptr<const pdf::Document> pdf, int count)
        : PdfDocumentPageSource(std::move(pdf)), count_(count) {}
    int pageCount() const override { return count_; }
    std::optional<PdfRect> pageBounds(int index, PdfDisplayBox box) const override {
        if (index < 0 || index >= count_) return std::nullopt;
        return PdfDocumentPageSource::pageBounds(index % 5, box);
    }
    int pageRotation(int index) const override { return PdfDocumentPageSource::pageRotation(index % 5); }
    TileJob tileJob(int index, double scale, PdfPixelRect region, std::int64_t maximumPixels) const override {
        return PdfDocumentPageSource::tileJob(index % 5, scale, region, maximumPixels);
    }
    std::vector<TextLine> textLines(int index) const override { return PdfDocumentPageSource::textLines(index % 5); }

private:
    int count_;
};

std::shared_ptr<RepeatedPages> longBook(int pages) {
    return std::make_shared<RepeatedPages>(pdf::Document::open(testing::readerFixture("reader/five-pages.pdf")),
                                           pages);
}

bool drawn(ReaderPdfView& view) {
    return QTest::qWaitFor([&] {
        testing::processQtEvents();
        return view.visiblePagesReady() && view.pendingRenders() == 0;
    }, 20000);
}

QColor colorAt(const QImage& grab, const ReaderPdfView& view, int page, PdfPoint pagePoint) {
    PdfPoint p = view.convertPointFromPage(pagePoint, page);
    return grab.pixelColor(int(p.x), int(p.y));
}

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 80 && c.blue() < 80; }
bool isWhite(const QColor& c) { return c.red() > 245 && c.green() > 245 && c.blue() > 245; }

TEST(ReaderPdfViewTiles, HeldWorkersLeavePlaceholdersWhilePagesTurnThenThePagesAppear) {
    ReaderPdfView view;
    view.resize(700, 900);
    view.setDocument(longBook(40));
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setScaleFactor(1.5); // more than one tile a page
    view.show();
    view.holdRendering(true);
    std::set<int> rendered;
    view.onPageRendered = [&](int page) { rendered.insert(page); };
    for (int turn = 1; turn <= 20; ++turn) {
        view.goToNextRow();
        QImage grab = view.viewport()->grab().toImage();
        testing::processQtEvents();
        ASSERT_EQ(view.currentPage(), turn);
        // Paper where the red box will be: nothing is drawn on the main thread.
        EXPECT_TRUE(isWhite(colorAt(grab, view, turn, kInTheBox))) << "turn " << turn;
    }
    EXPECT_EQ(view.renderedTileCount(), 0u);
    EXPECT_TRUE(rendered.empty());
    view.holdRendering(false);
    ASSERT_TRUE(drawn(view));
    QImage grab = view.viewport()->grab().toImage();
    EXPECT_TRUE(isRed(colorAt(grab, view, 20, kInTheBox)));
    EXPECT_TRUE(isWhite(colorAt(grab, view, 20, kOnPaper)));
    // The pages turned past were cancelled before they started; at most the
    // two tiles the held workers had already taken were drawn beside page 20's.
    EXPECT_EQ(rendered.count(20), 1u);
    EXPECT_LE(rendered.size(), 3u);
    // Every tile stays within a tile's pixels.
    EXPECT_LE(view.largestRenderedPixels(), std::int64_t(ReaderPdfView::kTileSize) * ReaderPdfView::kTileSize);
    EXPECT_GT(view.cachedTileCount(), 1u);
}

TEST(ReaderPdfViewTiles, ScrollingPastAHundredPagesRendersFarFewer) {
    ReaderPdfView view;
    view.resize(700, 600);
    view.setDocument(longBook(150));
    view.setDisplayMode(PdfDisplayMode::singlePageContinuous);
    view.setScaleFactor(0.5);
    view.show();
    ASSERT_TRUE(drawn(view));
    std::size_t before = view.renderedTileCount();
    std::set<int> rendered;
    view.onPageRendered = [&](int page) { rendered.insert(page); };
    // A quick scroll: the workers draw as fast as they can while the view
    // moves on; tiles scrolled away before their turn are never drawn.
    view.holdRendering(true);
    double step = view.viewportSize().height / 2;
    while (view.currentPage().value_or(0) < 110) {
        view.setScrollPosition({0, view.scrollPosition().y + step});
        view.viewport()->repaint();
    }
    view.holdRendering(false);
    ASSERT_TRUE(drawn(view));
    int shown = *view.currentPage();
    EXPECT_GE(shown, 110);
    EXPECT_TRUE(rendered.contains(shown));
    EXPECT_LT(rendered.size(), 8u) << "pages drawn while passing 100";
    EXPECT_LT(view.renderedTileCount() - before, 12u);
}

// The reader's document, its tile jobs waiting for the test once they run.
class LatchedPages final : public PdfPageSource {
public:
    explicit LatchedPages(std::shared_ptr<ReaderPDFDocument> document) : inner_(std::move(document)) {}
    int pageCount() const override { return inner_.pageCount(); }
    std::optional<PdfRect> pageBounds(int index, PdfDisplayBox box) const override {
        return inner_.pageBounds(index, box);
    }
    int pageRotation(int index) const override { return inner_.pageRotation(index); }
    RenderJob renderJob(int index, double scale, std::int64_t maximumPixels) const override {
        return inner_.renderJob(index, scale, maximumPixels);
    }
    TileJob tileJob(int index, double scale, PdfPixelRect region, std::int64_t maximumPixels) const override {
        auto job = inner_.tileJob(index, scale, region, maximumPixels);
        return [job, entered = entered, opened = opened](const pdf::Document* copy) {
            ++*entered;
            opened.wait();
            return job(copy);
        };
    }
    std::vector<TextLine> textLines(int index) const override { return inner_.textLines(index); }
    std::vector<PdfAnnotationInfo> annotations(int index) const override { return inner_.annotations(index); }
    std::uint64_t drawingRevision() const override { return inner_.drawingRevision(); }
    std::uint64_t pageIdentity(int index) const override { return inner_.pageIdentity(index); }

    std::shared_ptr<std::atomic<int>> entered = std::make_shared<std::atomic<int>>(0);
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();

private:
    ReaderPDFDocumentPageSource inner_;
};

TEST(ReaderPdfViewTiles, ATileDrawnWhileANewInkIsInstalledIsNeverShown) {
    auto document = ReaderPDFDocument::open(testing::readerFixture("reader/five-pages.pdf"));
    auto source = std::make_shared<LatchedPages>(document);
    ReaderPdfView view;
    view.resize(700, 900);
    view.setDocument(source);
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setScaleFactor(1.5);
    view.show();
    view.viewport()->repaint(); // asks for the page in its own colours
    // Both workers are drawing a tile of the old ink when the new one comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->entered->load() == 2; }, 20000));
    ASSERT_TRUE(document->setInk(ReaderPageInk::make(true, {}, *document)));
    view.redisplay();
    std::vector<QImage> grabs;
    view.onPageRendered = [&](int) { grabs.push_back(view.viewport()->grab().toImage()); };
    source->open.set_value();
    ASSERT_TRUE(drawn(view));
    ASSERT_FALSE(grabs.empty());
    for (auto& grab : grabs) {
        // Placeholder paper or the inverted page; the old ink's red never.
        EXPECT_FALSE(isRed(colorAt(grab, view, 0, kInTheBox)));
    }
    EXPECT_LT(colorAt(view.viewport()->grab().toImage(), view, 0, kOnPaper).lightness(), 60);
    // The two old tiles were drawn, came back and were dropped.
    EXPECT_EQ(view.renderedTileCount(), view.cachedTileCount() + 2);
}

TEST(ReaderPdfViewTiles, TheOlderScaleStandsInUntilTheNewTilesArrive) {
    ReaderPdfView view;
    view.resize(700, 900);
    // A book source that can't be opened: the workers draw from the shared document.
    view.hooks().printSource = ReaderPDFTextSource::file(testing::readerFixture("reader/removed.pdf"));
    view.setDocument(testing::openFixture("reader/five-pages.pdf"));
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setScaleFactor(1.0);
    view.show();
    ASSERT_TRUE(drawn(view));
    view.holdRendering(true);
    view.setScaleFactor(1.1);
    QImage grab = view.viewport()->grab().toImage();
    EXPECT_TRUE(isRed(colorAt(grab, view, 0, kInTheBox))) << "the tiles at 1.0, scaled";
    EXPECT_FALSE(view.visiblePagesReady());
    view.holdRendering(false);
    ASSERT_TRUE(drawn(view));
    EXPECT_TRUE(isRed(colorAt(view.viewport()->grab().toImage(), view, 0, kInTheBox)));
}

TEST(ReaderPdfViewTiles, AHugePageOpensScrollsAndZoomsInTiles) {
    ReaderPdfView view;
    view.resize(800, 800);
    view.setDocument(testing::openFixture("fixtures/huge-mediabox.pdf"));
    view.setDisplayMode(PdfDisplayMode::singlePageContinuous);
    view.setAutoScales(true);
    view.show();
    ASSERT_TRUE(drawn(view));
    // A stored scale from elsewhere: far too large is the largest, not a number keeps what is.
    view.setScaleFactor(1e9);
    EXPECT_EQ(view.scaleFactor(), view.maxScaleFactor());
    EXPECT_EQ(view.scaleFactor(), 8.0);
    view.setScaleFactor(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(view.scaleFactor(), 8.0);
    ASSERT_TRUE(drawn(view));
    auto range = view.scrollRange();
    view.setScrollPosition({range.width / 2, range.height / 2});
    ASSERT_TRUE(drawn(view));
    view.zoomOut();
    ASSERT_TRUE(drawn(view));
    EXPECT_GT(view.renderedTileCount(), 0u);
    EXPECT_LE(view.largestRenderedPixels(), std::int64_t(ReaderPdfView::kTileSize) * ReaderPdfView::kTileSize);
    EXPECT_LE(view.peakCacheBytes(), ReaderPdfView::kMaximumCacheBytes);
}

} // namespace
} // namespace tomelet
