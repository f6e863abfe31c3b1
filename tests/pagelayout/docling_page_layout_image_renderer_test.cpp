/*
 * Renders pages of small PDFs to JPEG and checks their pixel size, the repeatability of their
 * bytes and the errors raised. The constructor opens the file and takes the long edge, so an
 * unreadable file fails there with invalidPDF, while a bad page number fails later, in the render
 * call, with renderFailed. The long edge itself can come from an environment variable, whose
 * parsing is tested separately from any PDF.
 */
#include "pagelayout/docling_page_layout_image_renderer.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

std::filesystem::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

// Turns the thrown error into a value so that a loop can check it; an empty result means the page
// rendered. Exceptions of other types pass through and fail the test.
std::optional<TomeletError> renderError(DoclingPageLayoutImageRenderer& renderer, std::int64_t page) {
    try {
        renderer.renderPageJPEG(page);
    } catch (const TomeletError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(DoclingPageLayoutImageRendererTest, PagesHaveTheLongEdgeWhateverTheirShape) {
    testing::TemporaryDirectory dir;
    const auto pdf = dir.path() / "pages.pdf";
    files::writeFileAtomically(pdf, testing::tinyPdf({{"0 0 595 842", {}, 0, "0 0 0 rg 50 50 100 100 re f"},
                                                       {"0 0 842 595", {}, 0, ""},
                                                       {"0 0 100 50", {}, 0, ""},
                                                       {"0 0 595 842", {}, 90, ""}}));
    DoclingPageLayoutImageRenderer renderer(pdf, 1800);
    EXPECT_EQ(renderer.longEdge(), 1800);
    EXPECT_EQ(testing::jpegSize(renderer.renderPageJPEG(1)), (std::pair{1272, 1800})); // round(595 × 1800 ÷ 842)
    EXPECT_EQ(testing::jpegSize(renderer.renderPageJPEG(2)), (std::pair{1800, 1271})); // floor(1800 × 595 ÷ 842)
    EXPECT_EQ(testing::jpegSize(renderer.renderPageJPEG(3)), (std::pair{1800, 900}));  // small pages grow
    EXPECT_EQ(testing::jpegSize(renderer.renderPageJPEG(4)), (std::pair{1800, 1271})); // turned: as displayed
    // The digest of the bytes is a cache key.
    const auto first = renderer.renderPageJPEG(1);
    // Two renderings of one page must agree byte for byte, or an unchanged page would get a new
    // key.
    const auto second = renderer.renderPageJPEG(1);
    EXPECT_EQ(crypto::sha256Hex(std::string_view(reinterpret_cast<const char*>(first.data()), first.size())),
              crypto::sha256Hex(std::string_view(reinterpret_cast<const char*>(second.data()), second.size())));

    // Pages count from 1 and the file has four, so 5 is the first number past the end.
    for (std::int64_t page : {0, -1, 5}) {
        auto error = renderError(renderer, page);
        ASSERT_TRUE(error) << page;
        EXPECT_EQ(error->errorCase(), TomeletError::Case::renderFailed);
        EXPECT_EQ(error->description(), std::to_string(page) + "ページ目を画像化できませんでした。");
    }

    // A cropped page is measured by its crop box (600 × 800 of 700 × 900), as
    // its OCR lines are; turned, as displayed.
    DoclingPageLayoutImageRenderer cropped(fixture("crop-box.pdf"), 1800);
    // 600 × 1800 ÷ 800 = 1350; the full 700 × 900 page would give a width of 1400.
    EXPECT_EQ(testing::jpegSize(cropped.renderPageJPEG(1)), (std::pair{1350, 1800}));
    EXPECT_EQ(testing::jpegSize(cropped.renderPageJPEG(2)), (std::pair{1800, 1350}));

    DoclingPageLayoutImageRenderer huge(fixture("huge-mediabox.pdf"), 1800);
    EXPECT_EQ(std::max(testing::jpegSize(huge.renderPageJPEG(1)).first, testing::jpegSize(huge.renderPageJPEG(1)).second), 1800);
}

TEST(DoclingPageLayoutImageRendererTest, FilesThatAreNotPdfsAreRefused) {
    for (const auto* name : {"not-a.pdf", "corrupt.pdf", "no-such.pdf"}) {
        try {
            DoclingPageLayoutImageRenderer renderer(fixture(name), 1800);
            // Records the failure without leaving the test, so the remaining names are still
            // tried.
            ADD_FAILURE() << name << " opened";
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidPDF) << name;
            EXPECT_EQ(e.description(), "PDFを開けませんでした。");
        }
    }
}

TEST(DoclingPageLayoutImageRendererTest, LongEdgeSetting) {
    // Spaces and tabs around the value are dropped and one sign is allowed; anything else that
    // isn't a digit gives the default 1800. Numbers that parse are clamped to 512–4096, so "-5"
    // becomes 512, not 1800. A trailing line feed isn't trimmed, and a number too large for 64
    // bits counts as unreadable, giving 1800 instead of 4096.
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases{
        {std::nullopt, 1800}, {" 2400", 2400}, {"\t2400 \t", 2400}, {"+2400", 2400}, {"300", 512},
        {"512", 512},         {"4096", 4096},  {"100000", 4096},   {"-5", 512},     {"2400px", 1800},
        {"", 1800},           {"  ", 1800},    {"2400\n", 1800},   {"+", 1800},     {"+-5", 1800},
        {"99999999999999999999", 1800}, {"0x800", 1800}, {"24 00", 1800}};
    for (const auto& [value, expected] : cases) {
        std::map<std::string, std::string> values;
        // Leaves the variable out of the map for the absent case, which is distinct from setting
        // it to an empty string.
        if (value) values["TOMELET_PAGE_LAYOUT_IMAGE_LONG_EDGE"] = *value;
        EXPECT_EQ(DoclingPageLayoutImageRenderer::configuredLongEdge(Environment(values)), expected)
            << (value ? "\"" + *value + "\"" : "absent");
    }
}

} // namespace
} // namespace tomelet::pagelayout
