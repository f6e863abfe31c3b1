// The file of recognised lines the document script lays scanned pages out from.
#include "local/recognised_lines.h"

#include "model/json_codec.h"
#include "platform/core/files.h"
#include "test_support.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

namespace tomelet {
namespace {

using testing::ocrLine;

// Fills in only the page number and the lines; the rest of the result keeps its defaults.
LocalPageAnalysisResult pageOf(std::int64_t number, std::vector<OCRLine> lines) {
    LocalPageAnalysisResult page;
    page.pageNumber = number;
    page.appleOCRPage.lines = std::move(lines);
    return page;
}

// Lines go in with y measured up from the page's foot and come out as left, top, right, bottom
// measured down from its head: top is 1 - (y + height), bottom is 1 - y.
TEST(RecognisedLines, BoxesTurnToTheTopLeftCornerAndStayOnThePage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<LocalPageAnalysisResult> pages = {
        pageOf(3, {ocrLine("縦の列", 0.7, 0.2, 0.05, 0.6, OCRWritingMode::vertical), ocrLine("Latin words", 0.1, 0.9, 0.5, 0.04)}),
        pageOf(4, {ocrLine("はみ出す行", -0.1, 0.95, 1.3, 0.1), ocrLine("壊れた箱", nan, 0.5, 0.2, 0.03)}),
        pageOf(5, {}),
    };
    const auto document = json::parse(recognisedLinesJSON(pages));
    ASSERT_EQ(document["pages"].size(), 3u);
    struct Expected {
        std::size_t page, line;
        const char* text;
        std::vector<double> box;
        bool vertical;
    };
    // The column at y 0.2, 0.6 tall, gets top 1 - 0.8 = 0.2 and bottom 1 - 0.2 = 0.8. The third
    // line runs from -0.1 to 1.2 across and up to 1.05, so left, top and right are cut to 0, 0 and
    // 1.
    for (const auto& e : {Expected{0, 0, "縦の列", {0.7, 0.2, 0.75, 0.8}, true},
                          Expected{0, 1, "Latin words", {0.1, 0.06, 0.6, 0.1}, false},
                          Expected{1, 0, "はみ出す行", {0.0, 0.0, 1.0, 0.05}, false}}) {
        const auto& line = document["pages"][e.page]["lines"][e.line];
        EXPECT_EQ(line["text"], e.text);
        EXPECT_EQ(line["vertical"], e.vertical) << e.text;
        ASSERT_EQ(line["box"].size(), 4u) << e.text;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(line["box"][i].get<double>(), e.box[i], 1e-9) << e.text << " " << i;
    }
    EXPECT_EQ(document["pages"][1]["lines"].size(), 1u) << "the line without a finite box is left out";
    EXPECT_EQ(document["pages"][0]["page"], 3);
    // A page without lines keeps its entry, under its own number and not its index.
    EXPECT_EQ(document["pages"][2]["page"], 5);
    EXPECT_TRUE(document["pages"][2]["lines"].empty());
}

TEST(RecognisedLines, TheFileIsTheOwnersAloneAndBrokenTextStaysReadable) {
    testing::TemporaryDirectory dir;
    const auto file = dir / "lines.json";
    // The bytes 0xff and 0xfe never occur in UTF-8, so they can't go into the file as they are if
    // it is to parse below.
    writeRecognisedLines(file, {pageOf(1, {ocrLine(std::string("壊れ\xff\xfe"), 0.1, 0.5, 0.8, 0.03)})});
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto document = json::parse(files::readFile(file));
    const auto text = document["pages"][0]["lines"][0]["text"].get<std::string>();
    // Compares the sound start alone and leaves open what stands for the two bad bytes.
    EXPECT_EQ(text.rfind("壊れ", 0), 0u) << text;
    // A folder in the file's place: the write fails and leaves it be.
    files::createDirectories(dir / "taken" / "inside");
    EXPECT_THROW(writeRecognisedLines(dir / "taken", {}), Error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
}

} // namespace
} // namespace tomelet
