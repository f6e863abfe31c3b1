// A whole figure analysis against the development model: the 図1 chart and
// the 表1 table of the text book fixture, cut from its rendered pages, come
// back kept and described, with WebP images of the sizes of their JPEGs.
#include "figures/detect/figure_image_cropping.h"
#include "figures/detect/page_image_rendering.h"
#include "figures/figure_description_analyzer.h"
#include "platform/core/files.h"
#include "platform/image/bitmap_operations.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::testing {
namespace {

constexpr double kPageWidth = 420, kPageHeight = 595;

// A rectangle given in points from the page's top left, in page units.
NormalizedRect pageRect(double left, double top, double right, double bottom) {
    return {left / kPageWidth, 1 - bottom / kPageHeight, (right - left) / kPageWidth, (bottom - top) / kPageHeight};
}

// The pixel size a WebP file declares (lossy, lossless or extended form).
std::pair<int, int> webpSize(const std::filesystem::path& path) {
    const auto data = files::readFile(path);
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(data.at(i))); };
    const auto chunk = data.substr(12, 4);
    if (chunk == "VP8 ") return {static_cast<int>((byte(26) | byte(27) << 8) & 0x3FFF),
                                 static_cast<int>((byte(28) | byte(29) << 8) & 0x3FFF)};
    if (chunk == "VP8L") {
        const unsigned bits = byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24;
        return {static_cast<int>((bits & 0x3FFF) + 1), static_cast<int>(((bits >> 14) & 0x3FFF) + 1)};
    }
    return {static_cast<int>((byte(24) | byte(25) << 8 | byte(26) << 16) + 1),
            static_cast<int>((byte(27) | byte(28) << 8 | byte(29) << 16) + 1)};
}

class FigureAnalysisDevModelTest : public DevModelTest {};

TEST_F(FigureAnalysisDevModelTest, TheTextBooksChartAndTableComeBackDescribed) {
    TemporaryDirectory dir;
    ScopedEnvironment tmpdir("TMPDIR", dir.path().string());
    const auto document = pdf::Document::open(testDataPath("fixtures/text-book-ja.pdf"));
    struct Source {
        std::string id, kind, title;
        int pageIndex;
        NormalizedRect crop, content, caption;
    };
    const std::vector<Source> sources{
        {"fig-4-1", "図", "主な川の長さ（km）", 3, pageRect(30, 100, 390, 322), pageRect(48, 116, 372, 296),
         pageRect(159, 303.5, 261, 316.6)},
        {"fig-6-1", "表", "地域別の水田面積と収穫量（架空のデータ）", 5, pageRect(40, 105, 380, 238),
         pageRect(70, 132, 350, 232), pageRect(112, 111.5, 308, 124.6)},
    };
    std::vector<FigureAnalysisCandidate> candidates;
    for (const auto& s : sources) {
        FigureAnalysisCandidate c;
        c.figure.id = s.id;
        c.figure.pageNumber = s.pageIndex + 1;
        c.figure.kind = s.kind;
        c.figure.number = "1";
        c.figure.title = s.title;
        c.figure.caption = s.kind + "1 " + s.title;
        c.figure.crop = s.crop;
        c.figure.doclingContentRect = s.content;
        c.figure.captionRect = s.caption;
        c.figure.source = "detected";
        c.jpeg = *renderFigureJPEG(*document, s.pageIndex, s.crop, 1200);
        c.fullPageJPEG = *renderPDFPageJPEG(*document, s.pageIndex, 1200);
        candidates.push_back(std::move(c));
    }

    auto result = OpenAIFigureDescriptionAnalyzer().analyze("川のある風景", candidates, false);
    ASSERT_EQ(result.figures.size(), 2u);
    EXPECT_TRUE(result.validationFallbacks.empty());
    const std::vector<std::string> kinds{"図", "表"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& figure = result.figures[i];
        EXPECT_EQ(figure.id, sources[i].id);
        EXPECT_EQ(figure.kind, kinds[i]);
        EXPECT_EQ(figure.number, "1");
        EXPECT_EQ(figure.title, sources[i].title);
        ASSERT_TRUE(figure.description);
        EXPECT_NE(figure.description->find(kinds[i] + "1"), std::string::npos);
        EXPECT_EQ(figure.source, "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis");
        const auto& image = result.images.at(i);
        EXPECT_EQ(image.id, sources[i].id);
        EXPECT_EQ(webpSize(image.fileURL), (std::pair<int, int>{static_cast<int>(image.width), static_cast<int>(image.height)}));
        // The image is the reviewed crop, cut from the full page.
        const auto jpeg = files::readFile(result.temporaryDirectory / "jpeg" / ("00000" + std::to_string(i + 1) + ".jpg"));
        const auto decoded = image::decodeJPEG(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, image.width);
    }
    removeTemporaryDirectory(result);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The review refuses a crop that holds only lines of type (a caption and the
// paragraphs around it, as a crop on the wrong side of the caption does) and
// keeps the chart beside it.
TEST_F(FigureAnalysisDevModelTest, TheReviewRefusesACropOfTextOnly) {
    TemporaryDirectory dir;
    ScopedEnvironment tmpdir("TMPDIR", dir.path().string());
    const auto document = pdf::Document::open(testDataPath("fixtures/text-book-ja.pdf"));
    struct Source {
        std::string id;
        int pageIndex;
        NormalizedRect crop;
    };
    const std::vector<Source> sources{{"fig-4-1", 3, pageRect(30, 100, 390, 322)},
                                      {"fig-3-1", 2, pageRect(30, 60, 390, 250)}};
    std::vector<FigureAnalysisCandidate> candidates;
    for (const auto& s : sources) {
        FigureAnalysisCandidate c;
        c.figure.id = s.id;
        c.figure.pageNumber = s.pageIndex + 1;
        c.figure.kind = "図";
        c.figure.number = "1";
        c.figure.title = "主な川の長さ（km）";
        c.figure.caption = "図1 主な川の長さ（km）";
        c.figure.crop = s.crop;
        c.figure.source = "detected";
        c.jpeg = *renderFigureJPEG(*document, s.pageIndex, s.crop, 1200);
        c.fullPageJPEG = *renderPDFPageJPEG(*document, s.pageIndex, 1200);
        candidates.push_back(std::move(c));
    }
    model().clearLog();
    auto result = OpenAIFigureDescriptionAnalyzer().analyze("川のある風景", candidates, false);
    ASSERT_EQ(result.figures.size(), 1u);
    EXPECT_EQ(result.figures[0].id, "fig-4-1");
    ASSERT_EQ(result.images.size(), 1u);
    std::size_t reviews = 0;
    for (const auto& entry : model().log()) reviews += entry.value("rule", nlohmann::json()) == "figure-crop" ? 1 : 0;
    EXPECT_GE(reviews, 2u); // the review, and the verification of the crop it kept
    removeTemporaryDirectory(result);
}

} // namespace
} // namespace tomelet::testing
