// Pages set in vertical columns inside books set horizontally, scanned in
// colour at 200 dpi (tests/data/mixed-direction): a browser's printed page
// whose four short columns stand at the head of an otherwise empty page, and
// an office suite's page set on its character grid. Read across, either page
// came out as the horizontal engine's pieces of neighbouring columns (91 % and
// 100 % of the characters wrong) where the vertical engine alone reads 13 %
// and 21 % wrong: the vertical engine's automatic layout found no column on
// the first, and the second looked plainly horizontal to the ink.
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "local/reading_direction.h"
#include "model/json_codec.h"
#include "platform/core/files.h"

#include "engine_alone.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace tomelet::mixed_direction {
namespace {

TEST(MixedDirectionScans, AVerticalPageOfAHorizontalBookReadsAsWellAsTheVerticalEngineAlone) {
    const auto expected = json::parse(files::readFile(testing::testDataPath("mixed-direction/expected.json")));
    for (const char* file : {"browser-vertical-page-colour200.pdf", "office-vertical-page-colour200.pdf"}) {
        SCOPED_TRACE(file);
        LocalPDFPageImageSource source(testing::testDataPath(std::string("mixed-direction/") + file));
        testing::TemporaryDirectory dir;
        LocalPageAnalysisWorker worker;
        auto outcome = source.nextPage();
        ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
        const auto& page = std::get<LocalRenderedPage>(*outcome);
        const PageAnalysis analysis =
            worker.analyze(page.pageNumber, page.image, false, dir.path(),
                           page.recognitionImage ? &*page.recognitionImage : nullptr)
                .analysis;
        const pdf::Bitmap gray = (page.recognitionImage ? *page.recognitionImage : page.image).toGray();
        const std::string want = expected[file].get<std::string>();
        const double ours = testing::cer(analysis.text, want);
        const double alone = testing::cer(testing::engineAlone(gray, "jpn_vert", 5, 200), want);
        std::cout << file << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone + 0.02) << testing::describe(analysis);
        EXPECT_TRUE(std::any_of(analysis.lines.begin(), analysis.lines.end(),
                                [](const OCRLine& line) { return line.isVertical(); }))
            << testing::describe(analysis);
    }
}

OCRLine horizontal(std::string text, double confidence) {
    OCRLine line;
    line.text = std::move(text);
    line.confidence = confidence;
    line.width = 0.3;
    line.height = 0.02;
    line.writingMode = OCRWritingMode::horizontal;
    return line;
}

TEST(ReadingDirection, AHorizontalReadingRunsAcrossColumnsWhenUnsureOrInPiecesOfAFewCharacters) {
    struct Case {
        const char* name;
        std::vector<OCRLine> lines;
        bool across;
    };
    const std::vector<Case> cases = {
        {"nothing read says nothing", {}, false},
        {"sure body lines", {horizontal("この手引きは、市立図書館で本を借りる方法と", 0.93), horizontal("返す方法を説明します。", 0.9)}, false},
        {"unsure lines", {horizontal("十党士に夏の朝は早く起きて", 0.2), horizontal("いうちに水を", 0.1)}, true},
        {"sure pieces of two columns", {horizontal("の行", 0.92), horizontal("最い", 0.93), horizontal("新ま", 0.93)}, true},
        {"a sure table of short cells among body lines",
         {horizontal("資料ごとの貸出期間を次の表に示します。", 0.92), horizontal("図書", 0.9),
          horizontal("10冊", 0.9), horizontal("2週間", 0.91)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAcrossColumns(c.lines), c.across);
    }
    OCRLine column = horizontal("返却は、開館時間中であれば", 0.89);
    column.writingMode = OCRWritingMode::vertical;
    EXPECT_TRUE(verticalReadingHolds({column}));
    column.confidence = 0.4;
    EXPECT_FALSE(verticalReadingHolds({column}));
    EXPECT_FALSE(verticalReadingHolds({}));
}

} // namespace
} // namespace tomelet::mixed_direction
