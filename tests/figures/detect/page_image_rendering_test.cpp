#include "figures/detect/page_image_rendering.h"

#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(PageImageRenderingTest, PagesComeOutAtTheAskedWidthAndTheirBoxesShape) {
    auto doc = pdf::Document::openBytes(testing::tinyPdf(
        {{"0 0 595 842", {}, 0, "0 0 0 rg 50 50 100 100 re f"},
         {"0 0 400 200", std::string("100 50 300 175"), 0, "0 0 0 rg 100 50 100 50 re f"}}));
    auto portrait = renderPDFPageJPEG(*doc, 0, 1273);
    ASSERT_TRUE(portrait);
    EXPECT_EQ(testing::jpegSize(*portrait), (std::pair{1273, 1801}));
    // A cropped page is drawn over its crop box (200 × 125), as the
    // document converter and the text recognition measure it.
    auto cropped = renderPDFPageJPEG(*doc, 1, 800);
    ASSERT_TRUE(cropped);
    EXPECT_EQ(testing::jpegSize(*cropped), (std::pair{800, 500}));
    EXPECT_EQ(renderPDFPageJPEG(*doc, 1, 800), cropped);

    EXPECT_FALSE(renderPDFPageJPEG(*doc, 2, 800));
    EXPECT_FALSE(renderPDFPageJPEG(*doc, 0, 0));
    // Even a page of absurd proportions stays below the pixel cap.
    auto tall = pdf::Document::openBytes(testing::tinyPdf({{"0 0 10 14400", {}, 0, ""}}));
    EXPECT_FALSE(renderPDFPageJPEG(*tall, 0, 1800));
    auto huge = pdf::Document::open(testing::testDataPath("fixtures/huge-mediabox.pdf"));
    auto page = renderPDFPageJPEG(*huge, 0, 1800);
    ASSERT_TRUE(page);
    EXPECT_EQ(testing::jpegSize(*page).first, 1800);
}

} // namespace
} // namespace tomelet
