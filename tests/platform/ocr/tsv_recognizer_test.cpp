/*
 * Checks that a page read in process gives the table the tesseract program writes, whatever the
 * user's number format. Recognition takes a view of the gray page, a segmentation mode, a time
 * limit and optionally a stop token. A reading that is cut short returns no table, while missing
 * language data makes the constructor throw.
 */
#include "platform/ocr/png_encoding.h"
#include "platform/ocr/tsv_recognizer.h"

#include "platform/core/files.h"
#include "platform/process/subprocess.h"
#include "scanned_pages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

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
    // PNG is lossless, so the program reads the same pixels as the engine.
    files::writeFileAtomically(dir / "page.png", encodePNG(view(page)));
    for (int mode : {3, 5}) {
        process::Options options;
        options.arguments = {"tesseract", (dir / "page.png").string(), (dir / "out").string(), "-l", "jpn_vert",
                             "--psm", std::to_string(mode), "tsv"};
        options.environment = {{"OMP_THREAD_LIMIT", "1"}, {"PATH", "/usr/bin:/bin"}};
        options.standardError = process::Redirect::discard;
        // Both modes write to the same out.tsv, so a failed second run could otherwise leave the
        // first table to be compared.
        ASSERT_TRUE(process::run(options).status.success());
        const auto table = engine.recognize(view(page), mode, std::chrono::seconds(120));
        ASSERT_TRUE(table) << "mode " << mode;
        EXPECT_EQ(*table, files::readFile(dir / "out.tsv")) << "mode " << mode;
    }
}

// Under a user's comma-decimal locale the confidences still read with a point,
// as the program writes them and the table's readers parse them.
TEST(TSVRecognizerTest, AUsersCommaDecimalLocaleLeavesTheConfidencesWithAPoint) {
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    TSVRecognizer engine("jpn_vert");
    const auto page = renderFixturePage("scanned-vertical-ja.pdf", 0);
    const auto table = engine.recognize(view(page), 3, std::chrono::seconds(120));
    // Restored before the first assertion that can leave the test, so that later tests do not run
    // with a decimal comma.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_TRUE(table);
    std::size_t words = 0;
    for (std::size_t start = 0; start < table->size();) {
        const auto end = table->find('\n', start);
        const auto line = table->substr(start, end - start);
        start = end == std::string::npos ? table->size() : end + 1;
        // Rows whose first field is 5 are the word rows; the header and the other levels are
        // skipped.
        if (line.rfind("5\t", 0) != 0) continue;
        ++words;
        std::size_t field = 0;
        // Stepping past ten tabs lands on the eleventh field, the confidence.
        for (int tab = 0; tab < 10; ++tab) field = line.find('\t', field) + 1;
        const auto conf = line.substr(field, line.find('\t', field) - field);
        EXPECT_EQ(conf.find(','), std::string::npos) << line;
        EXPECT_NE(conf.find('.'), std::string::npos) << line;
    }
    // Without this, a table with no word rows would pass unchecked.
    EXPECT_GT(words, 10u);
}

TEST(TSVRecognizerTest, NothingForAStopATimeLimitOrAnEmptyImageAndAnErrorForMissingData) {
    EXPECT_THROW(TSVRecognizer("xx_no_such_language"), TextRecognitionError);
    // One engine serves every call below, so anything left over from an abandoned reading would
    // show in the last one.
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
