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

#include <map>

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

// The scanned book's lighthouse (p. 6): the drawing stands over its caption,
// running text under it. Cut from under the caption, the crop holds the
// caption, the paragraph and blank paper: the review refuses it, and the
// figure leaves the run there, undescribed and without an image; no
// verification or description is asked for it. Cut from over the caption,
// the same figure is kept, verified and described with the drawing in its
// crop.
TEST_F(FigureAnalysisDevModelTest, AScannedFigureCutUnderItsCaptionIsRefusedAndLeftOut) {
    constexpr double kScanWidth = 1748, kScanHeight = 2480;
    // A rectangle given in pixels of the 300 dpi scan from its top left.
    auto scanRect = [&](double left, double top, double right, double bottom) {
        return NormalizedRect{left / kScanWidth, 1 - bottom / kScanHeight, (right - left) / kScanWidth,
                              (bottom - top) / kScanHeight};
    };
    const auto drawing = scanRect(210, 508, 1538, 1408);
    const auto caption = scanRect(630, 1452, 1120, 1512);
    struct Case {
        std::string name;
        NormalizedRect crop;
        bool kept;
        std::size_t cropRequests, descriptionRequests;
    };
    const std::vector<Case> cases{
        {"under the caption", scanRect(150, 1440, 1598, 2250), false, 1, 0},
        {"over the caption", scanRect(180, 470, 1568, 1530), true, 2, 1},
    };
    const auto document = pdf::Document::open(testDataPath("fixtures/scanned-book-ja.pdf"));
    const auto fullPage = *renderPDFPageJPEG(*document, 5, 1200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        ScopedEnvironment tmpdir("TMPDIR", dir.path().string());
        FigureAnalysisCandidate candidate;
        candidate.figure.id = "6-3-図-1";
        candidate.figure.pageNumber = 6;
        candidate.figure.kind = "図";
        candidate.figure.number = "1";
        candidate.figure.title = "灯台の光が届く範囲";
        candidate.figure.caption = "図1　灯台の光が届く範囲";
        candidate.figure.crop = c.crop;
        candidate.figure.captionRect = caption;
        candidate.figure.source = "detected";
        candidate.jpeg = *renderFigureJPEG(*document, 5, c.crop, 1200);
        candidate.fullPageJPEG = fullPage;

        model().clearLog();
        auto result = OpenAIFigureDescriptionAnalyzer().analyze("灯台のある町", {candidate}, false);
        std::map<std::string, std::size_t> requests;
        for (const auto& entry : model().log()) {
            const auto rule = entry.value("rule", nlohmann::json());
            if (rule.is_string()) ++requests[rule.get<std::string>()];
        }
        EXPECT_EQ(requests["figure-crop"], c.cropRequests);
        EXPECT_EQ(requests["figure-description"], c.descriptionRequests);
        // A refusal is the review's answer, not a failed one: nothing falls back.
        EXPECT_TRUE(result.validationFallbacks.empty());
        if (!c.kept) {
            EXPECT_TRUE(result.figures.empty());
            EXPECT_TRUE(result.images.empty());
        } else {
            ASSERT_EQ(result.figures.size(), 1u);
            ASSERT_EQ(result.images.size(), 1u);
            const auto& figure = result.figures[0];
            ASSERT_TRUE(figure.description);
            EXPECT_EQ(figure.source, "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis");
            // The reviewed crop holds the drawing (a little slack for the
            // scan's turn) and its caption.
            for (const auto& inner : {drawing, caption}) {
                EXPECT_LE(figure.crop.x, inner.x + 0.01);
                EXPECT_LE(figure.crop.y, inner.y + 0.01);
                EXPECT_GE(figure.crop.x + figure.crop.width, inner.x + inner.width - 0.01);
                EXPECT_GE(figure.crop.y + figure.crop.height, inner.y + inner.height - 0.01);
            }
        }
        removeTemporaryDirectory(result);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

} // namespace
} // namespace tomelet::testing
