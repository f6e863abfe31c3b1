// The page analysis on the scanned pages that come before and around a
// book's body: a vertical title page in large type, a horizontal contents page
// with leader dots, and a Japanese page holding an English sentence.
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/files.h"

#include "character_errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace tomelet {
namespace {

const std::string kFile = "fixtures/scanned-front-matter-ja.pdf";

json::Json expected() {
    return json::parse(files::readFile(testing::testDataPath("fixtures/scanned-front-matter-ja.json")));
}

PageAnalysis analysePage(int pageNumber, const std::string& file = kFile) {
    LocalPDFPageImageSource source(testing::testDataPath(file));
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page || page->pageNumber != pageNumber) continue;
        testing::TemporaryDirectory dir;
        LocalPageAnalysisWorker worker;
        return worker.analyze(page->pageNumber, page->image, false, dir.path(),
                              page->recognitionImage ? &*page->recognitionImage : nullptr)
            .analysis;
    }
    ADD_FAILURE() << "no page " << pageNumber;
    return {};
}

std::string describe(const PageAnalysis& analysis) {
    std::ostringstream out;
    for (const OCRLine& line : analysis.lines)
        out << (line.isVertical() ? "V " : "H ") << line.x << "," << line.y << " " << line.text << "\n";
    return out.str();
}

std::string withoutBlanks(const std::string& s) {
    std::string out;
    for (const auto& c : testing::visibleCharacters(s)) out += c;
    return out;
}

TEST(ScannedFrontMatter, AVerticalTitlePageInLargeTypeGivesItsThreeColumnsRightToLeft) {
    const PageAnalysis page = analysePage(1);
    const auto columns = expected()["title_page_columns_right_to_left"];
    std::vector<const OCRLine*> lines;
    for (const OCRLine& line : page.lines)
        if (!testing::visibleCharacters(line.text).empty()) lines.push_back(&line);
    ASSERT_EQ(lines.size(), columns.size()) << describe(page);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string want = columns[i].get<std::string>();
        EXPECT_TRUE(lines[i]->isVertical()) << lines[i]->text;
        EXPECT_LE(testing::characterErrors(lines[i]->text, want), 1u) << lines[i]->text << " / " << want;
        if (i > 0) {
            EXPECT_LT(lines[i]->x, lines[i - 1]->x) << describe(page);
        }
    }
}

TEST(ScannedFrontMatter, AContentsPageWithLeaderDotsKeepsEveryEntryAndItsPageNumber) {
    const PageAnalysis page = analysePage(2);
    ASSERT_FALSE(page.text.empty());
    const auto data = expected();
    EXPECT_NE(page.text.find(data["contents_head"].get<std::string>()), std::string::npos) << page.text;
    for (const auto& entry : data["contents"]) {
        const std::string title = withoutBlanks(entry["title"].get<std::string>());
        const std::string number = entry["page"].get<std::string>();
        const OCRLine* found = nullptr;
        for (const OCRLine& line : page.lines)
            if (withoutBlanks(line.text).find(title) != std::string::npos) found = &line;
        ASSERT_NE(found, nullptr) << title << "\n" << describe(page);
        const std::string text = withoutBlanks(found->text);
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), number.size())), number) << found->text;
        // The leader dots are dots or nothing, never letters.
        for (char c : found->text) EXPECT_FALSE(std::isalpha(static_cast<unsigned char>(c))) << found->text;
    }
}

// The test book's title page (its author in large type, where the engine
// reads a stray flat word inside the name) and its contents page (whose
// automatic layout reads each entry's title but not its chapter number and
// page number on the same rows) read as printed, to a character.
TEST(ScannedFrontMatter, TheTestBooksTitleAndContentsPagesReadAsPrinted) {
    const auto book = json::parse(files::readFile(testing::testDataPath("fixtures/scanned-book-ja.json")));
    for (const auto& printed : book["pages"]) {
        const auto kind = printed["kind"].get<std::string>();
        if (kind != "title" && kind != "contents") continue;
        const PageAnalysis page = analysePage(static_cast<int>(printed["page"].get<std::int64_t>()),
                                              "fixtures/scanned-book-ja.pdf");
        std::string want;
        for (const auto& line : printed["lines"]) want += line.get<std::string>() + "\n";
        EXPECT_LE(testing::characterErrors(page.text, want), 1u) << kind << "\n" << describe(page);
        if (kind == "contents")
            for (const auto& line : printed["lines"]) {
                // Each entry keeps its chapter number with its title.
                const auto entry = withoutBlanks(line.get<std::string>());
                const auto title = entry.substr(0, entry.find_last_not_of("0123456789") + 1);
                EXPECT_NE(withoutBlanks(page.text).find(title), std::string::npos) << title << "\n" << describe(page);
            }
    }
}

TEST(ScannedFrontMatter, AnEnglishSentenceOnAJapanesePageIsReadWordForWord) {
    const PageAnalysis page = analysePage(3);
    const auto data = expected();
    std::string latin;
    for (const OCRLine& line : page.lines) {
        bool hasLetter = false;
        for (char c : line.text) hasLetter = hasLetter || std::isalpha(static_cast<unsigned char>(c));
        if (hasLetter) latin += (latin.empty() ? "" : " ") + line.text;
    }
    EXPECT_EQ(latin, data["english_sentence"].get<std::string>()) << describe(page);
    // The Japanese lines around it are read as before.
    std::string japanese;
    for (const auto& line : data["english_page_lines"]) {
        const std::string text = line.get<std::string>();
        if (!std::isalpha(static_cast<unsigned char>(text[0]))) japanese += text;
    }
    std::string read;
    for (const OCRLine& line : page.lines)
        if (!line.text.empty() && !std::isalpha(static_cast<unsigned char>(line.text[0]))) read += line.text;
    EXPECT_LE(testing::characterErrors(read, japanese), 4u) << read;
}

} // namespace
} // namespace tomelet
