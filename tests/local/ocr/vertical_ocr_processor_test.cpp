/*
 * Exercises the vertical OCR processor along its two paths: engines held in this process, and an
 * external program run on a page image. The in-process tests read real scans and judge the columns
 * by order, text and agreement with the program. The external ones mostly use small shell scripts
 * that log their arguments or fail in one particular way. TOMELET_TESSERACT_PATH decides which
 * path a default-constructed processor takes, so tests that depend on it set or clear it before
 * constructing one.
 */
#include "local/vertical_ocr_processor.h"

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// `index` counts from 0. PDF units are 1/72 inch, so the scale 300/72 renders at 300 dpi: a page
// 595 units wide comes out about 2479 pixels wide.
pdf::Bitmap scanPage(const std::string& name, int index) {
    auto doc = pdf::Document::open(testing::testDataPath("fixtures/" + name));
    return *doc->renderPage(index, 300.0 / 72.0, pdf::BitmapFormat::gray8, 40'000'000);
}

// Levenshtein distance kept in two rows instead of a full table. It works on UTF-32 so that one
// wrong Japanese character costs one edit, not up to three for its UTF-8 bytes.
std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    // Row for an empty `a`: reaching the first j characters of `b` takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // In order: drop a character of `a`, insert one of `b`, or pair the two, which is free
            // when they match.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
        }
        std::swap(previous, current);
    }
    // The last swap left the finished row in `previous`; with an empty `a` it is still the initial
    // row, giving `b.size()`.
    return previous[b.size()];
}

fs::path writeScript(const testing::TemporaryDirectory& dir, const std::string& name, const std::string& body) {
    auto path = dir / name;
    files::writeFileAtomically(path, "#!/bin/sh\n" + body, fs::perms(0755));
    return path;
}

std::vector<fs::path> workFolders(const fs::path& tmp) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp)) {
        // `rfind` from position 0 can match only at the start, so this is a prefix test.
        if (e.path().filename().string().rfind("TomeletVerticalOCR-", 0) == 0) out.push_back(e.path());
    }
    return out;
}

TEST(VerticalOCRProcessorTest, ReadsTheVerticalScanRightToLeft) {
    VerticalOCRProcessor processor;
    // Vertical recognition must really run here: no engine is a failure.
    ASSERT_TRUE(processor.isAvailable());
    const auto expected = nlohmann::json::parse(files::readFile(testing::testDataPath("fixtures/expected-text.json")));
    const auto& pages = expected.at("scanned-vertical-ja.pdf");
    // The same zero-based index picks the rendered page and its expected text.
    for (int index : {0, 3}) {
        const auto page = scanPage("scanned-vertical-ja.pdf", index);
        const auto lines = processor.recognize(page);
        ASSERT_GE(lines.size(), 6u) << "page " << index + 1;
        std::string body;
        // Starts right of any column, so the first one passes the order check.
        double previousCentre = 2;
        for (const auto& line : lines) {
            EXPECT_EQ(line.writingMode, OCRWritingMode::vertical);
            // Other roles must still be vertical but stay out of the order check and the text,
            // since the expected text holds columns only.
            if (line.role != OCRRegionRole::body) continue;
            const double centre = line.x + line.width / 2;
            // The slack allows for slight overlap or skew: after a centre at 0.500, one at 0.510
            // passes and one at 0.520 fails.
            EXPECT_LT(centre, previousCentre + 0.015) << "columns must run right to left: " << line.text;
            previousCentre = centre;
            body += line.text;
        }
        std::string want;
        for (const auto& column : pages.at(index).at("columns_right_to_left")) want += column.get<std::string>();
        const auto got32 = text::toUTF32(body);
        const auto want32 = text::toUTF32(want);
        const double error = static_cast<double>(editDistance(got32, want32)) / static_cast<double>(want32.size());
        // Errors are relative to the expected length: 200 expected characters allow 20 edits.
        EXPECT_LE(error, 0.10) << "page " << index + 1 << ":\n" << body << "\nexpected:\n" << want;
    }
}

std::vector<std::string> texts(const std::vector<OCRLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.text);
    return out;
}

// The engines kept in this process read a page into the same columns as the
// program does, on a plain page, under ruby and in a title page's large type.
TEST(VerticalOCRProcessorTest, ReadsInProcessWhatTheProgramReads) {
    testing::ScopedEnvironment configured("TOMELET_TESSERACT_PATH", std::nullopt);
    const VerticalOCRProcessor inProcess;
    // Proves that the cleared variable left no program configured; otherwise both sides of the
    // comparison would run the same program.
    ASSERT_FALSE(inProcess.executableURL());
    const auto program = VerticalOCRProcessor::discoverExecutable(Environment::process());
    ASSERT_TRUE(program) << "tesseract not found";
    const VerticalOCRProcessor run(program);
    const std::pair<const char*, int> pages[] = {
        {"scanned-vertical-ja.pdf", 2}, {"vertical-ruby-ja.pdf", 0}, {"scanned-book-ja.pdf", 0}};
    for (const auto& [file, index] : pages) {
        const auto page = scanPage(file, index);
        const auto ours = inProcess.recognize(page);
        // Without this, two empty readings would count as agreement.
        EXPECT_FALSE(ours.empty()) << file;
        // Compares text and column order only, not boxes or confidence.
        EXPECT_EQ(texts(ours), texts(run.recognize(page))) << file;
    }
}

TEST(VerticalOCRProcessorTest, InProcessAHorizontalPageOrAStopGivesNoColumns) {
    testing::ScopedEnvironment configured("TOMELET_TESSERACT_PATH", std::nullopt);
    const VerticalOCRProcessor processor;
    EXPECT_TRUE(processor.recognize(scanPage("scanned-horizontal-ja.pdf", 0)).empty());
    std::stop_source stop;
    // Stopped before the call, so the result doesn't depend on timing. The page has columns that
    // the first test reads.
    stop.request_stop();
    EXPECT_TRUE(processor.recognize(scanPage("scanned-vertical-ja.pdf", 0), stop.get_token()).empty());
}

// A configured program is run rather than the engines in process.
TEST(VerticalOCRProcessorTest, AConfiguredProgramIsRunInstead) {
    testing::TemporaryDirectory dir;
    const std::string log = (dir / "calls.log").string();
    // `$2` is the output base to which the program adds `.tsv`. The script writes a header and no
    // rows, so a run succeeds with nothing recognized.
    auto fake = writeScript(dir, "tess", "echo \"$*\" >> '" + log + "'\nprintf 'level\\n' > \"$2.tsv\"\n");
    testing::ScopedEnvironment configured("TOMELET_TESSERACT_PATH", fake.string());
    const VerticalOCRProcessor processor;
    EXPECT_EQ(processor.executableURL(), fake);
    // This page has readable columns, so an empty result shows that the engines in process didn't
    // step in.
    EXPECT_TRUE(processor.recognize(scanPage("scanned-vertical-ja.pdf", 0)).empty());
    EXPECT_NE(files::readFile(log).find("-l jpn_vert --psm 3 tsv"), std::string::npos);
}

TEST(VerticalOCRProcessorTest, FindsTheProgramInOrder) {
    testing::TemporaryDirectory dir;
    auto fake = writeScript(dir, "tess", "exit 0\n");
    files::writeFileAtomically(dir / "plain", "not a program");
    auto chosen = VerticalOCRProcessor::discoverExecutable(Environment({{"TOMELET_TESSERACT_PATH", fake.string()}}));
    EXPECT_EQ(chosen, fake);
    auto candidates = VerticalOCRProcessor::candidatePaths(Environment({{"TOMELET_TESSERACT_PATH", "bin/tess"}}));
    ASSERT_EQ(candidates.size(), 4u);
    // A relative setting is resolved against the current directory and comes ahead of the fixed
    // locations.
    EXPECT_EQ(candidates[0], fs::current_path() / "bin/tess");
    EXPECT_EQ(candidates[1], "/usr/bin/tesseract");
    EXPECT_EQ(candidates[2], "/opt/homebrew/bin/tesseract");
    EXPECT_EQ(candidates[3], "/usr/local/bin/tesseract");
    // A configured file that isn't executable falls through to the next candidate.
    auto fallback = VerticalOCRProcessor::discoverExecutable(Environment({{"TOMELET_TESSERACT_PATH", (dir / "plain").string()}}));
    // Which candidate wins, if any, depends on what the machine has installed, so only the
    // rejection is checked.
    EXPECT_NE(fallback, dir / "plain");
}

TEST(VerticalOCRProcessorTest, RunsTheProgramOneThreadedAndAlwaysCleansUp) {
    testing::TemporaryDirectory dir;
    testing::TemporaryDirectory tmp;
    // A private temporary root, so that the final check sees only folders made by this test.
    testing::ScopedEnvironment tmpdir("TMPDIR", tmp.path().string());
    // Cleared so that a limit in the log can only have come from the processor.
    testing::ScopedEnvironment omp("OMP_THREAD_LIMIT", std::nullopt);
    const auto page = scanPage("scanned-vertical-ja.pdf", 0);
    const std::string log = (dir / "calls.log").string();

    // A first run without usable columns: no lines, no second run.
    auto empty = writeScript(dir, "empty", "echo \"$OMP_THREAD_LIMIT $*\" >> '" + log + "'\nprintf 'level\\n' > \"$2.tsv\"\n");
    EXPECT_TRUE(VerticalOCRProcessor(empty).recognize(page).empty());
    auto calls = files::readFile(log);
    // The script logs one line per run, so newlines count runs.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1);
    EXPECT_EQ(calls.rfind("1 ", 0), 0u) << calls;
    EXPECT_NE(calls.find("page.png"), std::string::npos);
    EXPECT_NE(calls.find("-l jpn_vert --psm 3 tsv"), std::string::npos) << calls;

    // A non-zero exit: no lines.
    EXPECT_TRUE(VerticalOCRProcessor(writeScript(dir, "fails", "exit 3\n")).recognize(page).empty());
    // A run that doesn't end in time is stopped and gives no lines.
    auto hangs = writeScript(dir, "hangs", "exec sleep 30\n");
    // `exec` makes sleep take over the shell's process, so stopping that process leaves no child
    // running. The 300 ms limit ends the 30 s sleep early.
    EXPECT_TRUE(VerticalOCRProcessor(hangs, std::chrono::milliseconds(300)).recognize(page).empty());
    // Output that isn't UTF-8 fails the call.
    auto garbage = writeScript(dir, "garbage", "printf 'level\\n5\\t\\377\\n' > \"$2.tsv\"\n");
    // The octal escape writes byte 0xFF, which can't occur in UTF-8.
    EXPECT_THROW(VerticalOCRProcessor(garbage).recognize(page), Error);
    // A missing TSV after a successful exit fails the call too.
    EXPECT_THROW(VerticalOCRProcessor(writeScript(dir, "silent", "exit 0\n")).recognize(page), Error);
    // A program that can't be started.
    EXPECT_THROW(VerticalOCRProcessor(dir / "no-such-program").recognize(page), Error);

    // Checked after every outcome above, so the work folder must go on success, failed exit,
    // timeout and exception alike.
    EXPECT_TRUE(workFolders(tmp.path()).empty());
}

} // namespace
} // namespace tomelet
