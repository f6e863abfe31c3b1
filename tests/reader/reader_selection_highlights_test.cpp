// The page view's selection read by the store, the highlight bodies and
// citations made from it, and the user highlights drawn on the pages, over a
// PDF with a real text layer.
#include "annotations/highlight_selectors.h"
#include "reader/pdf_page_view_model.h"
#include "reader/reader_pdf_document_page_source.h"
#include "reader/reader_system_colors.h"
#include "reader_store_fixture.h"

namespace tomelet {
namespace {

// Exercises the path from a text selection to stored annotation data, and the way back from
// highlights to marks on the pages. A test stores a small PDF, opens a reader store on it and
// shows the store's document in a view model; text selected there is read by the store, which
// makes highlight bodies and citations from it. The document has to be shown before anything is
// selected, because the selection lives in the view and not in the store. Drawing needs no view:
// highlights go to the store and are read back from the page annotations.
class ReaderSelectionHighlightsTest : public testing::ReaderStoreTest {
protected:
    // Three 595.3 × 841.9 pages of text; no stored page records.
    Book textBook() {
        testing::StoredBookSpec spec;
        spec.sourcePDF = std::filesystem::path(TOMELET_TEST_DATA_DIR) / "reader/highlight-lines.pdf";
        spec.uploadPages = false;
        spec.process = false;
        return api.fetchBook(books.store(spec).id);
    }

    void showIn(PdfPageViewModel& view, const NativeReaderStore& store) {
        // The view gets the document the store holds at this moment, so a display mode must be
        // chosen before this call. The fixed viewport and scale keep view coordinates, such as the
        // selection's anchor, predictable.
        view.setDocument(std::make_shared<ReaderPDFDocumentPageSource>(store.document.get()));
        view.setViewportSize({800, 1000});
        view.setScaleFactor(1.0);
    }

    // The default size equals what the store reports for these pages, 595.3 × 841.9 rounded. Each
    // rectangle becomes one fragment selector, and no quote selector is added.
    static AnnotationHighlight highlight(std::string id, std::int64_t page, HighlightColor color,
                                         std::vector<NormalizedRect> rects, std::int64_t width = 595,
                                         std::int64_t height = 842) {
        AnnotationHighlight h;
        h.id = std::move(id);
        h.pageNumber = page;
        h.color = color;
        for (const auto& r : rects) h.selectors.push_back(fragmentSelector(width, height, r));
        return h;
    }

    static std::vector<std::shared_ptr<const ReaderPageAnnotation>> userItems(const ReaderPDFPage& page) {
        std::vector<std::shared_ptr<const ReaderPageAnnotation>> items;
        for (const auto& a : page.annotations()) {
            // The name is optional, so it is tested before it is read. The prefix keeps out
            // annotations that did not come from user highlights.
            if (a->userName && a->userName->starts_with("tomelet-highlight:")) items.push_back(a);
        }
        return items;
    }
};

TEST_F(ReaderSelectionHighlightsTest, ASelectionKeepsItsFirstPageAndBlankOnesGiveNone) {
    auto store = openStore(textBook());
    PdfPageViewModel view;
    showIn(view, *store);

    EXPECT_FALSE(store->textSelection(view));  // nothing selected

    // Positions are page, line and character, all counted from zero.
    view.selectRange({0, 2, 0}, {1, 0, 5});  // from page 1's third line into page 2
    const auto selection = store->textSelection(view);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->pageNumber, 1);
    EXPECT_EQ(selection->text, "Cherry blossoms fall\nand the boats drift");
    // Two rectangles for page 1's third and fourth lines; the part on page 2 adds neither text nor
    // a rectangle.
    EXPECT_EQ(selection->lineRects.size(), 2u);
    EXPECT_NEAR(selection->pageBounds.width, 595.3, 1e-6);
    EXPECT_NEAR(selection->pageBounds.height, 841.9, 1e-6);
    // The anchor is measured from the view's top-left: the lines sit near the top.
    EXPECT_GT(selection->anchor.width, 0);
    EXPECT_LT(selection->anchor.y, 200);

    // A selection of a space only.
    view.selectRange({0, 0, 6}, {0, 0, 6});
    // Both ends are included, so 6 to 6 is one character: the space after the six letters of
    // "Cherry". White space alone gives no selection.
    EXPECT_FALSE(store->textSelection(view));
}

TEST_F(ReaderSelectionHighlightsTest, TheLastPageOfAnOddBookInSpreadIsItsLogicalPage) {
    auto store = openStore(textBook());
    store->selectDisplayMode(ReaderDisplayMode::spread);
    ASSERT_TRUE(store->hasBackCoverAdjustmentPage());
    PdfPageViewModel view;
    showIn(view, *store);
    // The adjustment page counts among the document's pages, so the last index is taken from the
    // document. The selection must still report 3, the book's own number.
    const int last = store->document.get()->pageCount() - 1;
    view.selectLines(last, 0, 0);
    const auto selection = store->textSelection(view);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->pageNumber, 3);
    EXPECT_EQ(selection->text, "Last page text");
}

TEST_F(ReaderSelectionHighlightsTest, HighlightBodiesCarryFragmentsThenTheQuote) {
    auto store = openStore(textBook());
    PdfPageViewModel view;
    showIn(view, *store);
    // Without a record the media box gives the page size, rounded.
    EXPECT_EQ(store->pageSize(1), (NativeReaderStore::PageSize{595, 842}));
    // A page outside the book gets a size of 1 × 1, which can still be divided by.
    EXPECT_EQ(store->pageSize(99), (NativeReaderStore::PageSize{1, 1}));

    view.selectLines(0, 1, 3);
    auto selection = store->textSelection(view);
    ASSERT_TRUE(selection);
    auto body = store->highlightBody(*selection, HighlightColor::blue);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->pageNumber, 1);
    EXPECT_EQ(body->color, HighlightColor::blue);
    ASSERT_EQ(body->selectors.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(body->selectors[static_cast<std::size_t>(i)].type, "FragmentSelector");
    // Fragments in line order: each lower on the page than the one before.
    const auto rects = fragmentRects(body->selectors, 595, 842);
    ASSERT_EQ(rects.size(), 3u);
    // These rectangles measure y upwards, so a lower line has the smaller y.
    EXPECT_GT(rects[0].y, rects[1].y);
    EXPECT_GT(rects[1].y, rects[2].y);
    const auto& quote = body->selectors.back();
    EXPECT_EQ(quote.type, "TextQuoteSelector");
    EXPECT_EQ(quote.exact, "over the old river\nCherry blossoms fall\nand the boats drift");
    EXPECT_TRUE(quote.prefix);
    EXPECT_EQ(quote.prefix, "Cherry blossoms fall\n");
    EXPECT_EQ(body->quote, quote.exact);

    // A quote found twice on its page: no context, still a highlight.
    view.selectLines(0, 0, 0);
    selection = store->textSelection(view);
    ASSERT_TRUE(selection);
    body = store->highlightBody(*selection, HighlightColor::yellow);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->selectors.back().exact, "Cherry blossoms fall");
    EXPECT_FALSE(body->selectors.back().prefix);
    EXPECT_FALSE(body->selectors.back().suffix);

    // The citation takes the book and up to 120 characters around.
    view.selectLines(0, 1, 1);
    const auto citation = store->citation(*store->textSelection(view));
    EXPECT_EQ(citation.bookId, store->book().id);
    EXPECT_EQ(citation.bookTitle, store->book().title);
    EXPECT_EQ(citation.pageNumber, 1);
    EXPECT_EQ(citation.quote, "over the old river");
    EXPECT_EQ(citation.prefix, "Cherry blossoms fall\n");
    // All the text left on the page, 41 characters with its line breaks, is within the limit and
    // comes back uncut.
    EXPECT_EQ(citation.suffix, "\nCherry blossoms fall\nand the boats drift");
}

TEST_F(ReaderSelectionHighlightsTest, TheFirstOverlappingHighlightOfThePageIsFound) {
    auto store = openStore(textBook());
    PdfPageViewModel view;
    showIn(view, *store);
    view.selectLines(0, 1, 1);
    const auto selection = store->textSelection(view);
    ASSERT_TRUE(selection);
    const auto& line = selection->lineRects.at(0);
    // The line is in page points; dividing by the media box brings it to the 0 to 1 range that the
    // selectors are made from.
    const NormalizedRect onLine{line.x / 595.3, line.y / 841.9, line.width / 595.3, line.height / 841.9};
    const NormalizedRect elsewhere{0.1, 0.1, 0.2, 0.02};
    // Each entry rules out one shortcut: the right place on the wrong page, the right page without
    // overlap, an overlap only in the second rectangle, and a later match that must lose to the
    // earlier one.
    const std::vector<AnnotationHighlight> highlights{
        highlight("other-page", 2, HighlightColor::yellow, {onLine}),
        highlight("apart", 1, HighlightColor::yellow, {elsewhere}),
        highlight("first", 1, HighlightColor::pink, {elsewhere, onLine}),
        highlight("second", 1, HighlightColor::blue, {onLine}),
    };
    const auto found = store->existingHighlight(*selection, highlights);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "first");
    EXPECT_FALSE(store->existingHighlight(*selection, {highlights[0], highlights[1]}));
}

TEST_F(ReaderSelectionHighlightsTest, UserHighlightsAreDrawnByColourAndReplacedAsAWhole) {
    auto store = openStore(textBook());
    const std::vector<AnnotationHighlight> highlights{
        highlight("three", 1, HighlightColor::yellow,
                  {{0.1, 0.8, 0.3, 0.02}, {0.1, 0.7, 0.3, 0.02}, {0.1, 0.6, 0.3, 0.02}}),
        highlight("under", 2, HighlightColor::underline, {{0.1, 0.5, 0.5, 0.02}}),
        highlight("missing", 9, HighlightColor::blue, {{0.1, 0.5, 0.5, 0.02}}),
    };
    const auto revision = store->annotationRevision.get();
    store->applyUserHighlights(highlights);
    // One step for the whole call, not one for each highlight.
    EXPECT_EQ(store->annotationRevision.get(), revision + 1);

    const auto first = userItems(*store->document.get()->page(0));
    // One highlight of three rectangles gives three annotations, all named after the same id.
    ASSERT_EQ(first.size(), 3u);
    for (const auto& item : first) {
        EXPECT_EQ(item->kind, ReaderPageAnnotation::Kind::highlight);
        EXPECT_EQ(item->userName, "tomelet-highlight:three");
        EXPECT_DOUBLE_EQ(item->color.alpha, 0.4);
        EXPECT_EQ(item->color.red, kReaderSystemYellow.red);
    }
    // Stored against 595 × 842 and drawn on the 595.3 × 841.9 media box.
    EXPECT_NEAR(first[0]->bounds.x, 60.0 / 595 * 595.3, 1e-6);  // x 59.5 stored as 60
    const auto second = userItems(*store->document.get()->page(1));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]->kind, ReaderPageAnnotation::Kind::underline);
    // An underline is opaque red, while the yellow highlight above is drawn at 0.4.
    EXPECT_EQ(second[0]->color, (ReaderRGBA{kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue, 1.0}));

    store->applyUserHighlights(highlights);
    EXPECT_EQ(userItems(*store->document.get()->page(0)).size(), 3u);
    // Three on page 1 and one on page 2. The highlight for page 9 draws nothing in a three-page
    // book, and the second call has not doubled the rest.
    EXPECT_EQ(store->userHighlightAnnotations().size(), 4u);
    store->applyUserHighlights({});
    EXPECT_TRUE(userItems(*store->document.get()->page(0)).empty());
}

} // namespace
} // namespace tomelet
