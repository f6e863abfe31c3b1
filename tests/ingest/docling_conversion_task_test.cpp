// The conversion beside the page stage, with the real document script: the
// lines the page stage hands over become the scanned pages of the document.
#include "ingest/docling_conversion_task.h"

#include "local/docling_runtime.h"
#include "model/json_codec.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "test_support.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::ocrLine;

// Points the runtime's support, cache and temporary bases into a directory of the test's own, so a
// test can look at those folders for what a conversion left behind. Each test builds a processor,
// starts a task on a scanned PDF and then hands lines over, takes the result or cancels.
class DoclingConversionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The other locations stay as the machine has them; only the three bases set below are
        // moved.
        locations_ = DoclingRuntimeLocations::current();
        locations_.supportBase = root_ / "support";
        locations_.cacheBase = root_ / "cache";
        locations_.temporaryBase = root_ / "tmp";
        // Made up front because the cancel test calls is_empty on this folder, which throws when
        // the path does not exist.
        files::createDirectories(locations_.temporaryBase);
    }

    LocalDoclingProcessor processor() const {
        LocalProcessingProfile profile(2, 8ULL << 30, {});
        profile.doclingThreads = 2;
        return LocalDoclingProcessor(profile, DoclingRuntime(locations_), [] { return "v1"; });
    }

    static fs::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

    static LocalPageAnalysisResult page(std::int64_t number, std::vector<OCRLine> lines) {
        // Only the page number and the OCR lines are filled in; everything else keeps its default.
        LocalPageAnalysisResult result;
        result.pageNumber = number;
        result.appleOCRPage.lines = std::move(lines);
        return result;
    }

    // The base document's texts of page `number`, and the conversion object.
    static std::string pageText(const tomelet::json::Json& document, std::int64_t number) {
        // A text counts for the page of its first provenance entry. Texts are joined without a
        // separator, so comparing the result with one line also shows that the page holds nothing
        // else.
        std::string text;
        for (const auto& item : document["texts"])
            if (item["prov"][0]["page_no"] == number) text += item["text"].get<std::string>();
        return text;
    }

    testing::TemporaryDirectory root_;
    DoclingRuntimeLocations locations_;
};

TEST_F(DoclingConversionTaskTest, HandedOverLinesBecomeTheScannedPagesAndOthersAreRecognisedByTheScript) {
    auto docling = processor();
    DoclingConversionTask task(docling, fixture("scanned-horizontal-ja.pdf"), "科学", 3, {}, {});
    const fs::path linesFile = task.recognisedLinesFile();
    ASSERT_FALSE(linesFile.empty());
    // The conversion waits for the lines while the pages are analysed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Page 3 is left out on purpose: it has to come from the script's own recognition.
    task.handOverRecognisedLines({page(1, {ocrLine("一枚目の本文の行", 0.1, 0.6, 0.8, 0.03)}),
                                  page(2, {ocrLine("二枚目の本文の行", 0.1, 0.6, 0.8, 0.03)})});
    // Only the first hand-over counts.
    task.handOverRecognisedLines({page(1, {ocrLine("後から来た行", 0.1, 0.6, 0.8, 0.03)})});

    // The mask drops the file type bits: a regular file's 0100600 becomes 0600. File and folder
    // must be open to their owner alone, since they hold the book's text.
    struct stat info {};
    ASSERT_EQ(::stat(linesFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(linesFile.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto conversion = task.take();
    // Both files are read into memory before the temporary directory is removed.
    const auto document = json::parse(files::readFile(conversion.baseDocumentURL));
    const auto metadata = json::parse(files::readFile(conversion.metadataURL));
    conversion.removeTemporaryDirectory();
    // Pages 1 and 2 are in both lists and page 3 only in ocr_pages, which tells handed-over lines
    // from the script's own recognition.
    EXPECT_EQ(metadata["recognised_line_pages"], tomelet::json::Json::array({1, 2}));
    EXPECT_EQ(metadata["ocr_pages"], tomelet::json::Json::array({1, 2, 3}));
    // Exact equality also proves that the second hand-over neither replaced nor extended page 1.
    // Page 3 is real recognition, so only a phrase is looked for there.
    EXPECT_EQ(pageText(document, 1), "一枚目の本文の行");
    EXPECT_EQ(pageText(document, 2), "二枚目の本文の行");
    EXPECT_NE(pageText(document, 3).find("科学の仕組み"), std::string::npos) << pageText(document, 3);
    EXPECT_TRUE(fs::exists(linesFile)) << "kept until the task ends";
}

TEST_F(DoclingConversionTaskTest, WithoutLinesHandedOverTheScriptRecognisesThePagesItself) {
    auto docling = processor();
    // Declared outside the block so the path can still be checked once the task has been
    // destroyed.
    fs::path linesFile;
    {
        DoclingConversionTask task(docling, fixture("scanned-two-column-ja.pdf"), "二段", 1, {}, {});
        linesFile = task.recognisedLinesFile();
        // Nothing was handed over, so take() itself has to end the wait for lines, or this call
        // would never return.
        auto conversion = task.take();
        const auto document = json::parse(files::readFile(conversion.baseDocumentURL));
        const auto metadata = json::parse(files::readFile(conversion.metadataURL));
        conversion.removeTemporaryDirectory();
        EXPECT_EQ(metadata["recognised_line_pages"], tomelet::json::Json::array());
        EXPECT_NE(pageText(document, 1).find("灯台"), std::string::npos) << pageText(document, 1);
    }
    EXPECT_FALSE(fs::exists(linesFile.parent_path())) << "the lines' folder outlived the task";
}

TEST_F(DoclingConversionTaskTest, ACancelWhileTheConversionWaitsForTheLinesEndsIt) {
    auto docling = processor();
    struct Case {
        const char* what;
        // True stops the run's token and expects take() to throw; false calls cancelAndDiscard()
        // and never takes a result.
        bool throughTheRun;
    };
    for (const auto& c : {Case{"the run is cancelled", true}, Case{"the run discards the conversion", false}}) {
        // A stop request cannot be withdrawn, so each case needs a fresh source.
        std::stop_source run;
        fs::path linesFile;
        {
            DoclingConversionTask task(docling, fixture("scanned-vertical-ja.pdf"), "雨", 4, {}, run.get_token());
            linesFile = task.recognisedLinesFile();
            // Gives the conversion time to start and reach its wait, so that the cancel meets it
            // there.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (c.throughTheRun) {
                run.request_stop();
                EXPECT_THROW(task.take(), CancellationError) << c.what;
            } else {
                task.cancelAndDiscard();
            }
        }
        // Checked after the block, when the task's destructor has run.
        EXPECT_FALSE(fs::exists(linesFile.parent_path())) << c.what;
        // Nothing of the conversion is left in its work folders.
        EXPECT_TRUE(fs::is_empty(locations_.temporaryBase)) << c.what;
    }
}

} // namespace
} // namespace tomelet
