#include "local/local_pdf_page_image_source.h"

#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/pdf/pdf_document.h"
#include "processor_time.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tomelet {
namespace {

std::filesystem::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

TEST(LocalPDFPageImageSourceTest, PageSizesFollowTheLongerSide) {
    struct Case {
        double width, height;
        int expectedWidth, expectedHeight;
    };
    for (const auto& c : std::vector<Case>{{595, 842, 1554, 2200}, {612, 792, 1700, 2200}, {3000, 2000, 3000, 2000},
                                           {2200, 1000, 2200, 1000}}) {
        auto size = pageImageSize(c.width, c.height);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size->height, c.expectedHeight) << c.width << "x" << c.height;
    }
    // A 200-inch page is held to the pixel cap instead of 207 million pixels.
    auto huge = pageImageSize(14400, 14400);
    ASSERT_TRUE(huge);
    EXPECT_LE(static_cast<std::int64_t>(huge->width) * huge->height, kMaximumPagePixels);
    EXPECT_EQ(huge->width, 5000);
    // Sizes that can't be a page.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [w, h] : std::vector<std::pair<double, double>>{{0, 842}, {595, 0}, {-595, 842}, {nan, 842}, {595, inf}}) {
        EXPECT_FALSE(pageImageSize(w, h)) << w << "x" << h;
    }
}

// A scan coarser than 300 dpi is read at its own pixels, told their
// resolution: enlarged to 300 dpi it carries no more detail, and the engine
// found boxes a column tall in an office page scanned at 200 dpi.
TEST(LocalPDFPageImageSourceTest, AScanCoarserThanThreeHundredDpiIsRecognisedAtItsOwnResolution) {
    struct Case {
        double width, height;
        std::optional<double> scan;
        std::optional<std::pair<int, int>> expected;
    };
    for (const auto& c : std::vector<Case>{
             {419.53, 595.28, 200, {{1165, 1653}}},           // A5 at 200 dpi: its own pixels
             {595, 842, 240, {{1983, 2806}}},                 // A4 at 240 dpi
             {419.53, 595.28, 300, {{1748, 2480}}},           // at 300 dpi: as a born page
             {419.53, 595.28, 290, {{1748, 2480}}},           // near enough to 300 dpi
             {419.53, 595.28, 150, {{1748, 2480}}},           // coarser than measured: enlarged as before
             {298, 420, 600, {{1241, 1750}}},                 // finer: drawn at 300 dpi
             {419.53, 595.28, std::nullopt, {{1748, 2480}}},  // no scan
         }) {
        auto size = pageRecognitionSize(c.width, c.height, c.scan);
        EXPECT_EQ(size.has_value(), c.expected.has_value()) << c.width << "x" << c.height << " " << c.scan.value_or(0);
        if (size && c.expected) {
            EXPECT_EQ(std::make_pair(size->width, size->height), *c.expected) << c.width << " " << c.scan.value_or(0);
        }
    }

    // The scan's resolution is its image's pixels against the box it is
    // drawn in; a born-digital page has none.
    struct File {
        std::filesystem::path path;
        std::optional<double> resolution;
    };
    for (const auto& f : std::vector<File>{{testing::testDataPath("scans/office-colour200/office-scan-p1.pdf"), 200},
                                           {fixture("scanned-horizontal-ja.pdf"), 300},
                                           {testing::testDataPath("scans/office-colour200/office.pdf"), std::nullopt}}) {
        auto reader = pdf::ScanResolution::open(f.path);
        ASSERT_TRUE(reader) << f.path;
        const auto resolution = reader->pixelsPerInch(0);
        EXPECT_EQ(resolution.has_value(), f.resolution.has_value()) << f.path;
        if (resolution && f.resolution) {
            EXPECT_NEAR(*resolution, *f.resolution, 0.5) << f.path;
        }
        EXPECT_FALSE(reader->pixelsPerInch(99)) << f.path;
    }

    // A page drawing forms a million times tells none, at once.
    auto forms = pdf::ScanResolution::open(fixture("forms-drawn-a-million-times.pdf"));
    ASSERT_TRUE(forms);
    EXPECT_FALSE(forms->pixelsPerInch(1));

    // The source hands the scan at its own pixels, carrying their resolution.
    LocalPDFPageImageSource source(testing::testDataPath("scans/office-colour200/office-scan-p1.pdf"));
    auto outcome = source.nextPage();
    auto* page = outcome ? std::get_if<LocalRenderedPage>(&*outcome) : nullptr;
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->recognitionImage);
    EXPECT_EQ(std::make_pair(page->recognitionImage->width, page->recognitionImage->height), std::make_pair(1166, 1654));
    EXPECT_EQ(page->recognitionImage->pixelsPerInch, 200);
}

TEST(LocalPDFPageImageSourceTest, TextIsRecognisedAtNoLessThanThreeHundredDpi) {
    struct Case {
        double width, height;
        std::optional<std::pair<int, int>> expected;
    };
    for (const auto& c : std::vector<Case>{
             {298, 420, {{1241, 1750}}},        // small scanned page: 2200 pixels would be 377 dpi
             {528, 528, std::nullopt},          // exactly 300 dpi
             {470, 470, std::nullopt},          // 337 dpi: near enough
             {150, 150, {{625, 625}}},          // a label: 1056 dpi as shown
             {419.53, 595.28, {{1748, 2480}}},  // A5: 266 dpi as shown
             {595, 842, {{2479, 3508}}},        // A4: 188 dpi as shown
         }) {
        auto size = pageRecognitionSize(c.width, c.height);
        EXPECT_EQ(size.has_value(), c.expected.has_value()) << c.width << "x" << c.height;
        if (size && c.expected) {
            EXPECT_EQ(std::make_pair(size->width, size->height), *c.expected) << c.width;
        }
    }
    // A large page is held to the pixel cap; one already rendered at the cap gets nothing finer.
    auto wide = pageRecognitionSize(2200, 1000);
    ASSERT_TRUE(wide);
    EXPECT_LE(static_cast<std::int64_t>(wide->width) * wide->height, kMaximumPagePixels);
    EXPECT_GT(wide->width, 2200);
    EXPECT_FALSE(pageRecognitionSize(14400, 14400));
    EXPECT_FALSE(pageRecognitionSize(0, 842));
    EXPECT_FALSE(pageRecognitionSize(std::numeric_limits<double>::quiet_NaN(), 842));

    // The source hands the gray image at 300 dpi beside the page image only where that differs.
    LocalPDFPageImageSource a4(fixture("page-sizes.pdf"));
    auto outcome = a4.nextPage();
    auto* page = outcome ? std::get_if<LocalRenderedPage>(&*outcome) : nullptr;
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->recognitionImage);
    EXPECT_EQ(page->recognitionImage->format, pdf::BitmapFormat::gray8);
    EXPECT_EQ(std::make_pair(page->recognitionImage->width, page->recognitionImage->height), std::make_pair(2479, 3508));
    LocalPDFPageImageSource scan(fixture("scanned-horizontal-ja.pdf"));
    outcome = scan.nextPage();
    page = outcome ? std::get_if<LocalRenderedPage>(&*outcome) : nullptr;
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->recognitionImage);
    EXPECT_EQ(std::make_pair(page->recognitionImage->width, page->recognitionImage->height), std::make_pair(1241, 1750));
    // A page of the same size set in vertical columns is read at its page
    // image's scale: it is not drawn again at 300 dpi.
    LocalPDFPageImageSource columns(fixture("scanned-vertical-ja.pdf"));
    outcome = columns.nextPage();
    page = outcome ? std::get_if<LocalRenderedPage>(&*outcome) : nullptr;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->image.height, 2200);
    EXPECT_FALSE(page->recognitionImage);
}

TEST(LocalPDFPageImageSourceTest, HandsOutEveryPageOnceInOrder) {
    LocalPDFPageImageSource source(fixture("page-sizes.pdf"));
    ASSERT_EQ(source.pageCount(), 5);
    std::vector<std::pair<int, int>> sizes;
    for (std::int64_t n = 1; n <= 5; ++n) {
        auto outcome = source.nextPage();
        ASSERT_TRUE(outcome);
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        ASSERT_NE(page, nullptr) << "page " << n;
        EXPECT_EQ(page->pageNumber, n);
        // Black type on white: a grey page.
        EXPECT_EQ(page->image.format, pdf::BitmapFormat::gray8);
        sizes.emplace_back(page->image.width, page->image.height);
    }
    EXPECT_EQ(sizes[0], std::make_pair(1554, 2200));
    EXPECT_EQ(sizes[1], std::make_pair(1700, 2200));
    EXPECT_EQ(sizes[2], std::make_pair(3000, 2000));
    EXPECT_EQ(sizes[4], std::make_pair(2200, 1554)); // turned a quarter
    EXPECT_FALSE(source.nextPage());
    EXPECT_FALSE(source.nextPage());

    // The 200-inch page renders within the cap.
    LocalPDFPageImageSource huge(fixture("huge-mediabox.pdf"));
    auto outcome = huge.nextPage();
    ASSERT_TRUE(outcome);
    auto* page = std::get_if<LocalRenderedPage>(&*outcome);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->image.width, 5000);
    EXPECT_EQ(page->image.height, 5000);
}

// An empty page comes out with an empty text layer and no recognition
// image, so nothing is recognised on it; a page with a square on it, or
// with a white fill that is not the paper's, is drawn and read as before.
TEST(LocalPDFPageImageSourceTest, AnEmptyPageComesWithAnEmptyTextLayerAndNothingToRecognise) {
    testing::TemporaryDirectory folder;
    const auto pdf = folder / "empty.pdf";
    std::vector<testing::TinyPdfPage> pages(3);
    pages[1].content = "0 0 0 rg 100 100 50 50 re f";
    pages[2].content = "1 1 1 rg 0 0 595 842 re f";
    std::ofstream(pdf, std::ios::binary) << testing::tinyPdf(pages);
    LocalPDFPageImageSource source(pdf);
    std::vector<bool> empty;
    while (auto outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        ASSERT_NE(page, nullptr);
        const bool layerless = page->textLayerLines && page->textLayerLines->empty() && !page->recognitionImage;
        EXPECT_EQ(layerless, isEmptyPageImage(page->image)) << page->pageNumber;
        empty.push_back(layerless);
    }
    EXPECT_EQ(empty, (std::vector<bool>{true, false, true}));
}

TEST(LocalPDFPageImageSourceTest, PagesAreRenderedAndSizedByTheirCropBox) {
    // 600 x 800 pt visible inside a 700 x 900 pt media box, a square 50-150 pt
    // from the visible top-left corner.
    LocalPDFPageImageSource source(fixture("crop-box.pdf"));
    auto outcome = source.nextPage();
    ASSERT_TRUE(outcome);
    auto* page = std::get_if<LocalRenderedPage>(&*outcome);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->image.width, 1650);
    EXPECT_EQ(page->image.height, 2200);
    const auto& image = page->image;
    auto dark = [&](double fx, double fy) {
        const int bytesPerPixel = image.format == pdf::BitmapFormat::gray8 ? 1 : 4;
        return image.row(static_cast<int>(fy * image.height))[bytesPerPixel * static_cast<int>(fx * image.width)] < 100;
    };
    EXPECT_TRUE(dark(0.09, 0.07));
    EXPECT_TRUE(dark(0.24, 0.18));
    EXPECT_FALSE(dark(0.075, 0.07));
    EXPECT_FALSE(dark(0.26, 0.18));
    EXPECT_FALSE(dark(0.09, 0.055));
    EXPECT_FALSE(dark(0.24, 0.195));
    // No blank band and no ink from outside the crop box along the edges.
    EXPECT_FALSE(dark(0.002, 0.5));
}

TEST(LocalPDFPageImageSourceTest, GreyPagesAreKeptInGrayAndColourPagesInRGBA) {
    for (const auto& [name, gray] : std::vector<std::pair<std::string, bool>>{
             {"scanned-horizontal-ja.pdf", true}, {"crop-box.pdf", true}, {"links.pdf", false}}) {
        const auto document = pdf::Document::open(fixture(name));
        ASSERT_TRUE(document) << name;
        const auto image = renderPageImage(*document, 0);
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->format, gray ? pdf::BitmapFormat::gray8 : pdf::BitmapFormat::rgba8) << name;
        if (!gray) continue;
        // The gray image is the RGBA rendering's grey, pixel for pixel.
        const auto size = pageImageSize(document->pageInfo(0)->cropBox.width, document->pageInfo(0)->cropBox.height);
        const auto rgba = document->renderPage(0, size->scale, pdf::BitmapFormat::rgba8, kMaximumPagePixels);
        ASSERT_TRUE(rgba) << name;
        ASSERT_EQ(image->width, rgba->width);
        ASSERT_EQ(image->height, rgba->height);
        std::size_t differing = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) differing += image->row(y)[x] != rgba->row(y)[4 * x];
        EXPECT_EQ(differing, 0u) << name;
    }
}

TEST(LocalPDFPageImageSourceTest, AFailedPageBecomesItsIssueAndTheNextPageFollows) {
    auto clock = std::make_shared<ManualClock>();
    LocalPDFPageImageSource source(fixture("page-sizes.pdf"), clock,
                                   [](const pdf::Document& document, int index) -> std::optional<pdf::Bitmap> {
                                       if (index == 2) return std::nullopt;
                                       return renderPageImage(document, index);
                                   });
    source.nextPage();
    source.nextPage();
    auto third = source.nextPage();
    ASSERT_TRUE(third);
    auto* failure = std::get_if<LocalPageRenderFailure>(&*third);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->pageNumber, 3);
    EXPECT_EQ(failure->error.errorCase(), TomeletError::Case::renderFailed);
    EXPECT_EQ(failure->error.number(), 3);
    EXPECT_EQ(failure->issue.target, "3 / 5 ページ");
    EXPECT_EQ(failure->issue.stage, "page-processing");
    EXPECT_EQ(failure->issue.stageLabel, "OCR・ページ保存");
    EXPECT_TRUE(failure->issue.canRetry);
    EXPECT_FALSE(failure->issue.canExclude);
    EXPECT_FALSE(failure->issue.message.empty());
    EXPECT_EQ(failure->issue.occurredAt, iso8601(clock->wallNow()));
    EXPECT_EQ(failure->issue.id.size(), 36u);
    EXPECT_EQ(failure->issue.id, text::lowercased(failure->issue.id));
    auto fourth = source.nextPage();
    ASSERT_TRUE(fourth && std::holds_alternative<LocalRenderedPage>(*fourth));
    EXPECT_EQ(std::get<LocalRenderedPage>(*fourth).pageNumber, 4);

    auto issue = pageRenderIssue(3, 120, TomeletError::renderFailed(3), clock->wallNow());
    EXPECT_EQ(issue.target, "3 / 120 ページ");
}

// The page drawing child of this process, found by its name; -1 when none runs.
pid_t drawingChild() {
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat) || stat.find("(tomelet-page-re") == std::string::npos) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state, ppid;
        fields >> state >> ppid;
        if (ppid == parent && state != "Z") return std::stoi(name);
    }
    return -1;
}

// Page 2 of the file draws for minutes. Its child killed midway (a crash, the
// out-of-memory killer) or outliving the time limit: that page is an issue,
// saying so for the time, and the next page is drawn by a new child.
TEST(LocalPDFPageImageSourceTest, APageWhoseDrawingIsKilledOrTooLongIsAnIssueAndTheNextPageIsDrawn) {
    for (const bool killed : {true, false}) {
        const std::string what = killed ? "killed" : "too long";
        LocalPDFPageImageSource source(fixture("forms-drawn-a-million-times.pdf"), Clock::shared(), {},
                                       killed ? Duration(std::chrono::minutes(10)) : Duration(std::chrono::seconds(2)));
        auto first = source.nextPage();
        ASSERT_TRUE(first && std::holds_alternative<LocalRenderedPage>(*first)) << what;
        const pid_t child = drawingChild();
        ASSERT_GT(child, 0) << what;
        // Killed once it is at work on page 2, whatever the machine's speed.
        const auto idle = testing::processorTimeOf(child);
        ASSERT_TRUE(idle) << what;
        bool killedDrawing = false;
        std::optional<std::jthread> killer;
        if (killed) {
            killer.emplace(spawnThread([&] {
                killedDrawing = testing::waitUntilAtWork(child, *idle);
                ::kill(child, SIGKILL);
            }));
        }
        auto second = source.nextPage();
        if (killer) {
            killer.reset();
            EXPECT_TRUE(killedDrawing) << "the child never drew";
        }
        ASSERT_TRUE(second) << what;
        auto* failure = std::get_if<LocalPageRenderFailure>(&*second);
        ASSERT_NE(failure, nullptr) << what;
        EXPECT_EQ(failure->pageNumber, 2) << what;
        EXPECT_EQ(failure->issue.target, "2 / 3 ページ") << what;
        if (killed) {
            EXPECT_TRUE(failure->issue.canRetry);
        } else {
            EXPECT_EQ(failure->issue.message, "2ページ目は描画に時間がかかりすぎるため、読み込めませんでした。");
            EXPECT_FALSE(failure->issue.canRetry);
        }
        auto third = source.nextPage();
        ASSERT_TRUE(third && std::holds_alternative<LocalRenderedPage>(*third)) << what;
        EXPECT_EQ(std::get<LocalRenderedPage>(*third).pageNumber, 3);
        // Every page handed out: no child is left to wait for the source's end.
        EXPECT_FALSE(source.nextPage());
        EXPECT_EQ(drawingChild(), -1) << what;
    }
}

TEST(LocalPDFPageImageSourceTest, TheLastPageHandedOutWhileAnotherIsDrawnLeavesThatDrawingWhole) {
    // A worker draws its page's recognition image after letting the other
    // workers on; one of them finding no page left then ended the drawing
    // child under it. Each round two threads ask for the last page at once,
    // the second a little later each round: whichever is first gets the
    // whole page, the other nothing.
    const auto pages = pdf::Document::open(fixture("scanned-horizontal-ja.pdf"))->pageCount();
    for (int round = 0; round < 4; ++round) {
        LocalPDFPageImageSource source(fixture("scanned-horizontal-ja.pdf"));
        for (int i = 0; i + 1 < pages; ++i) ASSERT_TRUE(source.nextPage());
        std::optional<LocalPageRenderOutcome> first, second;
        {
            auto one = spawnThread([&] { first = source.nextPage(); });
            auto other = spawnThread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
                second = source.nextPage();
            });
        }
        ASSERT_NE(first.has_value(), second.has_value()) << "round " << round;
        auto& outcome = first ? first : second;
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        ASSERT_NE(page, nullptr) << "round " << round;
        EXPECT_EQ(page->pageNumber, pages) << "round " << round;
        EXPECT_TRUE(page->recognitionImage) << "round " << round;
    }
}

TEST(LocalPDFPageImageSourceTest, FilesThatAreNotReadablePDFsAreInvalid) {
    for (const char* name : {"not-a.pdf", "corrupt.pdf", "encrypted.pdf", "missing.pdf"}) {
        try {
            LocalPDFPageImageSource source(fixture(name));
            ADD_FAILURE() << name << " opened";
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidPDF) << name;
        }
    }
}

} // namespace
} // namespace tomelet
