// The reader store's navigation on real books stored on the development
// backend: the page setter and the page view's reports, the slider's
// preview, requests for an open window, the return history, the go-to-page
// input with printed labels and the back-cover page.
#include "reader_store_fixture.h"

#include "reader/pdf_page_view_model.h"
#include "reader/reader_pdf_document_page_source.h"

namespace tomelet {
namespace {

using namespace std::chrono_literals;
using testing::ReaderStoreTest;

class ReaderNavigationTest : public ReaderStoreTest {};

TEST_F(ReaderNavigationTest, EveryPageChangeGoesThroughTheSetterButAViewReportOfTheCurrentPageDoesNothing) {
    auto store = openStore(bookWithPages(10));
    struct Case {
        std::int64_t asked;
        std::int64_t shown;
    };
    for (const auto& c : {Case{0, 1}, Case{15, 10}, Case{-3, 1}, Case{7, 7}}) {
        store->goToPage(c.asked);
        EXPECT_EQ(store->currentPage.get(), c.shown) << c.asked;
        EXPECT_EQ(store->targetPageIndex.get(), c.shown - 1);
        EXPECT_EQ(store->readingPosition->current.pageNumber, c.shown);
    }

    int pageWrites = 0, positionWrites = 0;
    auto pages = store->currentPage.changed.connect([&] { ++pageWrites; });
    auto positions = store->readingPosition.changed.connect([&] { ++positionWrites; });
    store->goToPage(7);  // the current page again: notified and refreshed
    EXPECT_EQ(pageWrites, 1);
    EXPECT_EQ(positionWrites, 1);
    store->pdfViewDidChangePage(6);  // the view reports the page it already shows
    EXPECT_EQ(pageWrites, 1);
    EXPECT_EQ(positionWrites, 1);
    store->pdfViewDidChangePage(2);  // the reader scrolled on
    EXPECT_EQ(store->currentPage.get(), 3);
    EXPECT_EQ(positionWrites, 2);
    EXPECT_TRUE(store->readingPosition->returnHistory.back.empty());  // scrolling records no jump

    // A book of one page stays on it.
    auto single = openStore(bookWithPages(1));
    single->goToPage(5);
    EXPECT_EQ(single->currentPage.get(), 1);
}

TEST_F(ReaderNavigationTest, TheSliderPreviewsWhileDraggedAndRecordsOneJumpOnRelease) {
    auto store = openStore(bookWithPages(50));
    PdfPageViewModel view;
    view.setDocument(std::make_shared<ReaderPDFDocumentPageSource>(store->document.get()));
    view.resizeView({700, 500}, {700, 500});
    view.setDisplayMode(PdfDisplayMode::singlePageContinuous);
    auto& session = store->positionSession();
    session.viewport->attach(view);
    store->goToPage(10);
    session.viewport->restore({10, ReaderViewport{1.5, 0.1, 0.5}});
    actor.advance(1s);
    const auto left = store->currentLocation();
    ASSERT_TRUE(left.viewport);

    // Without a drag (the keyboard) the slider simply changes the page.
    store->scrubPageSlider(12);
    EXPECT_EQ(store->currentPage.get(), 12);
    store->goToPage(10);

    session.isScrubbingPageSlider = true;
    store->scrubPageSlider(40);
    EXPECT_EQ(store->indicatedPage(), 40);
    EXPECT_EQ(store->currentPage.get(), 10);
    EXPECT_EQ(store->targetPageIndex.get(), 39);
    store->pdfViewDidChangePage(39);  // the view follows the preview: ignored
    EXPECT_EQ(store->currentPage.get(), 10);
    store->endPageSliderScrub();
    EXPECT_FALSE(session.isScrubbingPageSlider);
    EXPECT_EQ(store->currentPage.get(), 40);
    EXPECT_FALSE(store->readingPosition->preview);
    EXPECT_EQ(store->readingPosition->furthestRead->pageNumber, 40);
    EXPECT_EQ(store->readingPosition->returnHistory.back,
              (std::vector<ReaderReturnEntry>{{left, ReaderJumpReason::slider}}));

    // Back on page 10, a drag that ends there records nothing and brings the
    // view back to the spot the reader had.
    store->goBack();
    actor.runUntilIdle();
    session.isScrubbingPageSlider = true;
    store->scrubPageSlider(30);
    view.goToPage(29);
    store->scrubPageSlider(10);
    store->endPageSliderScrub();
    EXPECT_EQ(store->currentPage.get(), 10);
    EXPECT_TRUE(store->readingPosition->returnHistory.back.empty());
    actor.runUntilIdle();
    EXPECT_EQ(view.currentPage(), 9);
    EXPECT_EQ(session.viewport->currentLocation(), left);
}

TEST_F(ReaderNavigationTest, TheBackCoverPageStandsInOnlyForOddBooksInTheSpread) {
    struct Case {
        int pages;
        bool blank;
    };
    for (const auto& c : {Case{5, true}, Case{6, false}, Case{1, false}}) {
        auto store = openStore(bookWithPages(c.pages));
        store->goToPage(c.pages);
        store->applyDisplayMode(ReaderDisplayMode::spread);
        const auto& document = store->document.get();
        EXPECT_EQ(store->hasBackCoverAdjustmentPage(), c.blank) << c.pages;
        EXPECT_EQ(document->pageCount(), c.pages + (c.blank ? 1 : 0));
        EXPECT_EQ(store->logicalPageCount(), c.pages);
        if (c.blank) {
            // 1, 2–3, 4–blank, 5: the last page alone after the blank page.
            EXPECT_TRUE(document->page(4 - 1 + 1)->isBlank());
            EXPECT_EQ(store->targetPageIndex.get(), 5);
            EXPECT_EQ(readerSpreadPages(4, 5, ReaderDisplayMode::spread), (std::vector<std::int64_t>{4}));
            store->pdfViewDidChangePage(4);  // the blank page counts as page 4
            EXPECT_EQ(store->currentPage.get(), 4);
        }
        const auto revision = store->annotationRevision.get();
        store->applyDisplayMode(ReaderDisplayMode::single);
        EXPECT_FALSE(store->hasBackCoverAdjustmentPage());
        EXPECT_EQ(document->pageCount(), c.pages);
        EXPECT_EQ(store->annotationRevision.get(), revision + 1);
        store->applyDisplayMode(ReaderDisplayMode::single);  // no change, no redraw
        EXPECT_EQ(store->annotationRevision.get(), revision + 1);
    }
}

TEST_F(ReaderNavigationTest, RequestsAndHistoryStepsOfAnOpenWindow) {
    auto store = openStore(bookWithPages(50));
    auto& session = store->positionSession();

    // Without a page a request changes nothing, its query included.
    store->applyNavigationRequest(ReaderWindowRequest::make(std::nullopt, "川", SearchScope::body));
    EXPECT_EQ(store->query.get(), "");

    store->applyNavigationRequest(ReaderWindowRequest::make(30, "  ", SearchScope::body));
    EXPECT_EQ(store->currentPage.get(), 30);
    EXPECT_EQ(store->requestedPage(), 30);
    EXPECT_EQ(store->query.get(), "  ");
    EXPECT_EQ(store->searchScope.get(), SearchScope::body);
    EXPECT_FALSE(store->searchBarVisible.get());
    EXPECT_FALSE(session.searchJumpRecorded);
    EXPECT_EQ(store->readingPosition->returnHistory.back,
              (std::vector<ReaderReturnEntry>{{{1, std::nullopt}, ReaderJumpReason::deepLink}}));

    store->applyNavigationRequest(ReaderWindowRequest::make(30, std::nullopt, SearchScope::all));
    EXPECT_EQ(store->readingPosition->returnHistory.back.size(), 1u);  // already there
    EXPECT_EQ(store->query.get(), "");

    store->applyNavigationRequest(ReaderWindowRequest::make(500, "川", SearchScope::all));
    EXPECT_EQ(store->currentPage.get(), 50);
    EXPECT_TRUE(store->searchBarVisible.get());
    EXPECT_TRUE(session.searchJumpRecorded);  // the search it starts records no second jump
    EXPECT_EQ(store->readingPosition->returnHistory.back.size(), 2u);

    // A step outside the back list only ends the preview.
    session.isScrubbingPageSlider = true;
    store->scrubPageSlider(20);
    const auto history = store->readingPosition->returnHistory;
    store->goBackToHistoryEntry(2);
    EXPECT_FALSE(store->readingPosition->preview);
    EXPECT_EQ(store->targetPageIndex.get(), 49);
    EXPECT_EQ(store->currentPage.get(), 50);
    EXPECT_EQ(store->readingPosition->returnHistory, history);

    // Steps reset the search hand-off and go to the entry's page.
    store->goBackToHistoryEntry(0);
    EXPECT_EQ(store->currentPage.get(), 1);
    EXPECT_FALSE(session.searchJumpRecorded);
    EXPECT_EQ(store->readingPosition->returnHistory.forward.size(), 2u);
    store->goForward();
    EXPECT_EQ(store->currentPage.get(), 30);
    store->goForward();
    EXPECT_EQ(store->currentPage.get(), 50);
    store->goForward();  // nothing left
    EXPECT_EQ(store->currentPage.get(), 50);

    // Three moves to search hits, each preceded by what the search does:
    // one `search` entry, from where the first move left.
    store->goToPage(5);
    const auto before = store->readingPosition->returnHistory.back.size();
    for (std::int64_t hit : {12, 20, 31}) {
        if (!session.searchJumpRecorded && !session.searchJumpOrigin) session.searchJumpOrigin = store->currentLocation();
        store->goToPage(hit);
        session.searchJumpOrigin.reset();
    }
    const auto& back = store->readingPosition->returnHistory.back;
    ASSERT_EQ(back.size(), before + 1);
    EXPECT_EQ(back.back(), (ReaderReturnEntry{{5, std::nullopt}, ReaderJumpReason::search}));
    EXPECT_TRUE(session.searchJumpRecorded);
}

TEST_F(ReaderNavigationTest, GoToPageResolvesPrintedNumbersAndTheBarShowsThem) {
    auto store = openStore(bookWithPages(40));
    ReaderPageLabels labels;
    for (std::int64_t page = 1; page <= 40; ++page) labels.labels[page] = std::to_string(page - 4);
    labels.labels[3] = "12";  // a second page printed 12, farther from page 20
    labels.labels.erase(15);  // printed 11 nowhere
    store->pageLabels.set(labels);
    store->goToPage(20);

    EXPECT_FALSE(store->goToPageInput("12", ReaderPageNumberKind::printed));
    EXPECT_EQ(store->currentPage.get(), 16);
    EXPECT_EQ(store->readingPosition->returnHistory.back,
              (std::vector<ReaderReturnEntry>{{{20, std::nullopt}, ReaderJumpReason::goToPage}}));

    store->positionSession().isScrubbingPageSlider = true;
    store->scrubPageSlider(30);
    const auto before = store->readingPosition.get();
    const auto error = store->goToPageInput("11", ReaderPageNumberKind::printed);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ReaderGoToPageError::printedNotFound("11"));
    EXPECT_EQ(store->readingPosition.get(), before);
    EXPECT_EQ(store->currentPage.get(), 16);
    EXPECT_EQ(store->goToPageInput("41", ReaderPageNumberKind::viewer), ReaderGoToPageError::outOfRange(40));

    // A viewer number ends the preview and jumps.
    EXPECT_FALSE(store->goToPageInput("33", ReaderPageNumberKind::viewer));
    EXPECT_EQ(store->currentPage.get(), 33);
    EXPECT_FALSE(store->readingPosition->preview);
    EXPECT_EQ(store->readingPosition->returnHistory.back.size(), 2u);

    store->goToPage(16);
    EXPECT_EQ(store->printedPageLabelText(), "12");
    store->applyDisplayMode(ReaderDisplayMode::spread);
    EXPECT_EQ(store->printedPageLabelText(), "12\u201313");
    store->goToPage(15);  // 14–15: only page 14 bears a label
    EXPECT_EQ(store->printedPageLabelText(), "10");

    ReaderPageLabels plain;
    for (std::int64_t page = 1; page <= 40; ++page) plain.labels[page] = std::to_string(page);
    store->pageLabels.set(plain);
    EXPECT_FALSE(store->printedPageLabelText());
}

} // namespace
} // namespace tomelet
