/*
 * Opens fixture PDFs and checks the reader's document model: its pages and inserted blanks, text
 * lines, annotations, ink, text sources and drawn tiles. The document keeps a page list of its own
 * over the PDF, so a page's place in the list and its place in the PDF can differ. Ink is made
 * against a document and then installed in it or passed to the drawing functions, which the last
 * test uses to compare tiles with a whole page.
 */
#include "reader/reader_page_mark.h"
#include "reader/reader_pdf_document.h"
#include "reader/reader_pdf_document_page_source.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

std::filesystem::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

// The checks don't stop at the first mismatch, so one run shows each side that differs.
// EXPECT_DOUBLE_EQ allows only rounding in the last digits.
void expectSameBox(const pdf::Rect& a, const pdf::Rect& b) {
    EXPECT_DOUBLE_EQ(a.x, b.x);
    EXPECT_DOUBLE_EQ(a.y, b.y);
    EXPECT_DOUBLE_EQ(a.width, b.width);
    EXPECT_DOUBLE_EQ(a.height, b.height);
}

TEST(ReaderPDFDocumentTest, OpensFromFileAndBytesAndRefusesWhatIsNoReadablePDF) {
    auto fromFile = ReaderPDFDocument::open(fixture("text-book-ja.pdf"));
    auto fromBytes = ReaderPDFDocument::openBytes(files::readFile(fixture("text-book-ja.pdf")));
    // Both ways of opening must give the same document. Indexes count from 0 while labels come
    // from the PDF, so index 0 is "i" and index 2 is "1". An index outside the list gives null
    // instead of throwing.
    for (const auto& document : {fromFile, fromBytes}) {
        ASSERT_EQ(document->pageCount(), 8);
        EXPECT_EQ(document->page(0)->label(), "i");
        EXPECT_EQ(document->page(2)->label(), "1");
        EXPECT_EQ(document->page(8), nullptr);
        EXPECT_EQ(document->page(-1), nullptr);
        EXPECT_EQ(document->page(5)->document(), document);
    }

    struct Case {
        const char* file;
        pdf::PdfOpenError::Reason reason;
    };
    for (const auto& c : {Case{"encrypted.pdf", pdf::PdfOpenError::Reason::passwordRequired},
                          Case{"corrupt.pdf", pdf::PdfOpenError::Reason::damaged},
                          Case{"not-a.pdf", pdf::PdfOpenError::Reason::damaged},
                          Case{"no-such.pdf", pdf::PdfOpenError::Reason::missing}}) {
        // A plain try block is used because the test needs the caught error's reason. ADD_FAILURE
        // is not fatal, so a file that opens by mistake doesn't hide the rows after it.
        try {
            ReaderPDFDocument::open(fixture(c.file));
            ADD_FAILURE() << c.file << " opened";
        } catch (const pdf::PdfOpenError& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.file;
        }
    }
    EXPECT_THROW(ReaderPDFDocument::openBytes(""), pdf::PdfOpenError);
}

TEST(ReaderPDFDocumentTest, ABlankPageGoesInAndOutWhileThePDFStaysAsItIs) {
    // Five pages; the last one an A4 page turned 90°.
    auto document = ReaderPDFDocument::open(fixture("page-sizes.pdf"));
    ASSERT_EQ(document->pageCount(), 5);
    const auto last = document->page(4);
    auto blank = ReaderPDFPage::makeBlank(*last);
    // Inserting at 4 puts the blank before the old last page, which moves to 5. The blank takes
    // its boxes and rotation from that page, so it is turned by 90° too.
    document->insertPage(blank, 4);

    ASSERT_EQ(document->pageCount(), 6);
    EXPECT_EQ(document->page(4), blank);
    EXPECT_EQ(document->page(5), last);
    EXPECT_TRUE(blank->isBlank());
    EXPECT_EQ(blank->rotation(), 90);
    expectSameBox(blank->mediaBox(), last->mediaBox());
    expectSameBox(blank->cropBox(), last->cropBox());
    EXPECT_EQ(document->indexOf(*last), 5);
    EXPECT_TRUE(blank->textLines().empty());
    // The PDF still has five pages and the moved page still reads from source index 4, although it
    // now stands at 5. Code that goes to the PDF must use sourceIndex, not the place in the list.
    EXPECT_EQ(document->pdf()->pageCount(), 5);
    EXPECT_EQ(last->sourceIndex(), 4);

    // Removal hands back the same page object and cuts its link to the document. With five pages
    // left, index 5 is past the end and gives null.
    EXPECT_EQ(document->removePage(4), blank);
    EXPECT_EQ(document->pageCount(), 5);
    EXPECT_EQ(document->page(4), last);
    EXPECT_EQ(blank->document(), nullptr);
    EXPECT_EQ(document->removePage(5), nullptr);

    // Indexes past the end put the page last; rotations are kept in quarter turns.
    auto other = ReaderPDFPage::makeBlank({0, 0, 100, 100}, {0, 0, 100, 100}, -90);
    // A turn of -90 is brought into the positive range: -90 + 360 = 270.
    EXPECT_EQ(other->rotation(), 270);
    document->insertPage(other, 99);
    EXPECT_EQ(document->indexOf(*other), 5);
}

TEST(ReaderPDFDocumentTest, TextLinesCarryCharacterBoxesInPageSpace) {
    auto document = ReaderPDFDocument::open(fixture("text-book-ja.pdf"));
    const auto page = document->page(0);
    const auto lines = page->textLines();
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    // The title page as printed (tests/data/fixtures/expected-text.json).
    EXPECT_EQ(texts, (std::vector<std::string>{"川のある風景", "Rivers and Towns: A Short Reader", "青木 みどり", "見本書房"}));

    const auto media = page->mediaBox();
    // Starts just above the page so that the first line passes the strict comparison below. With y
    // pointing up, each later line must have a lower top.
    double previousTop = media.height + 1;
    for (const auto& line : lines) {
        EXPECT_FALSE(line.isVertical);
        // One box per scalar; boxes inside the line and the page; lines run down the page.
        std::size_t scalars = 0;
        // Counts the bytes that aren't UTF-8 continuation bytes (10xxxxxx), which gives one per
        // scalar. The title's 18 bytes make 6 scalars, so it needs 6 boxes.
        for (unsigned char c : line.text) scalars += (c & 0xC0) != 0x80;
        EXPECT_EQ(line.characterBoxes.size(), scalars) << line.text;
        for (const auto& box : line.characterBoxes) {
            EXPECT_GE(box.x, line.bounds.x - 0.01);
            EXPECT_LE(box.maxX(), line.bounds.maxX() + 0.01);
            EXPECT_GE(box.y, 0);
            EXPECT_LE(box.maxY(), media.height);
        }
        EXPECT_LT(line.bounds.maxY(), previousTop) << line.text;
        previousTop = line.bounds.maxY();
    }
    EXPECT_EQ(page->string().substr(0, 18), "川のある風景");
}

TEST(ReaderPDFDocumentTest, TextOfATurnedPageLandsWhereThePDFDrewIt) {
    // "CROPBOX" is drawn from x 340 on the baseline y 460 of the media box;
    // page 2 is the same page turned 90°.
    auto document = ReaderPDFDocument::open(fixture("crop-box.pdf"));
    // The same numbers hold for both pages because bounds are given in the page's own space,
    // before rotation. That is also why the line stays wider than high on the turned page.
    for (int index : {0, 1}) {
        const auto lines = document->page(index)->textLines();
        ASSERT_EQ(lines.size(), 1u) << index;
        EXPECT_EQ(lines[0].text, "CROPBOX");
        const auto& b = lines[0].bounds;
        EXPECT_NEAR(b.x, 340, 1.5) << index;
        EXPECT_LT(b.y, 460) << index;
        EXPECT_GT(b.maxY(), 475) << index;
        EXPECT_LT(b.maxY(), 490) << index;
        EXPECT_GT(b.width, b.height) << index;
        EXPECT_NEAR(lines[0].characterBoxes.front().x, 340, 1.5) << index;
    }
}

TEST(ReaderPDFDocumentTest, AnnotationItemsArePlacedAndTakenAwayByIdentity) {
    auto document = ReaderPDFDocument::open(fixture("page-sizes.pdf"));
    auto page = document->page(0);
    auto square = std::make_shared<ReaderPageAnnotation>();
    square->bounds = {10, 20, 30, 40};
    square->dashPattern = {3, 2};
    square->userName = "tomelet-search";
    // Starts as a full copy of the square, bounds included. The square has no rects of its own and
    // draws its bounds, while the highlight draws its two rects.
    auto highlight = std::make_shared<ReaderPageAnnotation>(*square);
    highlight->kind = ReaderPageAnnotation::Kind::highlight;
    highlight->rects = {{10, 20, 30, 10}, {10, 40, 20, 10}};
    page->addAnnotation(square);
    page->addAnnotation(highlight);
    ASSERT_EQ(page->annotations().size(), 2u);
    EXPECT_EQ(square->drawnRects(), std::vector<ReaderPageRect>{square->bounds});
    EXPECT_EQ(highlight->drawnRects().size(), 2u);

    // An equal copy is another item: only the placed one is removed.
    auto copy = std::make_shared<const ReaderPageAnnotation>(*square);
    EXPECT_FALSE(page->removeAnnotation(copy));
    EXPECT_TRUE(page->removeAnnotation(square));
    ASSERT_EQ(page->annotations().size(), 1u);
    EXPECT_EQ(page->annotations()[0], highlight);
    EXPECT_TRUE(document->page(1)->annotations().empty());
}

TEST(ReaderPDFDocumentTest, InkChangesOnlyWhenItDrawsDifferently) {
    auto document = ReaderPDFDocument::open(fixture("page-sizes.pdf"));
    // Page 0 has a region, page 1 an empty list, and page 9 is beyond the five pages of this
    // fixture. Only the first entry should survive in the ink.
    const std::map<int, std::vector<NormalizedRect>> regions{{0, {{0.1, 0.1, 0.5, 0.5}}}, {1, {}}, {9, {{0, 0, 1, 1}}}};

    // Without inversion: the shared ink, already current.
    EXPECT_EQ(ReaderPageInk::make(false, regions, *document), ReaderPageInk::originalColors());
    EXPECT_FALSE(document->setInk(ReaderPageInk::make(false, regions, *document)));
    EXPECT_TRUE(document->retainedInks().empty());

    auto inverted = ReaderPageInk::make(true, regions, *document);
    // Empty lists and pages the document lacks are skipped.
    ASSERT_EQ(inverted->keptRegions().size(), 1u);
    EXPECT_EQ(inverted->keptRegions(*document->page(0)).size(), 1u);
    EXPECT_TRUE(inverted->keptRegions(*document->page(1)).empty());
    EXPECT_TRUE(document->setInk(inverted));
    EXPECT_EQ(&document->ink(), inverted.get());
    // This ink is a new object with equal contents. It counts as no change, so inks are compared
    // by what they draw and the retained list doesn't grow.
    EXPECT_FALSE(document->setInk(ReaderPageInk::make(true, regions, *document)));
    EXPECT_EQ(document->retainedInks().size(), 1u);

    auto moved = regions;
    moved[0][0].x = 0.2;
    EXPECT_TRUE(document->setInk(ReaderPageInk::make(true, moved, *document)));
    EXPECT_TRUE(document->setInk(ReaderPageInk::originalColors()));
    // Three calls changed the ink: inverting, moving a region from x 0.1 to 0.2, and going back to
    // the original colours. Each added one entry, and the refused calls added none.
    EXPECT_EQ(document->retainedInks().size(), 3u);
    EXPECT_FALSE(document->ink().invertsLightness());
}

TEST(ReaderPDFDocumentTest, MarksCompareAllFieldsAndTextSourcesOpenIndependentCopies) {
    const ReaderPageMark mark{ReaderPageMark::Kind::ruler, 3, {0, 0.4, 1, 0.05}, {1, 0.9, 0.2}, 0.3};
    auto other = mark;
    EXPECT_EQ(mark, other);
    other.opacity = 0.31;
    EXPECT_NE(mark, other);
    other = mark;
    other.kind = ReaderPageMark::Kind::speech;
    EXPECT_NE(mark, other);

    testing::TemporaryDirectory dir;
    // The test deletes this file later, so it works on a copy and leaves the fixture alone.
    const auto copy = dir / "book.pdf";
    std::filesystem::copy_file(fixture("text-book-ja.pdf"), copy);
    const auto data = ReaderPDFTextSource::data(files::readFile(copy));
    const auto file = ReaderPDFTextSource::file(copy);
    EXPECT_TRUE(data.isData());
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(file.path(), copy);
    auto shown = data.openDocument();
    auto second = data.openDocument();
    ASSERT_TRUE(shown && second);
    EXPECT_NE(shown->pdf(), second->pdf());
    // Each opening has its own PDF and page list, so a blank added to the first leaves the second
    // at 8 pages.
    shown->insertPage(ReaderPDFPage::makeBlank(), 0);
    EXPECT_EQ(second->pageCount(), 8);
    ASSERT_TRUE(file.openDocument());

    std::filesystem::remove(copy);
    // A file source reads its path at each opening, so it fails once the file is gone. Failure
    // here is a null result, unlike ReaderPDFDocument::open, which throws.
    EXPECT_EQ(file.openDocument(), nullptr);
    EXPECT_EQ(ReaderPDFTextSource::data(std::string("%PDF-1.4 cut")).openDocument(), nullptr);
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

// Tiles of an inverted page with a kept region, from the shared document or
// an own copy, the blank page included, equal the whole drawing cut up
// (tiles start at multiples of their size, as the view asks for them: poppler
// places glyph edges by the slice's origin).
TEST(ReaderPDFDocumentTest, TilesEqualTheWholeDrawingPixelForPixel) {
    auto document = ReaderPDFDocument::open(testing::testDataPath("reader/rotated-page.pdf"));
    document->insertPage(ReaderPDFPage::makeBlank(*document->page(0)), 1);
    auto copy = pdf::Document::open(testing::testDataPath("reader/rotated-page.pdf"));
    std::map<int, std::vector<NormalizedRect>> regions{{2, {NormalizedRect{0.1, 0.2, 0.5, 0.3}}}};
    // Made after the blank went in, so key 2 means the page that stood at index 1 before.
    auto ink = ReaderPageInk::make(true, regions, *document);
    const double scale = 1.7;
    for (int index : {0, 1, 2}) {
        auto page = document->page(index);
        auto whole = ReaderPDFDocumentPageSource::drawPage(*page, *ink, scale, 1 << 26);
        ASSERT_TRUE(whole);
        // Null draws from the shared document, the other pointer from the separately opened copy.
        // Both must give the same pixels.
        for (const pdf::Document* own : std::vector<const pdf::Document*>{nullptr, copy.get()}) {
            for (PdfPixelRect region : {PdfPixelRect{0, 0, 512, 512}, PdfPixelRect{512, 512, 512, 512},
                                        PdfPixelRect{512, 0, 512, 512}}) {
                auto tile = ReaderPDFDocumentPageSource::drawTile(*page, *ink, scale, region, 512 * 512, own);
                ASSERT_TRUE(tile) << index;
                int left = std::max(0, region.x), top = std::max(0, region.y);
                // A tile is cut off at the page's edge. If the whole drawing is 680 pixels wide,
                // the region from 512 to 1024 gives a tile of 680 - 512 = 168.
                ASSERT_EQ(tile->width, std::min(whole->width, region.x + region.width) - left);
                ASSERT_EQ(tile->height, std::min(whole->height, region.y + region.height) - top);
                int differing = 0, largest = 0;
                for (int y = 0; y < tile->height; ++y) {
                    for (int x = 0; x < tile->width * 4; ++x) {
                        // A pixel takes four bytes, so the tile's left edge lies left * 4 bytes
                        // into the whole drawing's row.
                        int d = std::abs(int(tile->row(y)[x]) - int(whole->row(top + y)[left * 4 + x]));
                        differing += d > 0;
                        largest = std::max(largest, d);
                    }
                }
                EXPECT_EQ(differing, 0) << "page " << index << " region " << region.x << "," << region.y << " largest " << largest;
            }
        }
        // Outside the page, or beyond a tile's cap: nothing.
        EXPECT_FALSE(ReaderPDFDocumentPageSource::drawTile(*page, *ink, scale, {5000, 0, 512, 512}, 512 * 512));
        // 600 × 600 is 360,000 pixels, over the cap of 512 × 512 = 262,144.
        EXPECT_FALSE(ReaderPDFDocumentPageSource::drawTile(*page, *ink, scale, {0, 0, 600, 600}, 512 * 512));
    }
}

} // namespace
} // namespace tomelet
