#include "local/local_page_analysis_worker.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/image/bitmap_operations.h"
#include "test_support.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tomelet {
namespace {

using testing::ocrLine;
using testing::TemporaryDirectory;

pdf::Bitmap whitePage(int width, int height) {
    pdf::Bitmap b;
    b.width = width;
    b.height = height;
    b.format = pdf::BitmapFormat::gray8;
    b.bytesPerRow = static_cast<std::size_t>(width);
    b.pixels.assign(b.bytesPerRow * static_cast<std::size_t>(height), 255);
    return b;
}

LocalPageAnalysisWorker::TextRecognizer recognizing(std::vector<OCRLine> lines) {
    return [lines](const pdf::Bitmap&) { return lines; };
}

std::string fileBytes(const std::filesystem::path& path) { return files::readFile(path); }

TEST(LocalPageAnalysisWorker, BlankFirstPageStillWritesItsImageAndOffersIt) {
    TemporaryDirectory dir;
    LocalPageAnalysisWorker worker(recognizing({}), std::nullopt);
    const auto result = worker.analyze(1, whitePage(300, 400), true, dir.path());

    EXPECT_EQ(result.pageImageURL, dir / "000001.jpg");
    const std::string jpeg = fileBytes(result.pageImageURL);
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    ASSERT_TRUE(result.structureImage);
    EXPECT_EQ(result.structureImage->priority, 150);
    EXPECT_EQ(result.structureImage->jpeg, std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));

    EXPECT_EQ(result.analysis.text, "");
    EXPECT_TRUE(result.analysis.chunks.empty());
    EXPECT_EQ(result.analysis.width, 300);
    EXPECT_EQ(result.analysis.height, 400);
    EXPECT_EQ(result.analysis.ocrEngine, "Apple Vision VNRecognizeTextRequest accurate");
    EXPECT_EQ(result.analysis.embeddingModel, "local-hashed-character-ngram-v1");
    EXPECT_EQ(result.analysis.embeddingDimension, 256);
    EXPECT_EQ(result.verticalCharacterCount, 0);
    EXPECT_EQ(result.horizontalCharacterCount, 0);
    EXPECT_TRUE(result.figureCandidates.empty());
    EXPECT_EQ(result.structurePage, (StructureOCRPage{1, ""}));

    // Without figure inputs: no structure image; later pages have their own names.
    const auto plain = worker.analyze(1234567, whitePage(30, 40), false, dir.path());
    EXPECT_EQ(plain.pageImageURL, dir / "1234567.jpg");
    EXPECT_FALSE(plain.structureImage);
}

TEST(LocalPageAnalysisWorker, TheEnginesReadTheFinerRecognitionImageAndThePageKeepsItsOwn) {
    TemporaryDirectory dir;
    std::vector<std::pair<int, int>> horizontal, vertical;
    LocalPageAnalysisWorker worker(
        [&](const pdf::Bitmap& page) {
            horizontal.emplace_back(page.width, page.height);
            return std::vector<OCRLine>{ocrLine("本文", 0.1, 0.5, 0.8, 0.05)};
        },
        [&](const pdf::Bitmap& page, std::stop_token) {
            vertical.emplace_back(page.width, page.height);
            return std::vector<OCRLine>{};
        });
    worker.analyze(3, whitePage(300, 400), false, dir.path());
    const pdf::Bitmap fine = whitePage(450, 600);
    const auto read = worker.analyze(4, whitePage(300, 400), false, dir.path(), &fine);
    EXPECT_EQ(horizontal, (std::vector<std::pair<int, int>>{{300, 400}, {450, 600}}));
    EXPECT_EQ(vertical, (std::vector<std::pair<int, int>>{{300, 400}, {450, 600}}));
    // The stored page, its size and its lines (fractions of the page) are the page image's.
    EXPECT_EQ(read.analysis.width, 300);
    EXPECT_EQ(read.analysis.height, 400);
    EXPECT_EQ(read.analysis.text, "本文");
    const std::string bytes = fileBytes(read.pageImageURL);
    const auto jpeg = image::decodeJPEG(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(std::make_pair(jpeg->width, jpeg->height), std::make_pair(300, 400));
}

TEST(LocalPageAnalysisWorker, MergesEnginesIntoOnePageResult) {
    TemporaryDirectory dir;
    const std::vector<OCRLine> vision = {ocrLine("柱の見出し", 0.3, 0.93, 0.4, 0.03), ocrLine("本文の一行目", 0.1, 0.6, 0.8, 0.03)};
    OCRLine column = ocrLine("縦書きの列", 0.7, 0.2, 0.04, 0.6);
    column.writingMode = OCRWritingMode::vertical;
    column.role = OCRRegionRole::body;
    std::atomic<bool> verticalRan{false};
    LocalPageAnalysisWorker worker(recognizing(vision), [&](const pdf::Bitmap&, std::stop_token) {
        verticalRan = true;
        return std::vector<OCRLine>{column};
    });
    std::vector<PageAnalysisStep> steps;
    worker.setStepObserver([&](PageAnalysisStep step, std::chrono::nanoseconds) {
        if (step != PageAnalysisStep::verticalOCR) steps.push_back(step);
    });

    const auto result = worker.analyze(30, whitePage(100, 150), true, dir.path());
    EXPECT_TRUE(verticalRan);
    // The running head above the column's head first, then the column.
    EXPECT_EQ(result.analysis.text, "柱の見出し\n縦書きの列\n本文の一行目");
    EXPECT_EQ(result.analysis.ocrEngine, "Apple Vision + Tesseract jpn_vert");
    ASSERT_EQ(result.analysis.chunks.size(), 1u);
    EXPECT_EQ(result.analysis.chunks[0].text, result.analysis.text);
    EXPECT_EQ(result.appleOCRPage.lines, result.analysis.lines);
    EXPECT_EQ(result.appleOCRPage.chunks, result.analysis.chunks);
    EXPECT_EQ(result.appleOCRPage.width, 100);
    EXPECT_EQ(result.structurePage.text, result.analysis.text);
    EXPECT_FALSE(result.structureImage); // page 30 without telling words
    // The running head (no role, centred at y 0.945) is not body text.
    EXPECT_EQ(result.verticalCharacterCount, 5);
    EXPECT_EQ(result.horizontalCharacterCount, 6);
    EXPECT_EQ(steps, (std::vector<PageAnalysisStep>{PageAnalysisStep::recognition, PageAnalysisStep::liveText,
                                                    PageAnalysisStep::merge, PageAnalysisStep::chunk,
                                                    PageAnalysisStep::encode, PageAnalysisStep::figures}));
}

class CoveringProvider : public LiveTextProvider {
public:
    bool isAvailable() override { return true; }
    std::optional<std::vector<LiveTextElement>> analyze(const pdf::Bitmap&, LiveTextOverlaySize size) override {
        LiveTextElement element;
        element.isTextArea = true;
        element.value = "本文の一行目";
        element.frameForRange = [size](std::size_t, std::size_t) {
            return std::optional(LiveTextOverlayRect{0.1 * size.width, 0.6 * size.height, 0.8 * size.width, 0.03 * size.height});
        };
        return std::vector<LiveTextElement>{element};
    }
};

// A drawn page of 600 × 800 pixels: characters are dark squares, columns
// run down from `top`, lines run right from `left`; the columns drawn are
// what a vertical engine that reads them all would give.
struct DrawnPage {
    pdf::Bitmap image = whitePage(600, 800);
    std::vector<OCRLine> columns;

    void block(int x, int y, int w, int h) {
        for (int row = y; row < y + h; ++row)
            for (int column = x; column < x + w; ++column)
                image.pixels[static_cast<std::size_t>(row) * image.bytesPerRow + static_cast<std::size_t>(column)] = 10;
    }
    // A column of 22-pixel characters; with ruby, small kana beside every third one.
    void column(int x, int top, int bottom, bool ruby = false) {
        for (int y = top, k = 0; y + 22 <= bottom; y += 24, ++k) {
            block(x, y, 22, 22);
            if (ruby && k % 3 == 0) block(x + 23, y + 2, 5, 8);
        }
        columns.push_back(ocrLine("縦の列", x / 600.0, 1 - bottom / 800.0, 22 / 600.0, (bottom - top) / 800.0,
                                  OCRWritingMode::vertical));
    }
    void line(int left, int right, int y, int size = 22) {
        for (int x = left; x + size <= right; x += size + 2) block(x, y, size, size);
    }
    // Columns right to left from x 520 down to `leftmost`, between rows 150 and 650.
    void body(int leftmost = 60, bool ruby = false) {
        for (int x = 520; x >= leftmost; x -= 44) column(x, 150, 650, ruby);
    }
    // A running head at the top and a page number at the foot.
    void furniture() {
        line(400, 540, 60, 16);
        block(290, 730, 16, 16);
    }
};

TEST(LocalPageAnalysisWorker, WhichPassReadsWhichKindOfPage) {
    TemporaryDirectory dir;
    // "furniture": the horizontal pass read the page with all but the rows of
    // its running head and page number blanked;
    // "page": the whole page.
    struct Case {
        const char* what;
        DrawnPage page;
        bool verticalReadsColumns;
        bool verticalRuns;
        // The columns are read first, on the worker's own thread, the
        // horizontal pass after them; else both engines read at once.
        bool oneEngineAfterTheOther;
        std::vector<std::string> horizontalReads;
    };
    std::vector<Case> cases;
    {
        DrawnPage horizontal;
        for (int y = 150; y < 650; y += 40) horizontal.line(60, 540, y);
        horizontal.furniture();
        cases.push_back({"plainly horizontal", std::move(horizontal), false, false, false, {"page"}});
    }
    {
        DrawnPage vertical;
        vertical.body();
        vertical.furniture();
        cases.push_back({"plainly vertical", vertical, true, true, true, {"furniture"}});
        // Columns the vertical engine doesn't read are read whole after all.
        cases.push_back({"plainly vertical, its columns unread", std::move(vertical), false, true, true, {"furniture", "page"}});
    }
    {
        DrawnPage ruby;
        ruby.body(60, true);
        ruby.furniture();
        cases.push_back({"vertical with ruby", std::move(ruby), true, true, true, {"furniture"}});
    }
    {
        // Columns on the right, a figure's caption on the left, in the body.
        DrawnPage caption;
        caption.body(300);
        caption.line(80, 250, 400);
        caption.furniture();
        cases.push_back({"vertical with a horizontal caption", std::move(caption), true, true, true, {"furniture", "page"}});
    }
    {
        // Columns above, horizontal lines below.
        DrawnPage mixed;
        for (int x = 520; x >= 60; x -= 44) mixed.column(x, 150, 400);
        for (int y = 450; y < 650; y += 40) mixed.line(60, 540, y);
        mixed.furniture();
        cases.push_back({"mixed", std::move(mixed), true, true, false, {"page"}});
    }
    // Nothing to judge from: both engines read it.
    cases.push_back({"blank page", DrawnPage{}, true, true, false, {"page"}});

    for (auto& c : cases) {
        std::atomic<int> verticalRuns{0};
        std::atomic<bool> verticalOnThisThread{false};
        std::vector<std::string> reads;
        pdf::BitmapFormat seen = pdf::BitmapFormat::rgba8;
        // Read as surely as a running head is on a real scan.
        auto head = ocrLine("町の記録", 400 / 600.0, 1 - 76 / 800.0, 140 / 600.0, 16 / 800.0);
        head.confidence = 0.9;
        LocalPageAnalysisWorker worker(
            [&](const pdf::Bitmap& image) {
                seen = image.format;
                // The page as drawn, or with rows of it blanked.
                reads.push_back(image.pixels == c.page.image.pixels ? "page" : "furniture");
                return std::vector<OCRLine>{head};
            },
            [&, caller = std::this_thread::get_id()](const pdf::Bitmap&, std::stop_token) {
                ++verticalRuns;
                verticalOnThisThread = std::this_thread::get_id() == caller;
                return c.verticalReadsColumns ? c.page.columns : std::vector<OCRLine>{};
            });
        const auto result = worker.analyze(1, c.page.image, false, dir.path());
        EXPECT_EQ(verticalRuns.load(), c.verticalRuns ? 1 : 0) << c.what;
        if (c.verticalRuns) {
            EXPECT_EQ(verticalOnThisThread.load(), c.oneEngineAfterTheOther) << c.what;
        }
        EXPECT_EQ(reads, c.horizontalReads) << c.what;
        EXPECT_EQ(seen, pdf::BitmapFormat::gray8) << c.what << ": the engines read the shared gray copy";
        EXPECT_NE(result.analysis.text.find("町の記録"), std::string::npos) << c.what << ": the running head is read";
    }
}

TEST(LocalPageAnalysisWorker, ExactLinesReplaceTheLinesTheyCover) {
    TemporaryDirectory dir;
    LocalPageAnalysisWorker worker(recognizing({ocrLine("本文の一行目", 0.1, 0.6, 0.8, 0.03)}), std::nullopt,
                                   LiveTextOCRProcessor(std::make_shared<CoveringProvider>()));
    const auto result = worker.analyze(3, whitePage(100, 100), false, dir.path());
    ASSERT_EQ(result.analysis.lines.size(), 1u);
    EXPECT_EQ(result.analysis.lines[0].geometrySource, OCRGeometrySource::visionKitLiveText);
    EXPECT_EQ(result.analysis.ocrEngine, "VisionKit Live Text exact geometry");
}

TEST(LocalPageAnalysisWorker, FailuresOfTheEngines) {
    TemporaryDirectory dir;
    // A failing vertical engine only leaves its lines out.
    LocalPageAnalysisWorker withBrokenVertical(recognizing({ocrLine("本文", 0.1, 0.5, 0.3, 0.03)}),
                                               [](const pdf::Bitmap&, std::stop_token) -> std::vector<OCRLine> {
                                                   throw TomeletError::invalidResponse();
                                               });
    const auto result = withBrokenVertical.analyze(2, whitePage(50, 50), false, dir.path());
    EXPECT_EQ(result.analysis.text, "本文");
    EXPECT_EQ(result.analysis.ocrEngine, "Apple Vision VNRecognizeTextRequest accurate");

    // A failing text recognition fails the page: its error, the vertical run
    // asked to stop, nothing written.
    std::atomic<bool> stopSeen{false};
    LocalPageAnalysisWorker failing([](const pdf::Bitmap&) -> std::vector<OCRLine> { throw TomeletError::renderFailed(4); },
                                    [&](const pdf::Bitmap&, std::stop_token stop) {
                                        while (!stop.stop_requested()) std::this_thread::yield();
                                        stopSeen = true;
                                        return std::vector<OCRLine>{};
                                    });
    EXPECT_THROW(failing.analyze(4, whitePage(50, 50), true, dir.path()), TomeletError);
    EXPECT_TRUE(stopSeen);
    EXPECT_FALSE(std::filesystem::exists(dir / "000004.jpg"));

    // The page image can't be written (its folder is a file): the file error.
    files::writeFileAtomically(dir / "blocker", "x");
    EXPECT_THROW(withBrokenVertical.analyze(5, whitePage(50, 50), false, dir / "blocker"), Error);
}

TEST(LocalPageAnalysisWorker, CaptionFiguresAreTightenedToTheirInk) {
    // A 1000 × 1000 page: caption 「図1 売上高」 at y 0.6; a drawn chart below it.
    pdf::Bitmap page = whitePage(1000, 1000);
    for (int y = 450; y < 650; ++y)
        for (int x = 200; x < 500; ++x) page.pixels[static_cast<std::size_t>(y) * 1000 + static_cast<std::size_t>(x)] = 0;
    const std::vector<OCRLine> lines = {ocrLine("図1 売上高", 0.2, 0.6, 0.3, 0.02)};
    const auto candidates = LocalPageAnalysisWorker::figureCandidates(9, page, lines, {1, 2, 3}, "図1 売上高");
    ASSERT_EQ(candidates.size(), 1u);
    const auto& c = candidates[0];
    EXPECT_EQ(c.figure.id, "9-0-図-1");
    EXPECT_EQ(c.fullPageJPEG, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.pageContext, "図1 売上高");
    EXPECT_FALSE(c.sequencePosition);
    ASSERT_GT(c.jpeg.size(), 2u);
    EXPECT_EQ(c.jpeg[0], 0xFF);
    // The chart spans x 0.2–0.5 and rows 450–650 (y 0.35–0.55 from the bottom);
    // the ink bounds add a small margin.
    EXPECT_NEAR(c.figure.crop.x, 0.2, 0.02);
    EXPECT_NEAR(c.figure.crop.x + c.figure.crop.width, 0.5, 0.02);
    EXPECT_NEAR(c.figure.crop.y, 0.35, 0.02);
    EXPECT_NEAR(c.figure.crop.y + c.figure.crop.height, 0.55, 0.03);
    ASSERT_TRUE(c.figure.captionRect);
    EXPECT_NEAR(c.figure.captionRect->y, 0.6, 1e-9);
    EXPECT_NEAR(c.figure.captionRect->height, 0.02, 1e-9);

    // A crop under two pixels high gives no candidate.
    EXPECT_TRUE(LocalPageAnalysisWorker::figureCandidates(9, whitePage(1000, 5), {ocrLine("図1 売上高", 0.1, 0.0, 0.3, 0.02)},
                                                          {}, "")
                    .empty());
}

// A drawing over its caption, with type above and below: the crop holds the
// drawing and leaves out the caption and the text.
TEST(LocalPageAnalysisWorker, AFigureOverItsCaptionIsCutFromAboveIt) {
    pdf::Bitmap page = whitePage(1000, 1000);
    auto fill = [&](int left, int top, int right, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) page.pixels[static_cast<std::size_t>(y) * 1000 + static_cast<std::size_t>(x)] = 0;
    };
    // Type: strokes along each line's box.
    auto type = [&](double x, double y, double width, double height) {
        const int top = static_cast<int>((1 - y - height) * 1000), bottom = static_cast<int>((1 - y) * 1000);
        for (int left = static_cast<int>(x * 1000); left + 6 < static_cast<int>((x + width) * 1000); left += 14)
            fill(left, top + 2, left + 6, bottom - 2);
    };
    const std::vector<OCRLine> lines = {
        ocrLine("灯台の光は、晴れた夜なら遠い沖まで届く。", 0.1, 0.88, 0.8, 0.02),
        ocrLine("図1 灯台の光が届く範囲", 0.35, 0.5, 0.3, 0.02),
        ocrLine("図1は、灯台の光が海の上でどこまで届くかを示したものである。", 0.1, 0.455, 0.8, 0.02),
        ocrLine("岬の陰になる北側には光が届かない。", 0.1, 0.425, 0.6, 0.02),
    };
    for (const auto& line : lines) type(line.x, line.y, line.width, line.height);
    // The drawing: a frame from x 0.25 to 0.75, y 0.55 to 0.85, and a shape in it.
    fill(250, 150, 750, 154);
    fill(250, 446, 750, 450);
    fill(250, 150, 254, 450);
    fill(746, 150, 750, 450);
    fill(400, 250, 600, 400);
    const auto candidates = LocalPageAnalysisWorker::figureCandidates(6, page, lines, {1}, "");
    ASSERT_EQ(candidates.size(), 1u);
    const auto& crop = candidates[0].figure.crop;
    EXPECT_LE(crop.x, 0.25);
    EXPECT_GE(crop.x + crop.width, 0.75);
    EXPECT_LE(crop.y, 0.55);
    EXPECT_GE(crop.y + crop.height, 0.85);
    // Neither the caption (top at 0.52) nor the text above (from 0.88) in it.
    EXPECT_GE(crop.y, 0.52);
    EXPECT_LE(crop.y + crop.height, 0.88);
}

} // namespace
} // namespace tomelet
