#include "platform/pdf/pdf_document.h"

#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

namespace tomelet::pdf {
namespace {

bool dark(const Bitmap& b, int x, int y) { return b.row(y)[4 * x] < 60; }
bool white(const Bitmap& b, int x, int y) {
    const auto* p = b.row(y) + 4 * x;
    return p[0] > 245 && p[1] > 245 && p[2] > 245;
}

// A 400 × 200 point page cropped to its middle 200 × 100; the crop box's
// lower-left quarter is black, and a square outside the crop box must not show.
testing::TinyPdfPage croppedPage(int rotate) {
    return {"0 0 400 200", std::string("100 50 300 150"), rotate,
            "0 0 0 rg 100 50 100 50 re f 0 0 50 50 re f"};
}

TEST(PdfBoxRenderTest, CropBoxContentLandsAtItsOffsetOnWhitePaper) {
    auto doc = Document::openBytes(testing::tinyPdf({croppedPage(0), croppedPage(90), {"0 0 400 200", {}, 0, "0 0 0 rg 100 50 100 50 re f"}}));
    auto plain = doc->renderMediaBox(0, 400, 1'000'000);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 400);
    EXPECT_EQ(plain->height, 200);
    EXPECT_TRUE(dark(*plain, 150, 125));  // the black quarter, from the top-left
    EXPECT_TRUE(white(*plain, 250, 75));  // rest of the crop box
    EXPECT_TRUE(white(*plain, 25, 175));  // outside the crop box: clipped away
    EXPECT_TRUE(white(*plain, 5, 5));
    EXPECT_TRUE(white(*plain, 395, 195));

    // Turned a quarter clockwise: the page shows 200 wide and 400 high, and
    // a point (x, y) of PDF space shows at (y, x).
    auto turned = doc->renderMediaBox(1, 200, 1'000'000);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 200);
    EXPECT_EQ(turned->height, 400);
    EXPECT_TRUE(dark(*turned, 75, 150));
    EXPECT_TRUE(white(*turned, 125, 250));
    EXPECT_TRUE(white(*turned, 25, 25));

    // An uncropped page gives what the crop-box renderer gives.
    auto uncropped = doc->renderMediaBox(2, 400, 1'000'000);
    ASSERT_TRUE(uncropped);
    EXPECT_TRUE(dark(*uncropped, 150, 125));
    EXPECT_TRUE(white(*uncropped, 250, 75));
}

TEST(PdfBoxRenderTest, SizesCapsAndMissingPages) {
    auto doc = Document::open(testing::testDataPath("fixtures/page-sizes.pdf"));
    auto a4 = doc->renderMediaBox(0, 1273, 40'000'000);
    ASSERT_TRUE(a4);
    EXPECT_EQ(a4->width, 1273);
    EXPECT_EQ(a4->height, 1801); // floor(1273 × 842 ÷ 595)
    // poppler gives a page whose media box is empty its default paper size
    // (612 × 792), so such a page comes out as a blank page of that shape.
    auto emptyBox = doc->renderMediaBox(3, 612, 40'000'000);
    ASSERT_TRUE(emptyBox);
    EXPECT_EQ(emptyBox->height, 792);
    EXPECT_FALSE(doc->renderMediaBox(5, 100, 40'000'000));
    EXPECT_FALSE(doc->renderMediaBox(-1, 100, 40'000'000));
    EXPECT_FALSE(doc->renderMediaBox(0, 0, 40'000'000));
    EXPECT_FALSE(doc->renderMediaBox(0, 1273, 1'000'000));

    auto huge = Document::open(testing::testDataPath("fixtures/huge-mediabox.pdf"));
    auto small = huge->renderMediaBox(0, 1800, 40'000'000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 1800);
    // The same arguments draw the same pixels.
    EXPECT_EQ(huge->renderMediaBox(0, 1800, 40'000'000)->pixels, small->pixels);
}

// The document converter measures crop-box.pdf's first page as 600 × 800
// points and gives its black square the box l 50, t 750, r 150, b 650
// (origin bottom-left): fractions of the crop box, so the crop-box picture
// is the one those fractions cut the square from.
TEST(PdfBoxRenderTest, TheDocumentsPictureBoxCutsTheCropBoxPicture) {
    auto doc = Document::open(testing::testDataPath("fixtures/crop-box.pdf"));
    auto crop = doc->renderBox(0, Document::PageBox::crop, 600, 40'000'000);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->height, 800);
    const double fx0 = 50.0 / 600, fx1 = 150.0 / 600, fy0 = 1 - 750.0 / 800, fy1 = 1 - 650.0 / 800;
    const int x0 = static_cast<int>(fx0 * crop->width), x1 = static_cast<int>(fx1 * crop->width);
    const int y0 = static_cast<int>(fy0 * crop->height), y1 = static_cast<int>(fy1 * crop->height);
    EXPECT_TRUE(dark(*crop, (x0 + x1) / 2, (y0 + y1) / 2));
    EXPECT_TRUE(dark(*crop, x0 + 3, y0 + 3));
    EXPECT_TRUE(dark(*crop, x1 - 3, y1 - 3));
    EXPECT_TRUE(white(*crop, x1 + 5, (y0 + y1) / 2));
    EXPECT_TRUE(white(*crop, 5, 400)); // the strip left of the crop box stays hidden

    // The media-box picture puts the square 40 points further right and 40
    // lower (the crop box's offset); what lies outside the crop box, the
    // strip at its left included, is blank paper.
    auto media = doc->renderMediaBox(0, 700, 40'000'000);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->height, 900);
    EXPECT_TRUE(dark(*media, 140, 140));
    EXPECT_TRUE(white(*media, 20, 450));
    EXPECT_TRUE(white(*media, 70, 70));
}

} // namespace
} // namespace tomelet::pdf
