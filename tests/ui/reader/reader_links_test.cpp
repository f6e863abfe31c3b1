// Links of a book followed in the reader window: a click on a link goes to
// its page and point (a jump Back returns from) or opens a web or mail
// address through the desktop's handler, never another scheme; it turns no
// page and leaves the chrome alone; the pointer shows where links are.
#include "reader_view_fixture.h"
#include "ui/reader/reader_pdf_view.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

namespace tomelet {
namespace {

class ReaderLinksTest : public testing::ReaderViewFixture {
protected:
    std::vector<QUrl> opened;

    ReaderView& openLinks() {
        auto services = viewServices();
        services.openURL = [this](const QUrl& url) { opened.push_back(url); };
        auto& view = makeView(storedBook("fixtures/links.pdf"), std::nullopt, std::move(services));
        view.resize(700, 900);
        showAndLoad(view);
        // Laid out at its fit scale and drawn: the links stand where the page is shown.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            shown();
            return view.pdfView() && view.pdfView()->visiblePagesReady();
        }, 20000));
        return view;
    }
    // The view point of a point of page `page` (page space).
    static QPointF at(ReaderView& view, int page, PdfPoint point) {
        auto p = view.pdfView()->convertPointFromPage(point, page);
        return {p.x, p.y};
    }
    void send(ReaderView& view, QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
        clock += 1000;
        Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        auto* viewport = view.pdfView()->viewport();
        QMouseEvent event(type, position, viewport->mapToGlobal(position), button, buttons, Qt::NoModifier);
        event.setTimestamp(clock);
        QApplication::sendEvent(viewport, &event);
    }
    void click(ReaderView& view, QPointF p) {
        // As the desktop delivers it, so the application's keyboard state is
        // this click's (no key held), whatever earlier input left behind.
        QTest::mouseClick(view.pdfView()->viewport(), Qt::LeftButton, Qt::NoModifier, p.toPoint());
        actor.advance(std::chrono::seconds(2)); // past any pending chrome toggle
        shown();
    }
    // The store's page on screen.
    void shown() {
        settle();
        testing::processQtEvents();
        actor.runUntilIdle();
        testing::processQtEvents();
    }
    quint64 clock = 1000;
};

TEST_F(ReaderLinksTest, AClickFollowsTheLinkAndOnlyTheWebAndMailOpen) {
    auto& view = openLinks();
    auto& store = view.store();
    ASSERT_EQ(store.currentPage.get(), 1);
    const bool chrome = store.chromeHidden.get();

    // To a point of page 3; Back returns to page 1.
    const auto backBefore = store.readingPosition.get().returnHistory.back.size();
    click(view, at(view, 0, {172, 695}));
    EXPECT_EQ(store.currentPage.get(), 3);
    ASSERT_EQ(store.readingPosition.get().returnHistory.back.size(), backBefore + 1);
    EXPECT_EQ(store.readingPosition.get().returnHistory.back.back().reason, ReaderJumpReason::deepLink);
    store.goBack();
    shown();
    EXPECT_EQ(store.currentPage.get(), 1);

    // A named destination: page 2.
    click(view, at(view, 0, {172, 645}));
    EXPECT_EQ(store.currentPage.get(), 2);
    store.goBack();
    shown();
    ASSERT_EQ(store.currentPage.get(), 1);

    // The web address opens once; a script and a file open nothing. The
    // link in the middle of the page leaves the chrome as it was.
    for (PdfPoint p : {PdfPoint{306, 575}, PdfPoint{172, 515}, PdfPoint{172, 465}}) click(view, at(view, 0, p));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl("https://example.org/"));
    EXPECT_EQ(store.currentPage.get(), 1);
    EXPECT_EQ(store.chromeHidden.get(), chrome);

    // A link at the page's edge is followed and turns no page.
    const QPointF edge = at(view, 0, {61, 320});
    ASSERT_LT(edge.x(), 0.2 * view.pdfView()->width());
    click(view, edge);
    EXPECT_EQ(store.currentPage.get(), 3);
    EXPECT_EQ(store.chromeHidden.get(), chrome);
}

TEST_F(ReaderLinksTest, ThePointerIsAPointingHandOverALinkWithTheAddressAsTip) {
    auto& view = openLinks();
    auto* viewport = view.pdfView()->viewport();
    struct Case {
        PdfPoint point;
        bool hand;
        QString tip;
    } cases[] = {
        {{306, 575}, true, "https://example.org/"},
        {{172, 695}, true, ""},
        {{400, 100}, false, ""},
    };
    for (const auto& c : cases) {
        send(view, QEvent::MouseMove, at(view, 0, c.point), Qt::NoButton);
        EXPECT_EQ(viewport->cursor().shape() == Qt::PointingHandCursor, c.hand) << c.point.x << "," << c.point.y;
        EXPECT_EQ(viewport->toolTip(), c.tip) << c.point.x << "," << c.point.y;
    }
}

} // namespace
} // namespace tomelet
