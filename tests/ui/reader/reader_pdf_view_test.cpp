/*
 * Drives a real view widget to check how it draws pages and how it answers menu and key input.
 * Painting asks for page drawings, which are finished later, so the drawing tests first make the
 * view paint and then run the event loop until the pages are ready or no request is pending. Cache
 * counts are read only after that wait. The last two tests install callbacks in the view's hooks
 * and check what is passed to them and what the view makes of their results.
 */
#include "page_view_fixtures.h"
#include "qt_test_application.h"
#include "ui/reader/reader_pdf_view.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace tomelet {
namespace {

using testing::openFixture;

// Returns false after 20 seconds, so callers wrap it in ASSERT_TRUE. Show the view first, since
// painting is what requests the drawings.
bool waitUntilDrawn(ReaderPdfView& view) {
    return QTest::qWaitFor([&] {
        testing::processQtEvents();
        return view.visiblePagesReady();
    }, 20000);
}

TEST(ReaderPdfView, DrawsVisiblePagesOffTheMainThreadAndCachesThem) {
    ReaderPdfView view;
    view.resize(900, 700);
    view.setDocument(openFixture("reader/five-pages.pdf"));
    view.setDisplayMode(PdfDisplayMode::twoUp);
    view.setDisplaysAsBook(true);
    view.setAutoScales(true);
    view.goToPage(1);
    view.show();
    ASSERT_TRUE(waitUntilDrawn(view));
    EXPECT_EQ(view.cachedPageCount(), 2u);
    EXPECT_EQ(view.objectName(), "native-reader-pdf");
    // Back to a page already drawn: nothing to render.
    view.goToPage(3);
    ASSERT_TRUE(waitUntilDrawn(view));
    // One round of events without a wait: the page can only be ready at once if its drawing
    // outlived the visit to page 3.
    view.goToPage(1);
    testing::processQtEvents();
    EXPECT_TRUE(view.visiblePagesReady());
    EXPECT_EQ(view.pendingRenders(), 0u);
}

TEST(ReaderPdfView, HugePageStaysUnderThePixelCapAndStaleDrawingsAreDropped) {
    ReaderPdfView view;
    view.resize(800, 800);
    view.setDocument(openFixture("fixtures/huge-mediabox.pdf"));
    view.setDisplayMode(PdfDisplayMode::singlePage);
    view.setAutoScales(true);
    view.show();
    ASSERT_TRUE(waitUntilDrawn(view));
    auto size = view.cachedImageSize(0);
    ASSERT_TRUE(size);
    // Widened to 64 bits before multiplying, so the product of two int sides can't overflow. The
    // lower bound on the width keeps a tiny image from passing.
    EXPECT_LE(std::int64_t(size->width()) * size->height(), ReaderPdfView::kMaximumPagePixels);
    EXPECT_GT(size->width(), 100);

    // A drawing that finishes after the scale changed is not kept.
    ReaderPdfView other;
    other.resize(600, 600);
    other.setDocument(openFixture("reader/five-pages.pdf"));
    other.setDisplayMode(PdfDisplayMode::singlePage);
    other.setScaleFactor(0.5);
    other.show();
    other.viewport()->grab(); // paints: asks for the page at 0.5
    ASSERT_EQ(other.pendingRenders(), 1u);
    // No events run between the grab and this change, so the request for 0.5 is still pending when
    // the scale moves on.
    other.setScaleFactor(0.6);
    other.hide(); // no painting from here: nothing asks for the page at 0.6
    // Wait for every answer.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return other.pendingRenders() == 0;
    }, 20000));
    // Means something only after the wait: the answer has come in and was dropped, not merely
    // delayed.
    EXPECT_EQ(other.cachedPageCount(), 0u);
}

TEST(ReaderPdfView, APageThatCantBeDrawnIsAskedForOnce) {
    struct Undrawable final : PdfDocumentPageSource {
        using PdfDocumentPageSource::PdfDocumentPageSource;
        // Shared, because tileJob is const and a job may outlive the source; atomic, because jobs
        // may run off the main thread.
        std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
        TileJob tileJob(int, double, PdfPixelRect, std::int64_t) const override {
            // Counts when the job runs, not when it is made, and then reports failure with an
            // empty result.
            return [asked = asked](const pdf::Document*) -> std::optional<pdf::Bitmap> {
                ++*asked;
                return std::nullopt;
            };
        }
    };
    auto source = std::make_shared<Undrawable>(pdf::Document::open(testing::readerFixture("reader/five-pages.pdf")));
    ReaderPdfView view;
    view.resize(600, 600);
    view.setDocument(source);
    view.setDisplayMode(PdfDisplayMode::singlePage);
    // The number of jobs for one paint isn't fixed here, so the first round sets the measure: if
    // it ran 4, the count must still be 4 after the third grab.
    int firstRound = 0;
    for (int i = 0; i < 3; ++i) {
        view.viewport()->grab();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.pendingRenders() == 0; }, 20000));
        if (i == 0) firstRound = source->asked->load();
    }
    // Without this, a view that never asked at all would pass as 0 == 0.
    EXPECT_GE(firstRound, 1);
    EXPECT_EQ(source->asked->load(), firstRound);
    EXPECT_EQ(view.cachedPageCount(), 0u);
}

TEST(ReaderPdfView, ContextMenuKeepsCopyAndAddsReaderItems) {
    ReaderPdfView view;
    view.resize(600, 600);
    view.setDocument(openFixture("reader/five-pages.pdf"));
    view.selectLines(0, 1, 1);
    bool chosen = false;
    view.hooks().contextMenuProvider = [&] {
        ReaderMenuItem item;
        item.title = "読書モードにする";
        item.action = kReaderMenuRunAction;
        item.handler = [&] { chosen = true; };
        ReaderMenuItem spread;
        spread.title = "見開き";
        spread.subtitle = "ウインドウの幅が足りません";
        return std::vector<ReaderMenuItem>{item, spread};
    };
    std::unique_ptr<QMenu> menu(view.makeContextMenu({10, 10}));
    QStringList names;
    for (auto* action : menu->actions()) names << (action->isSeparator() ? "|" : action->objectName());
    // The trailing comma is the fourth entry, the spread item, whose object name is empty as it
    // has no action. So index 2 is the item that runs the handler and index 3 the disabled one.
    EXPECT_EQ(names.join(","), "copy:,|,run:,");
    auto actions = menu->actions();
    EXPECT_FALSE(actions[3]->isEnabled());
    EXPECT_TRUE(actions[3]->text().contains("ウインドウの幅が足りません"));
    actions[2]->trigger();
    EXPECT_TRUE(chosen);
}

TEST(ReaderPdfView, KeyMonitorSeesTextFieldsAndModifiers) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* view = new ReaderPdfView;
    // Adding the widgets to the layout makes the window their parent, which deletes them.
    layout->addWidget(field);
    layout->addWidget(view);
    window.resize(500, 500);
    window.show();
    std::vector<ReaderKeyEvent> seen;
    view->hooks().keyMonitor = [&](const ReaderKeyEvent& e) {
        seen.push_back(e);
        return !e.textInputHasFocus;
    };
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Left);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    // At least two, with only the first and last compared, so a key reported more than once does
    // no harm.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen.front().textInputHasFocus);
    EXPECT_EQ(seen.front().key, ReaderKeyEvent::Key::leftArrow);
    EXPECT_FALSE(seen.back().textInputHasFocus);
    EXPECT_EQ(seen.back().key, ReaderKeyEvent::Key::rightArrow);
    EXPECT_EQ(seen.back().modifiers, readerModifierShift);
}

} // namespace
} // namespace tomelet
