#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/files.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

std::size_t occurrences(const std::string& text, const std::string& phrase) {
    std::size_t count = 0;
    for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) ++count;
    return count;
}

TEST(LocalPageAnalysisScanTest, VerticalScanKeepsColumnsAndRunningHeadOnce) {
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/scanned-vertical-ja.pdf"));
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    const auto result = worker.analyze(page.pageNumber, page.image, true, dir.path());

    std::size_t columns = 0;
    std::vector<std::string> horizontal;
    for (const OCRLine& line : result.analysis.lines) {
        if (line.isVertical()) {
            ++columns;
            EXPECT_EQ(line.geometrySource, OCRGeometrySource::tesseractWord) << line.text;
        } else {
            // Only the running head and the page number are horizontal: the
            // horizontal engine's readings of the columns are gone.
            EXPECT_NE(line.role, OCRRegionRole::body) << line.text;
            horizontal.push_back(line.text);
        }
    }
    EXPECT_EQ(columns, 8u);
    EXPECT_NE(std::find(horizontal.begin(), horizontal.end(), "雨の日の図書館"), horizontal.end());
    const std::string& text = result.analysis.text;
    for (const char* phrase : {"朝から雨が降っていた", "図書館が見えてくる", "窓ぎわの席に座り", "ゆっくりと進んでいった"})
        EXPECT_EQ(occurrences(text, phrase), 1u) << phrase << "\n" << text;
    EXPECT_EQ(occurrences(text, "雨の日の図書館"), 1u) << text;

    EXPECT_EQ(result.analysis.ocrEngine, "Apple Vision + Tesseract jpn_vert");
    EXPECT_GT(result.verticalCharacterCount, 150);
    EXPECT_EQ(result.horizontalCharacterCount, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "000001.jpg"));
    ASSERT_TRUE(result.structureImage);
    EXPECT_EQ(result.structureImage->priority, 150);
}

// A scan under a layer of unmapped glyphs, or under an invisible layer of
// wrong words, is recognised exactly as the bare scan is.
TEST(LocalPageAnalysisScanTest, AScanUnderAnUnusableTextLayerIsRecognisedAsTheBareScan) {
    auto analyse = [](const std::string& file) {
        LocalPDFPageImageSource source(testing::testDataPath("fixtures/" + file));
        testing::TemporaryDirectory dir;
        LocalPageAnalysisWorker worker;
        std::vector<PageAnalysis> pages;
        while (auto outcome = source.nextPage()) {
            auto& page = std::get<LocalRenderedPage>(*outcome);
            pages.push_back(worker.analyze(page.pageNumber, page.image, false, dir.path(),
                                           page.recognitionImage ? &*page.recognitionImage : nullptr,
                                           page.textLayerLines ? &*page.textLayerLines : nullptr)
                                .analysis);
        }
        return pages;
    };
    const auto bare = analyse("scanned-horizontal-ja.pdf");
    const auto layered = analyse("scan-under-layers.pdf");
    ASSERT_FALSE(bare.empty());
    ASSERT_EQ(layered.size(), 2u);
    for (const auto& page : layered) {
        EXPECT_EQ(page.text, bare.front().text);
        EXPECT_EQ(page.ocrEngine, bare.front().ocrEngine);
        EXPECT_EQ(page.text.find("wrong"), std::string::npos);
    }
}

// The test book's page 6: the lighthouse drawing stands over its caption, a
// sentence follows under it. The figure's crop holds the drawing (its box as
// the generator drew it, in pixels of a 300 dpi A5 page) and not the caption.
TEST(LocalPageAnalysisScanTest, TheScannedFigureIsCroppedAroundItsDrawing) {
    const auto book = json::parse(files::readFile(testing::testDataPath("fixtures/scanned-book-ja.json")));
    const auto& expected = book["figures"][0];
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/scanned-book-ja.pdf"));
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page || page->pageNumber != expected["page"].get<std::int64_t>()) continue;
        testing::TemporaryDirectory dir;
        LocalPageAnalysisWorker worker;
        const auto result = worker.analyze(page->pageNumber, page->image, true, dir.path(),
                                           page->recognitionImage ? &*page->recognitionImage : nullptr);
        ASSERT_EQ(result.figureCandidates.size(), 1u);
        const auto& figure = result.figureCandidates[0].figure;
        EXPECT_EQ(figure.title, expected["title"].get<std::string>());
        // The drawn box in page units (origin bottom-left); the page is 1748 × 2480 pixels.
        const auto box = expected["box_px"];
        const double left = box[0].get<double>() / 1748, right = box[2].get<double>() / 1748;
        const double top = 1 - box[1].get<double>() / 2480, bottom = 1 - box[3].get<double>() / 2480;
        const auto& crop = figure.crop;
        constexpr double kSlack = 0.02; // the scan is turned a little
        EXPECT_LE(crop.x, left + kSlack);
        EXPECT_GE(crop.x + crop.width, right - kSlack);
        EXPECT_LE(crop.y, bottom + kSlack);
        EXPECT_GE(crop.y + crop.height, top - kSlack);
        ASSERT_TRUE(figure.captionRect);
        EXPECT_GE(crop.y, figure.captionRect->y + figure.captionRect->height - 0.005) << "the caption is in the crop";
        return;
    }
    FAIL() << "no page 6";
}

} // namespace
} // namespace tomelet
