// The reading ruler of the reader store on real books stored on the
// development backend: the PDF's own text layer as the reading lines, page
// turns by ruler moves, settings shared by open stores, and the marks the
// page view draws.
#include "reader_store_fixture.h"

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "test_support.h"

namespace tomelet {
namespace {

using testing::ReaderStoreTest;

class ReaderRulerTest : public ReaderStoreTest {
protected:
    // The settings file outlives a test: every test starts from the defaults.
    void SetUp() override {
        ReaderStoreTest::SetUp();
        preferences->defaults()->remove(kReaderRulerSettingsKey);
    }

    // Five 600 × 800 pages of text, each with a few lines.
    Book textBook() {
        const auto path = folder() / ("five-pages-" + std::to_string(++textBooks) + ".pdf");
        std::filesystem::copy_file(testing::testDataPath("reader/five-pages.pdf"), path);
        testing::StoredBookSpec spec;
        spec.sourcePDF = path;
        spec.uploadPages = false;
        spec.process = false;
        return api.fetchBook(books.store(spec).id);
    }

    std::shared_ptr<NativeReaderStore> openIn(ReaderDisplayMode layout, const Book& book) {
        auto store = NativeReaderStore::create(book, 1, std::nullopt, SearchScope::all, layout, ReaderFitMode::fitPage,
                                               services());
        open(*store);
        settle();
        return store;
    }

    // The ruler mark alone, checked against the line under the ruler.
    static void expectBandOn(const NativeReaderStore& store, std::int64_t page) {
        auto line = store.currentRulerLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(line->pageNumber, page);
        const auto& marks = store.readingMarks.get();
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(marks[0].kind, ReaderPageMark::Kind::ruler);
        EXPECT_EQ(marks[0].pageIndex,
                  readerDisplayPageIndex(page, store.logicalPageCount(), store.displayMode.get()));
        EXPECT_EQ(marks[0].rect, rulerBand(*line, store.ruler->width));
        EXPECT_EQ(marks[0].color, rgb(store.ruler->color));
        EXPECT_EQ(marks[0].opacity, opacity(store.ruler->intensity));
    }

    int textBooks = 0;
};

TEST_F(ReaderRulerTest, SwitchedOnItSitsOnTheFirstLineOnceTheTextLayerIsRead) {
    auto store = openIn(ReaderDisplayMode::single, textBook());
    EXPECT_FALSE(store->readingOrder() && store->readingOrder()->hasParagraphs());  // no stored document
    EXPECT_FALSE(store->pdfTextPrepared());  // nothing asked for the text yet

    store->toggleRuler();
    EXPECT_TRUE(store->ruler->isEnabled);
    EXPECT_FALSE(store->rulerLineIndex.get());  // the text is being read
    settle();
    ASSERT_TRUE(store->pdfTextPrepared());
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    expectBandOn(*store, 1);
    ASSERT_GE(store->rulerLines().size(), 2u);

    // Switching off removes the band at once; on again, the text is not read twice.
    store->toggleRuler();
    EXPECT_TRUE(store->readingMarks->empty());
    store->toggleRuler();
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    expectBandOn(*store, 1);
}

TEST_F(ReaderRulerTest, MovesStepLinesAndTurnPagesAtTheEnds) {
    const auto book = textBook();
    auto store = openIn(ReaderDisplayMode::single, book);
    store->toggleRuler();
    settle();
    const auto lines = static_cast<std::int64_t>(store->rulerLines().size());

    store->moveRuler(-1);  // page 1, first line: nothing before it
    EXPECT_EQ(store->currentPage.get(), 1);
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    store->moveRuler(1);
    EXPECT_EQ(store->rulerLineIndex.get(), 1);
    store->moveRuler(0);
    EXPECT_EQ(store->rulerLineIndex.get(), 1);
    for (std::int64_t i = 1; i < lines; ++i) store->moveRuler(1);  // past the last line
    EXPECT_EQ(store->currentPage.get(), 2);
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    store->moveRuler(-1);  // back onto the last line of page 1
    EXPECT_EQ(store->currentPage.get(), 1);
    EXPECT_EQ(store->rulerLineIndex.get(), lines - 1);
    expectBandOn(*store, 1);

    // A page turn by the reader puts the ruler on the first line.
    store->goToPage(5);
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    store->moveRuler(static_cast<std::int64_t>(store->rulerLines().size()));  // past the book's last line
    EXPECT_EQ(store->currentPage.get(), 5);

    // In the spread of the odd-paged book: back from the last page (alone
    // after the blank) to the first page of the spread before it.
    auto spread = openIn(ReaderDisplayMode::spread, book);
    ASSERT_TRUE(spread->ruler->isEnabled);  // the stored settings
    spread->goToPage(5);
    expectBandOn(*spread, 5);
    EXPECT_EQ(spread->readingMarks->at(0).pageIndex, 5);
    spread->moveRuler(-1);
    const auto before = readerSpreadPages(4, 5, ReaderDisplayMode::spread);
    EXPECT_EQ(spread->currentPage.get(), before.front());
    EXPECT_EQ(spread->rulerLineIndex.get(), static_cast<std::int64_t>(spread->rulerLines().size()) - 1);
    expectBandOn(*spread, before.back());
    spread->goToPage(2);
    spread->moveRuler(-1);
    EXPECT_EQ(spread->currentPage.get(), 1);
}

TEST_F(ReaderRulerTest, PagesWithoutLinesLeaveTheIndexAbsentAndTurnOnward) {
    auto store = openIn(ReaderDisplayMode::single, bookWithPages(3));
    store->toggleRuler();
    settle();
    EXPECT_TRUE(store->pdfTextPrepared());
    EXPECT_FALSE(store->rulerLineIndex.get());
    EXPECT_TRUE(store->readingMarks->empty());
    store->moveRuler(1);
    EXPECT_EQ(store->currentPage.get(), 2);
    EXPECT_FALSE(store->rulerLineIndex.get());
    store->moveRuler(-1);
    EXPECT_EQ(store->currentPage.get(), 1);
}

TEST_F(ReaderRulerTest, SettingsReachEveryOpenStoreAndTheSameSettingsDoNothing) {
    const auto book = textBook();
    auto first = openIn(ReaderDisplayMode::single, book);
    auto second = openIn(ReaderDisplayMode::single, book);
    first->toggleRuler();
    settle();
    EXPECT_TRUE(second->ruler->isEnabled);
    expectBandOn(*second, 1);

    int writes = 0, rulerNotes = 0, markNotes = 0;
    auto writesSeen = preferences->defaults()->changed.connect([&](const std::string&) { ++writes; });
    auto rulerSeen = first->ruler.changed.connect([&] { ++rulerNotes; });
    auto marksSeen = second->readingMarks.changed.connect([&] { ++markNotes; });

    auto blue = first->ruler.get();
    blue.color = ReaderRulerColor::blue;
    blue.intensity = ReaderRulerIntensity::strong;
    first->setRuler(blue);
    settle();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(rulerNotes, 1);
    EXPECT_EQ(second->ruler.get(), blue);
    EXPECT_EQ(markNotes, 1);
    expectBandOn(*second, 1);
    EXPECT_EQ(preferences->loadRulerSettings(), blue);

    first->setRuler(blue);  // the same again
    second->updateReadingMarks();  // an unchanged list
    settle();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(rulerNotes, 1);
    EXPECT_EQ(markNotes, 1);

    // Switched off in the settings: every band goes at once.
    auto off = blue;
    off.isEnabled = false;
    preferences->saveRulerSettings(off);
    EXPECT_TRUE(first->readingMarks->empty());
    EXPECT_TRUE(second->readingMarks->empty());

    // A store opened later starts with the stored settings.
    auto third = openIn(ReaderDisplayMode::single, book);
    EXPECT_EQ(third->ruler.get(), off);
}

TEST_F(ReaderRulerTest, AStoreOpenedWithTheRulerOnFindsItsLine) {
    preferences->saveRulerSettings({true, ReaderRulerColor::gray, ReaderRulerWidth::twoLines, ReaderRulerIntensity::light});
    auto store = openIn(ReaderDisplayMode::single, textBook());
    EXPECT_TRUE(store->pdfTextPrepared());
    EXPECT_EQ(store->rulerLineIndex.get(), 0);
    expectBandOn(*store, 1);
}

TEST_F(ReaderRulerTest, AProcessedBookReadsItsStoredDocumentsOrderAndNeverItsTextLayer) {
    const auto stored = books.store();  // the text book, processed by the real document processor
    auto store = openIn(ReaderDisplayMode::single, api.fetchBook(stored.id));
    ASSERT_TRUE(store->readingOrder());
    const auto& order = *store->readingOrder();
    ASSERT_TRUE(order.hasParagraphs());
    bool anyLines = false;
    for (const auto& [page, paragraphs] : order.paragraphsByPage) {
        EXPECT_GE(page, 1);
        EXPECT_LE(page, store->logicalPageCount());
        for (const auto& paragraph : paragraphs) {
            EXPECT_EQ(paragraph.pageNumber, page);
            EXPECT_FALSE(paragraph.text.empty());
            for (const auto& line : paragraph.lines) {
                anyLines = true;
                EXPECT_EQ(line.pageNumber, page);
                EXPECT_LE(line.range.upperBound, static_cast<std::int64_t>(text::utf16Length(paragraph.text)));
            }
        }
    }
    EXPECT_TRUE(anyLines);

    // The ruler steps along the stored order; the text layer is never read.
    const auto firstPage = order.paragraphsByPage.begin()->first;
    store->goToPage(firstPage);
    store->toggleRuler();
    settle();
    EXPECT_FALSE(store->pdfTextPrepared());
    ASSERT_FALSE(store->rulerLines().empty());
    expectBandOn(*store, firstPage);
    EXPECT_EQ(store->paragraphsForPage(firstPage), order.paragraphsByPage.at(firstPage));
}

TEST_F(ReaderRulerTest, PictureRegionsKeyedByDisplayedPage) {
    auto store = openIn(ReaderDisplayMode::spread, textBook());
    const std::vector<NormalizedRect> figure{{0.1, 0.1, 0.5, 0.5}};
    store->pictureRegions.set({{4, figure}, {5, figure}});
    EXPECT_EQ(store->displayedPictureRegions(),
              (std::map<std::int64_t, std::vector<NormalizedRect>>{{3, figure}, {5, figure}}));
}

} // namespace
} // namespace tomelet
