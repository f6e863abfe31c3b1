// The figures of the text book fixture found the way an import finds them:
// the page analysis' OCR lines give the caption candidates, the document
// script's DoclingDocument widens them to their pictures and tables, the
// pages are cut along the resulting crops, and the development model
// describes what was cut. Its 図1 chart and 表1 table must come back
// described, each with a WebP image of its JPEG's size.
#include "figures/detect/book_figure_detector.h"
#include "figures/detect/figure_image_cropping.h"
#include "figures/detect/page_image_rendering.h"
#include "figures/figure_description_analyzer.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "platform/core/files.h"
#include "platform/image/bitmap_operations.h"
#include "platform/process/subprocess.h"

#include "dev_model_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tomelet::testing {
namespace {

// The pixel size a WebP file declares (lossy, lossless or extended form).
std::pair<std::int64_t, std::int64_t> webpSize(const std::filesystem::path& path) {
    const auto data = files::readFile(path);
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(data.at(i))); };
    const auto chunk = data.substr(12, 4);
    if (chunk == "VP8 ") return {(byte(26) | byte(27) << 8) & 0x3FFF, (byte(28) | byte(29) << 8) & 0x3FFF};
    if (chunk == "VP8L") {
        const unsigned bits = byte(21) | byte(22) << 8 | byte(23) << 16 | byte(24) << 24;
        return {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    return {(byte(24) | byte(25) << 8 | byte(26) << 16) + 1, (byte(27) | byte(28) << 8 | byte(29) << 16) + 1};
}

class FigurePipelineDevModelTest : public DevModelTest {};

TEST_F(FigurePipelineDevModelTest, TheTextBooksChartAndTableAreFoundCutAndDescribed) {
    TemporaryDirectory dir;
    std::filesystem::create_directories(dir / "tmp");
    ScopedEnvironment tmpdir("TMPDIR", (dir / "tmp").string());
    const auto pdf = testDataPath("fixtures/text-book-ja.pdf");

    process::Options options;
    options.arguments = {"/usr/bin/python3", testDataPath("../../resources/local.py").string(), "convert",
                         "--input", pdf.string(), "--output", (dir / "base.json").string(),
                         "--metadata", (dir / "metadata.json").string(), "--title=text-book-ja"};
    const auto converted = process::run(options);
    ASSERT_TRUE(converted.status.success()) << converted.standardError;
    const auto doclingJSON = files::readFile(dir / "base.json");

    std::vector<ReaderPage> pages;
    std::map<std::int64_t, std::string> pageTexts;
    LocalPDFPageImageSource source(pdf);
    LocalPageAnalysisWorker worker;
    while (auto outcome = source.nextPage()) {
        ASSERT_TRUE(std::holds_alternative<LocalRenderedPage>(*outcome));
        const auto& rendered = std::get<LocalRenderedPage>(*outcome);
        const auto analysed = worker.analyze(rendered.pageNumber, rendered.image, false, dir.path());
        ReaderPage page;
        page.pageNumber = rendered.pageNumber;
        page.width = analysed.appleOCRPage.width;
        page.height = analysed.appleOCRPage.height;
        page.text = analysed.appleOCRPage.text;
        page.ocr.lines = analysed.appleOCRPage.lines;
        pageTexts[page.pageNumber] = page.text;
        pages.push_back(std::move(page));
    }
    ASSERT_EQ(pages.size(), 8u);

    const auto captions = BookFigureDetector::captionMatchesInPages(pages);
    const auto figures = BookFigureDetector::detectFigures(captions, doclingJSON);
    auto find = [](const auto& list, const std::string& kind) {
        return std::find_if(list.begin(), list.end(),
                            [&](const auto& f) { return f.kind == kind && f.number == "1"; });
    };
    // The chart's caption sits beneath it on page 4, the table's above it on
    // page 6, and a sentence naming each stands above both; the captions
    // are read from the OCR, each is widened to the Docling item it names,
    // and the crop keeps the printed caption whole.
    struct Expected {
        std::string kind;
        std::int64_t pageNumber;
        std::string captionText;
    };
    for (const auto& [kind, pageNumber, captionText] :
         {Expected{"図", 4, "主な川の長さ"}, Expected{"表", 6, "地域別の水田面積"}}) {
        const auto caption = find(captions, kind);
        ASSERT_NE(caption, captions.end()) << kind;
        EXPECT_EQ(caption->pageNumber, pageNumber);
        const auto figure = find(figures, kind);
        ASSERT_NE(figure, figures.end()) << kind;
        EXPECT_EQ(figure->pageNumber, pageNumber);
        ASSERT_TRUE(figure->doclingContentRect) << kind;
        ASSERT_TRUE(figure->captionRect) << kind;
        // The crop holds the whole Docling item and its caption.
        const auto& crop = figure->crop;
        for (const auto& inner : {*figure->doclingContentRect, *figure->captionRect}) {
            EXPECT_LE(crop.x, inner.x + 0.01) << kind;
            EXPECT_LE(crop.y, inner.y + 0.01) << kind;
            EXPECT_GE(crop.x + crop.width, inner.x + inner.width - 0.01) << kind;
            EXPECT_GE(crop.y + crop.height, inner.y + inner.height - 0.01) << kind;
        }
        const auto& lines = pages[static_cast<std::size_t>(pageNumber - 1)].ocr.lines;
        // The printed caption is the lowest line with its words; the
        // sentence naming the figure stands higher up.
        const OCRLine* printed = nullptr;
        for (const auto& line : lines) {
            if (line.text.find(captionText) != std::string::npos && (!printed || line.y < printed->y)) printed = &line;
        }
        ASSERT_NE(printed, nullptr) << kind;
        EXPECT_LE(crop.y, printed->y) << kind << " caption cut off at the bottom";
        EXPECT_GE(crop.y + crop.height, printed->y + printed->height) << kind;
    }

    // The table's own caption line, not the sentence above it that names 表1,
    // gives the table its title.
    EXPECT_TRUE(find(figures, "表")->title.starts_with("地域別の水田面積と収穫量")) << find(figures, "表")->title;

    const auto document = pdf::Document::open(pdf);
    std::vector<FigureAnalysisCandidate> candidates;
    for (const auto& figure : figures) {
        const int pageIndex = static_cast<int>(figure.pageNumber - 1);
        auto jpeg = renderFigureJPEG(*document, pageIndex, figure.crop, 1200);
        ASSERT_TRUE(jpeg) << figure.id;
        FigureAnalysisCandidate candidate;
        candidate.figure = figure;
        candidate.jpeg = std::move(*jpeg);
        candidate.fullPageJPEG = *renderPDFPageJPEG(*document, pageIndex, 1200);
        candidate.pageContext = pageTexts[figure.pageNumber];
        candidates.push_back(std::move(candidate));
    }

    FigureAnalyzerOptions analyzerOptions;
    OpenAIFigureDescriptionAnalyzer analyzer(std::move(analyzerOptions));
    auto result = analyzer.analyze("川のある風景", candidates, false);
    ASSERT_EQ(result.figures.size(), result.images.size());
    for (const auto& kind : {std::string("図"), std::string("表")}) {
        const auto figure = find(result.figures, kind);
        ASSERT_NE(figure, result.figures.end()) << kind;
        ASSERT_TRUE(figure->description) << kind;
        EXPECT_NE(figure->description->find(kind + "1"), std::string::npos) << *figure->description;
        EXPECT_EQ(figure->source, "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis");
        const auto& image = result.images[static_cast<std::size_t>(figure - result.figures.begin())];
        EXPECT_EQ(image.id, figure->id);
        EXPECT_EQ(webpSize(image.fileURL), std::make_pair(image.width, image.height)) << kind;
        // The WebP was encoded from the JPEG of the same number beside it.
        const auto jpeg = files::readFile(result.temporaryDirectory / "jpeg" /
                                          std::filesystem::path(image.fileURL.filename()).replace_extension(".jpg"));
        const auto decoded = image::decodeJPEG(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
        ASSERT_TRUE(decoded) << kind;
        EXPECT_EQ(decoded->width, image.width) << kind;
        EXPECT_EQ(decoded->height, image.height) << kind;
    }
    removeTemporaryDirectory(result);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

} // namespace
} // namespace tomelet::testing
