// A scanned vertical contents page as the book's structure reads it: the
// page analysis' lines of the page go into the structure evidence as a table
// of contents, one line an entry ending in its page number, as a horizontal
// contents page's lines do (tests/data/scans: the upLaTeX novel's contents
// page in link frames, and a browser-printed one).
#include "analysis/book_structure_evidence.h"
#include "analysis/book_structure_prompt.h"
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/environment.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tomelet::analysis {
namespace {

AppleOCRPage readFirstPage(const std::string& file) {
    LocalPDFPageImageSource source(testing::testDataPath(file));
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    auto outcome = source.nextPage();
    EXPECT_TRUE(outcome && std::holds_alternative<LocalRenderedPage>(*outcome));
    if (!outcome || !std::holds_alternative<LocalRenderedPage>(*outcome)) return {};
    const auto& page = std::get<LocalRenderedPage>(*outcome);
    return worker
        .analyze(page.pageNumber, page.image, false, dir.path(),
                 page.recognitionImage ? &*page.recognitionImage : nullptr)
        .appleOCRPage;
}

std::vector<std::string> pageNumbersOf(const std::string& expectedFile, const char* key) {
    const auto expected = json::parse(files::readFile(testing::testDataPath(expectedFile)));
    std::vector<std::string> numbers;
    for (const auto& entry : expected[key]) numbers.push_back(entry["page"].get<std::string>());
    return numbers;
}

TEST(VerticalContentsEvidence, EachEntryOfAScannedVerticalContentsPageIsALineEndingInItsPageNumber) {
    struct Case {
        const char* scan;
        const char* expected;
        const char* key;
    };
    for (const Case& c : {Case{"scans/vertical-novel/vertical-novel-scan.pdf", "scans/vertical-novel/expected.json", "contents"},
                          Case{"scans/vertical-contents/contents-scan.pdf", "scans/vertical-contents/expected.json", "entries"}}) {
        SCOPED_TRACE(c.scan);
        const AppleOCRPage page = readFirstPage(c.scan);
        const auto evidence = BookStructureEvidence::collect(
            "scan", 3, {page}, {}, BookStructurePrompt::maximumInputCharacters(Environment::empty()), nullptr);
        ASSERT_EQ(evidence.tableOfContents.size(), 1u) << page.text;
        EXPECT_EQ(evidence.tableOfContents.front().page, 1);
        // The entries' lines in order, each a title and then its number.
        std::vector<std::string> numbers;
        std::istringstream lines(evidence.tableOfContents.front().text);
        for (std::string line; std::getline(lines, line);) {
            const auto blank = line.find_last_of(' ');
            if (blank == std::string::npos || blank == 0) continue;
            const std::string number = line.substr(blank + 1);
            if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(number);
        }
        EXPECT_EQ(numbers, pageNumbersOf(c.expected, c.key)) << evidence.tableOfContents.front().text;
    }
}

} // namespace
} // namespace tomelet::analysis
