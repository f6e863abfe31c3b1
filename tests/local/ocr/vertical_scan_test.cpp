// The page analysis on a scan made as a reader's scanner makes it: an
// upLaTeX vertical novel (tests/data/scans/vertical-novel, its source and
// scan recipe there) printed with its page number in the head margin, read
// at 300 dpi gray with σ 6 noise, turned 0.25–0.6°, JPEG 80. Each page is
// measured against what its source prints and against the Tesseract
// program alone on the same image (tesseract -l jpn_vert --psm 5).
#include "local/local_page_analysis_worker.h"
#include "local/local_pdf_page_image_source.h"
#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include "engine_alone.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

namespace tomelet::vertical_scans {
namespace {

const char* kScan = "scans/vertical-novel/vertical-novel-scan.pdf";

json::Json expected() {
    return json::parse(files::readFile(testing::testDataPath("scans/vertical-novel/expected.json")));
}

// The printed text of scan page `page` (from 1).
std::string printed(int page) {
    const auto all = expected();
    const int born = all["scan_pages_born"][static_cast<std::size_t>(page - 1)].get<int>();
    return all["pages"][std::to_string(born)].get<std::string>();
}

struct ReadPage {
    PageAnalysis analysis;
    pdf::Bitmap gray;
};

// Pages `wanted` (from 1) of the scan as the worker reads them.
std::vector<ReadPage> readPages(const std::vector<std::int64_t>& wanted, const std::string& file = kScan) {
    std::vector<ReadPage> pages;
    LocalPDFPageImageSource source(testing::testDataPath(file));
    testing::TemporaryDirectory dir;
    LocalPageAnalysisWorker worker;
    for (auto outcome = source.nextPage(); outcome; outcome = source.nextPage()) {
        auto* page = std::get_if<LocalRenderedPage>(&*outcome);
        if (!page) {
            ADD_FAILURE() << "a page failed to render";
            continue;
        }
        if (std::find(wanted.begin(), wanted.end(), page->pageNumber) == wanted.end()) continue;
        const pdf::Bitmap& read = page->recognitionImage ? *page->recognitionImage : page->image;
        pages.push_back({worker.analyze(page->pageNumber, page->image, false, dir.path(),
                                        page->recognitionImage ? &*page->recognitionImage : nullptr)
                             .analysis,
                         read.toGray()});
    }
    return pages;
}

// A run of three Latin letters: what the horizontal engine makes of noise
// and of the heads of columns; the novel prints none.
bool holdsLatinRun(const std::string& text) {
    int run = 0;
    for (const char c : text) {
        run = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

// The opening of the first chapter and a body page. Before, each stored
// lines read across the strip between the page number in the head margin
// and the column heads ("5 2りらITSTCSLOSい2D2ごこも…", "EG ISRO EY NIE STOOL
// MUSED OIE …"), and read 34.6 % and 16.6 % of the characters wrong where the
// engine alone reads 5.4 % and 2.6 % (as this test runs it, told 300 dpi);
// now 5.1 % and 2.2 %.
TEST(VerticalScans, NoLineReadAcrossTheHeadMarginAndEveryPageReadsAsWellAsTheEngineAlone) {
    const auto pages = readPages({2, 3});
    ASSERT_EQ(pages.size(), 2u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int number = static_cast<int>(i) + 2;
        SCOPED_TRACE("scan page " + std::to_string(number));
        const PageAnalysis& page = pages[i].analysis;
        for (const OCRLine& line : page.lines) EXPECT_FALSE(holdsLatinRun(line.text)) << line.text << "\n" << testing::describe(page);
        const std::string want = printed(number);
        const double ours = testing::cer(page.text, want);
        const double alone = testing::cer(testing::engineAlone(pages[i].gray, "jpn_vert", 5, 300), want);
        std::cout << "scan page " << number << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page);
    }
}

// The text of `line` without the leader dots between a title and its page
// number, nor blanks, in compatibility form (the printed text's radicals
// and full-width brackets as the engine reads them).
std::string withoutLeaders(const std::string& text) {
    std::string out;
    for (const auto& c : testing::visibleCharacters(text::nfkc(text)))
        if (c != "・" && c != "." && c != "．" && c != "…" && c != "·" && c != "‥" && c != "･") out += c;
    return out;
}

// The fewest character errors of `title` against any run of `line`'s
// characters.
std::size_t errorsWithin(const std::string& line, const std::string& title) {
    const auto a = testing::visibleCharacters(line), b = testing::visibleCharacters(title);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    std::size_t best = row[b.size()];
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = 0; // a run may start anywhere
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
        best = std::min(best, row[b.size()]);
    }
    return best;
}

struct ContentsEntry {
    std::string title;
    std::string page;
};

struct ContentsScan {
    std::string what;
    std::string file;
    int page = 1;
    std::string printed;
    std::vector<ContentsEntry> entries;
};

std::vector<ContentsScan> contentsScans() {
    std::vector<ContentsScan> scans;
    {
        ContentsScan novel{"the upLaTeX novel's contents page", kScan, 1, printed(1), {}};
        const auto all = expected();
        for (const auto& e : all["contents"])
            novel.entries.push_back({e["title"].get<std::string>(), e["page"].get<std::string>()});
        scans.push_back(std::move(novel));
    }
    const auto browser =
        json::parse(files::readFile(testing::testDataPath("scans/vertical-contents/expected.json")));
    ContentsScan printedByBrowser{"the browser-printed contents page", "scans/vertical-contents/contents-scan.pdf", 1,
                                  browser["text"].get<std::string>(), {}};
    for (const auto& e : browser["entries"])
        printedByBrowser.entries.push_back({e["title"].get<std::string>(), e["page"].get<std::string>()});
    scans.push_back(std::move(printedByBrowser));
    return scans;
}

// Two vertical contents pages: every entry a column of its own, its title,
// leader dots down the column and its page number at the foot, set sideways;
// the novel's entries each in a link's frame. Before, the novel's page
// stored the horizontal engine's readings of the columns character by
// character and then the vertical engine's garbage ("概日角提記 (工福)
// |YeIS8C…", later "車屋の上黒のるの和人..吉" beside 目次 and a lone "6"): one
// title and one page number, 207 % and then 90 % of the characters wrong
// without the leader dots. Now every entry is one line, its title within a
// fifth of its characters (one for a short one) and its page number at its
// end, and the page reads better than the engine alone (CERs without the
// leader dots, the printed text in compatibility form):
//   the novel's page:           0.074, the engine alone 0.956;
//   the browser-printed page:   0.053, the engine alone 0.813.
TEST(VerticalScans, AVerticalContentsPageStoresEveryEntryWithItsPageNumberAndNoMoreErrorsThanTheEngineAlone) {
    for (const ContentsScan& scan : contentsScans()) {
        SCOPED_TRACE(scan.what);
        const auto pages = readPages({scan.page}, scan.file);
        ASSERT_EQ(pages.size(), 1u);
        const PageAnalysis& page = pages.front().analysis;
        for (const OCRLine& line : page.lines) EXPECT_FALSE(holdsLatinRun(line.text)) << line.text << "\n" << testing::describe(page);
        ASSERT_FALSE(scan.entries.empty());
        for (const ContentsEntry& entry : scan.entries) {
            const std::string title = withoutLeaders(entry.title);
            const OCRLine* found = nullptr;
            for (const OCRLine& line : page.lines)
                if (5 * errorsWithin(withoutLeaders(line.text), title) <=
                    std::max<std::size_t>(testing::visibleCharacters(title).size(), 5))
                    found = &line;
            ASSERT_NE(found, nullptr) << entry.title << "\n" << testing::describe(page);
            const std::string text = withoutLeaders(found->text);
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), entry.page.size())), entry.page) << found->text;
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(text[text.size() - entry.page.size() - 1])))
                << found->text;
        }
        const std::string want = withoutLeaders(scan.printed);
        const double ours = testing::cer(withoutLeaders(page.text), want);
        const double alone = testing::cer(withoutLeaders(testing::engineAlone(pages.front().gray, "jpn_vert", 5, 300)), want);
        std::cout << scan.what << " without leaders: CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page);
    }
}

// A title page set vertically in large type (tests/data/scans/vertical-title:
// the title, the author and the publisher, each a column of its own), as
// small a page as a bunko's, whose page image is blown up past the scan's
// 300 dpi. Before, the vertical engine read no column on the blown-up image
// and the page stored only the horizontal engine's readings across the
// columns ("2田", "!半)", "青 JNN", "抄Ne"): the title lost and 116 % of the
// characters wrong where the engine alone on the scan reads 53 % wrong
// (compatibility forms on both sides, told 300 dpi). Now the title column is
// stored whole and the page reads 47 % wrong (the author's column, read by
// neither engine surely, is what is left).
TEST(VerticalScans, AVerticalTitlePageInLargeTypeStoresItsTitleColumn) {
    const auto expected =
        json::parse(files::readFile(testing::testDataPath("scans/vertical-title/expected.json")));
    const auto pages = readPages({1}, "scans/vertical-title/title-scan.pdf");
    ASSERT_EQ(pages.size(), 1u);
    const PageAnalysis& page = pages.front().analysis;
    for (const OCRLine& line : page.lines) EXPECT_FALSE(holdsLatinRun(line.text)) << line.text << "\n" << testing::describe(page);
    const std::string title = text::nfkc(expected["title"].get<std::string>());
    const bool stored = std::any_of(page.lines.begin(), page.lines.end(), [&](const OCRLine& line) {
        return line.isVertical() &&
               5 * testing::editDistance(testing::visibleCharacters(text::nfkc(line.text)), testing::visibleCharacters(title)) <=
                   testing::visibleCharacters(title).size();
    });
    EXPECT_TRUE(stored) << testing::describe(page);
    // The author's column in 12 pt beside it, its name's characters at most
    // half of them wrong. Before, no reading of the page held that column
    // as a column, and the page stored the title and the publisher alone.
    const auto author = testing::visibleCharacters(text::nfkc(expected["author"].get<std::string>()));
    const bool authorStored = std::any_of(page.lines.begin(), page.lines.end(), [&](const OCRLine& line) {
        const auto read = testing::visibleCharacters(text::nfkc(line.text));
        return line.isVertical() && read.size() >= author.size() &&
               2 * testing::editDistance(decltype(read)(read.begin(), read.begin() + author.size()), author) <=
                   author.size();
    });
    EXPECT_TRUE(authorStored) << testing::describe(page);
    const std::string want = text::nfkc(expected["text"].get<std::string>());
    const double ours = testing::cer(text::nfkc(page.text), want);
    const double alone = testing::cer(text::nfkc(testing::engineAlone(pages.front().gray, "jpn_vert", 5, 300)), want);
    std::cout << "the vertical title page: CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
    EXPECT_LE(ours, alone) << testing::describe(page);
}

// The title page of a browser-printed vertical story (tests/data/scans/
// vertical-story: the title 川べりの家 in 26 pt, the author's column 水野 澄子
// in 12 pt below it) on its grey 300 dpi and its colour 200 dpi scan. Before,
// the block reading read the author's column with its last two characters at
// confidence 0 (水野湯子, 水野漆子) and left it out, and the page stored the
// title alone (beside it a "水" the horizontal engine read on the colour
// scan): 44 % and 33 % of the characters wrong where Tesseract alone on the
// same image reads none wrong. Now both columns are stored and no character
// is wrong.
TEST(VerticalScans, ATitlePagesAuthorColumnIsStoredBesideItsTitle) {
    const std::string title = "川べりの家", author = "水野澄子";
    for (const char* file : {"scans/vertical-story/title-grey300.pdf", "scans/vertical-story/title-colour200.pdf"}) {
        SCOPED_TRACE(file);
        const auto pages = readPages({1}, file);
        ASSERT_EQ(pages.size(), 1u);
        const PageAnalysis& page = pages.front().analysis;
        for (const std::string& column : {title, author}) {
            const auto want = testing::visibleCharacters(column);
            const bool stored = std::any_of(page.lines.begin(), page.lines.end(), [&](const OCRLine& line) {
                return line.isVertical() &&
                       5 * testing::editDistance(testing::visibleCharacters(text::nfkc(line.text)), want) <= want.size();
            });
            EXPECT_TRUE(stored) << column << "\n" << testing::describe(page);
        }
        for (const OCRLine& line : page.lines) EXPECT_FALSE(holdsLatinRun(line.text)) << line.text;
        const pdf::Bitmap& gray = pages.front().gray;
        const double ours = testing::cer(text::nfkc(page.text), title + author);
        const double alone = testing::cer(text::nfkc(testing::engineAlone(gray, "jpn_vert", 5,
                                                                          gray.pixelsPerInch > 0 ? gray.pixelsPerInch : 300)),
                                          title + author);
        std::cout << file << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
        EXPECT_LE(ours, alone) << testing::describe(page);
    }
}

// Chapter 二 of the browser-printed vertical story (tests/data/scans/
// vertical-story/chapter2-grey300.pdf, its grey 300 dpi scan): the head
// 二 渡し舟 is set in 15 pt gothic over an 11 pt mincho body. Before, the
// vertical model read its 舟 as 先 at confidence 0 and the column was stored
// as 二渡し先 (Tesseract alone, -l jpn_vert --psm 5, reads 二渡し系), one
// character of four wrong, so the outline's chapter title was wrong; the
// character's cell, read alone by the Japanese model, reads 舟. The page
// read 2.2 % of its characters wrong, the head's 先 one of them, where the
// engine alone on the same image reads 1.9 %; now 1.9 %.
TEST(VerticalScans, AHeadingsDoubtfulCharacterIsReadAloneAsTheJapaneseModelReadsIt) {
    const std::string file = "scans/vertical-story/chapter2-grey300.pdf";
    const auto pages = readPages({1}, file);
    ASSERT_EQ(pages.size(), 1u);
    const PageAnalysis& page = pages.front().analysis;
    const bool headStored = std::any_of(page.lines.begin(), page.lines.end(), [](const OCRLine& line) {
        return line.isVertical() && testing::visibleCharacters(text::nfkc(line.text)) == testing::visibleCharacters("二渡し舟");
    });
    EXPECT_TRUE(headStored) << testing::describe(page);
    const auto born = text::nfkc(files::readFile(testing::testDataPath("scans/vertical-story/chapter2.txt")));
    const pdf::Bitmap& gray = pages.front().gray;
    const double ours = testing::cer(text::nfkc(page.text), born);
    const double alone = testing::cer(
        text::nfkc(testing::engineAlone(gray, "jpn_vert", 5, gray.pixelsPerInch > 0 ? gray.pixelsPerInch : 300)), born);
    std::cout << file << ": CER " << ours << ", tesseract jpn_vert --psm 5 " << alone << "\n";
    EXPECT_LE(ours, alone) << testing::describe(page);
}

} // namespace
} // namespace tomelet::vertical_scans
