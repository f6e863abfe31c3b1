#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"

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

} // namespace
} // namespace tomelet
