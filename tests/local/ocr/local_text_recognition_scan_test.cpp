#include "local/local_pdf_page_image_source.h"
#include "local/local_text_recognition.h"

#include "platform/core/files.h"
#include "model/json_codec.h"
#include "platform/core/text.h"
#include "character_errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tomelet {
namespace {

TEST(LocalTextRecognitionScanTest, HorizontalScanGivesLinesInReadingOrder) {
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/scanned-horizontal-ja.pdf"));
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    AppleVisionModelCacheRecovery recovery([] {});
    LocalTextRecognition recognition(recovery);
    const auto lines = recognition.recognizeLines(page.image);
    ASSERT_GE(lines.size(), 12u);

    // The running head first, the page number last, the body in between in order.
    EXPECT_EQ(lines.front().role, OCRRegionRole::header);
    EXPECT_EQ(lines.back().role, OCRRegionRole::footer);
    std::string body;
    // Tops are fractions of the page height counted from the bottom edge, so 2 lets the first line
    // pass wherever it stands.
    double previousTop = 2;
    for (const auto& line : lines) {
        const double top = line.y + line.height;
        // Each top is compared with the line just before, not with the lowest so far: after a top
        // of 0.500, one at 0.512 still counts as the same height, one at 0.520 as a step back up.
        EXPECT_LE(top, previousTop + 0.012) << line.text;
        previousTop = top;
        if (line.role == OCRRegionRole::body) body += line.text + "\n";
        // Without a character the box checks below would pass having checked nothing.
        ASSERT_FALSE(line.characters.empty());
        for (const auto& c : line.characters) {
            EXPECT_GE(c.x, line.x - 1e-9) << line.text;
            EXPECT_GE(c.y, line.y - 1e-9) << line.text;
            EXPECT_LE(c.x + c.width, line.x + line.width + 1e-9) << line.text;
            EXPECT_LE(c.y + c.height, line.y + line.height + 1e-9) << line.text;
        }
    }
    const auto first = body.find("海面と同じ高さ");
    const auto later = body.find("山頂では");
    const auto last = body.find("圧力鍋は");
    // npos is the largest size_t, so a missing later phrase would satisfy the order checks below;
    // all three must be found first.
    ASSERT_NE(first, std::string::npos) << body;
    ASSERT_NE(later, std::string::npos) << body;
    ASSERT_NE(last, std::string::npos) << body;
    EXPECT_LT(first, later);
    EXPECT_LT(later, last);
}

TEST(LocalTextRecognitionScanTest, WorkersSharingThePoolReadTheirPagesAtOnceAsOneWorkerAlone) {
    LocalPDFPageImageSource source(testing::testDataPath("fixtures/scanned-horizontal-ja.pdf"));
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    AppleVisionModelCacheRecovery recovery([] {});
    auto text = [](const std::vector<OCRLine>& lines) {
        std::string out;
        for (const auto& line : lines) out += line.text + "\n";
        return out;
    };
    const std::string alone =
        text(LocalTextRecognition(recovery, LocalTextRecognition::threadLocalTesseract()).recognizeLines(page.image));
    // Six empty readings would equal an empty reference.
    ASSERT_FALSE(alone.empty());

    // Three workers, each reading the page twice: a recognizer handed to two
    // of them at once would mix their pages.
    std::vector<std::string> read(6);
    {
        // The vector's jthreads join when this block closes, so every slot of read is written
        // before the comparison.
        std::vector<std::jthread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&, w] {
                LocalTextRecognition recognition(recovery, LocalTextRecognition::pooledTesseract());
                // Each round has its own slot in a vector that is never resized, so the threads
                // need no lock: worker 2 in round 1 writes slot 5.
                for (int round = 0; round < 2; ++round) read[w * 2 + round] = text(recognition.recognizeLines(page.image));
            });
    }
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], alone) << i;
}

// Edit distance between the characters of two texts, whitespace left out.
using testing::characterErrors;

TEST(LocalTextRecognitionScanTest, TwoColumnScanIsReadColumnByColumn) {
    // Two unrelated stories side by side on one baseline grid under a title:
    // read row by row, every line would mix them.
    const auto expected = json::parse(files::readFile(testing::testDataPath("fixtures/two-column-expected.json")));
    std::string left, right;
    for (const auto& line : expected["left"]) left += line.get<std::string>();
    for (const auto& line : expected["right"]) right += line.get<std::string>();

    LocalPDFPageImageSource source(testing::testDataPath("fixtures/scanned-two-column-ja.pdf"));
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    AppleVisionModelCacheRecovery recovery([] {});
    LocalTextRecognition recognition(recovery);
    std::string body;
    for (const auto& line : recognition.recognizeLines(std::get<LocalRenderedPage>(*outcome).image))
        if (line.role == OCRRegionRole::body) body += line.text + "\n";

    const auto leftEnd = body.find("港の顔として");
    const auto rightStart = body.find("山の斜面には");
    ASSERT_NE(leftEnd, std::string::npos) << body;
    ASSERT_NE(rightStart, std::string::npos) << body;
    // Read row by row, the right column's opening would come before the end of the left one.
    EXPECT_LT(leftEnd, rightStart) << body;
    // A few recognition errors, no mixing: the body (title included) reads
    // within a few per cent of the printed text.
    const std::string printed = expected["title"].get<std::string>() + left + right;
    // The cast keeps the division from being a whole-number one. For 500 printed characters, 39
    // errors pass and 40 fail.
    EXPECT_LT(static_cast<double>(characterErrors(body, printed)) / text::graphemeCount(printed), 0.08) << body;
}

TEST(LocalTextRecognitionScanTest, EnglishWordsKeepTheirSpaces) {
    auto document = pdf::Document::open(testing::testDataPath("fixtures/text-book-ja.pdf"));
    auto image = renderPageImage(*document, 7);
    ASSERT_TRUE(image);
    AppleVisionModelCacheRecovery recovery([] {});
    LocalTextRecognition recognition(recovery);
    std::string english;
    std::string japanese;
    for (const auto& line : recognition.recognizeLines(*image)) {
        // One box for each grapheme, spaces included: "Clean rivers make a town" alone needs 24.
        ASSERT_EQ(line.characters.size(), text::graphemeCount(line.text)) << line.text;
        if (line.text.find("Clean") != std::string::npos) english = line.text;
        if (line.text.find("大切です") != std::string::npos) japanese = line.text;
    }
    EXPECT_NE(english.find("Clean rivers make a town"), std::string::npos) << english;
    EXPECT_NE(japanese.find("一人ひとりの心がけが大切です。"), std::string::npos) << japanese;
    // An empty string would pass this check too; the one above it proves that the line was found.
    EXPECT_EQ(japanese.find(' '), std::string::npos) << japanese;
}

// A page scanned at 200 dpi is read at its own pixels, and so are the lines
// read again alone (unsure, heavy, large or set apart): each piece is told
// the resolution it stands at, not the engine's 300 dpi, at which the lines
// of a 200 dpi scan read again looked two thirds their size
// (tests/data/scans/office-colour200: the office suite's page scanned in
// colour at 200 dpi, read unsurely in places).
TEST(LocalTextRecognitionScanTest, LinesReadAgainAreToldTheResolutionTheyStandAt) {
    LocalPDFPageImageSource source(testing::testDataPath("scans/office-colour200/office-scan-p1.pdf"));
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    ASSERT_TRUE(page.recognitionImage);
    ASSERT_EQ(page.recognitionImage->pixelsPerInch, 200);
    std::vector<std::pair<int, int>> told; // (resolution, image height) of each reading
    auto engine = LocalTextRecognition::threadLocalTesseract();
    AppleVisionModelCacheRecovery recovery([] {});
    LocalTextRecognition recognition(recovery, [&](const ocr::GrayImageView& image) {
        told.emplace_back(image.resolution, image.height);
        return engine(image);
    });
    ASSERT_FALSE(recognition.recognizeLines(*page.recognitionImage).empty());
    ASSERT_GT(told.size(), 1u) << "no line was read again";
    EXPECT_EQ(told.front().first, 200);
    // Read again at the page's scale, or at the scales of the heavy lines'
    // and large type's readings: never told more than the page's pixels
    // enlarged by one and a half, nor left to the engine's own 300 dpi.
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_GT(told[i].first, 0) << "reading " << i << ", " << told[i].second << " px tall";
        EXPECT_LE(told[i].first, 300) << "reading " << i;
    }
}

} // namespace
} // namespace tomelet
