#include "platform/ocr/png_encoding.h"
#include "platform/ocr/tsv_recognizer.h"

#include "platform/core/files.h"
#include "platform/process/subprocess.h"
#include "scanned_pages.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::ocr {
namespace {

using scans::renderFixturePage;
using scans::view;

// Read in process, a page gives the very table the program writes for its
// PNG, header line included, in either segmentation mode.
TEST(TSVRecognizerTest, ReadsThePageAsTheProgramDoes) {
    TSVRecognizer engine("jpn_vert");
    testing::TemporaryDirectory dir;
    const auto page = renderFixturePage("scanned-vertical-ja.pdf", 0);
    files::writeFileAtomically(dir / "page.png", encodePNG(view(page)));
    for (int mode : {3, 5}) {
        process::Options options;
        options.arguments = {"tesseract", (dir / "page.png").string(), (dir / "out").string(), "-l", "jpn_vert",
                             "--psm", std::to_string(mode), "tsv"};
        options.environment = {{"OMP_THREAD_LIMIT", "1"}, {"PATH", "/usr/bin:/bin"}};
        options.standardError = process::Redirect::discard;
        ASSERT_TRUE(process::run(options).status.success());
        const auto table = engine.recognize(view(page), mode, std::chrono::seconds(120));
        ASSERT_TRUE(table) << "mode " << mode;
        EXPECT_EQ(*table, files::readFile(dir / "out.tsv")) << "mode " << mode;
    }
}

TEST(TSVRecognizerTest, NothingForAStopATimeLimitOrAnEmptyImageAndAnErrorForMissingData) {
    EXPECT_THROW(TSVRecognizer("xx_no_such_language"), TextRecognitionError);
    TSVRecognizer engine("jpn_vert");
    const auto page = renderFixturePage("scanned-vertical-ja.pdf", 1);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(engine.recognize(view(page), 3, std::chrono::seconds(120), stopped.get_token()));
    EXPECT_FALSE(engine.recognize(view(page), 3, std::chrono::milliseconds(1)));
    EXPECT_FALSE(engine.recognize(GrayImageView{}, 3, std::chrono::seconds(120)));
    // The engine reads on after any of these.
    const auto table = engine.recognize(view(page), 5, std::chrono::seconds(120));
    ASSERT_TRUE(table);
    EXPECT_NE(table->find("\n5\t"), std::string::npos) << "no word rows";
}

} // namespace
} // namespace tomelet::ocr
