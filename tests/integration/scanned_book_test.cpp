// The small scanned test book through the whole import road, against what
// its pages print (scanned-book-ja.json): its chapters in the outline as the
// agent's `outline` and the reader's contents get them, its figure with its
// caption, its colophon in the book's data, its English sentence found by
// search, and every page's text close to the print.
#include "import_road_fixture.h"

#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/section_projection.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_local_search_index.h"

#include "character_errors.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <set>
#include <sstream>

namespace tomelet::testing {
namespace {

using Json = nlohmann::json;

// Recognition errors of each page's body, measured on this book: 0 to 2.5 %
// (the vertical chapter's first page the worst). The bound leaves room for
// another Tesseract build, not for a page read wrong.
constexpr double kPageCERBound = 0.04;
// The contents page measures 4.8 %: every entry keeps its chapter number,
// title and page number, but Tesseract reads the page number "5" as "9" when
// it reads the page as one block at 300 dpi (it reads it right at the page
// image's size). That one misread digit is all the bound allows here.
constexpr double kContentsPageCERBound = 0.05;
// A title or caption read with a character or two wrong still names its
// chapter or figure.
constexpr double kTitleCERBound = 0.25;

double cer(const std::string& recognised, const std::string& expected) {
    const auto printed = visibleCharacters(expected);
    if (printed.empty()) return 0;
    return static_cast<double>(editDistance(visibleCharacters(recognised), printed)) / printed.size();
}

std::string joined(const Json& lines) {
    std::string out;
    for (const auto& line : lines) out += line.get<std::string>() + "\n";
    return out;
}

class ScannedBookTest : public ImportRoadTest {
protected:
    static void SetUpTestSuite() {
        ImportRoadTest::SetUpTestSuite();
        expected_ = Json::parse(files::readFile(testDataPath("fixtures/scanned-book-ja.json")));
    }

    // Imports the book once for the suite's tests; the book's id.
    std::string importedBook() {
        const auto id = importFile(copyOf("fixtures/scanned-book-ja.pdf", "scanned-book-ja.pdf"));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(runUntilEnded(id));
        const auto* done = item(id);
        EXPECT_TRUE(done && done->state == ImportQueueItemState::completed) << (done ? done->message : "no job") << "\n" << jobProblems(id);
        return done && done->bookId ? *done->bookId : std::string();
    }

    static inline Json expected_;
};

TEST_F(ScannedBookTest, TheBookComesOutWithItsChaptersFigureColophonAndText) {
    const auto bookId = importedBook();
    ASSERT_FALSE(bookId.empty());
    auto& api = APIClient::shared();
    const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
    ASSERT_TRUE(document);
    const auto parsed = Json::parse(document->data);
    const auto pageCount = static_cast<std::int64_t>(expected_["pages"].size());

    // The chapters at their start pages, in the list `outline` prints and in
    // the reader's contents; nothing of the title page or the contents page.
    const auto outline = TomeletDoclingProjection::sections(parsed);
    const auto contents = TomeletDoclingProjection::bookStructure(parsed, "", pageCount);
    std::string listed;
    for (const auto& section : outline) listed += section.title + " p." + std::to_string(section.startPage) + "\n";
    EXPECT_TRUE(contents) << listed;
    if (contents) {
        EXPECT_EQ(contents->sections.size(), outline.size()) << listed;
        for (std::size_t k = 0; k < std::min(outline.size(), contents->sections.size()); ++k) {
            EXPECT_EQ(contents->sections[k].title, outline[k].title);
            EXPECT_EQ(contents->sections[k].startPage, outline[k].startPage);
        }
    }
    for (const auto& chapter : expected_["chapters"]) {
        const auto title = chapter["title"].get<std::string>();
        const auto found = std::find_if(outline.begin(), outline.end(), [&](const auto& section) {
            return cer(section.title, title) <= kTitleCERBound;
        });
        if (found == outline.end()) {
            ADD_FAILURE() << title << " not in the outline:\n" << listed;
            continue;
        }
        EXPECT_EQ(found->startPage, chapter["page"].get<std::int64_t>()) << title;
        EXPECT_EQ(found->level, 1) << title;
    }
    for (const auto& section : outline) {
        EXPECT_GT(section.startPage, expected_["contents_page"].get<std::int64_t>()) << listed;
    }

    // The figure, with the caption printed under it (not the sentence that
    // begins with its number).
    const auto figures = TomeletDoclingProjection::figures(parsed);
    const auto& figure = expected_["figures"][0];
    const auto caption = std::find_if(figures.begin(), figures.end(), [&](const auto& f) {
        return f.pageNumber == figure["page"].get<std::int64_t>() &&
               cer(f.caption, figure["caption"].get<std::string>()) <= kTitleCERBound;
    });
    std::string figureList;
    for (const auto& f : figures) figureList += std::to_string(f.pageNumber) + " " + f.caption + " / " + f.title + "\n";
    EXPECT_NE(caption, figures.end()) << figureList;

    // The colophon and the title page give the book's data; the pages are Japanese.
    const auto book = api.fetchBook(bookId);
    EXPECT_EQ(book.title, expected_["title"].get<std::string>());
    EXPECT_EQ(book.authors, expected_["authors"].get<std::vector<std::string>>());
    EXPECT_EQ(book.language, "ja");
    ASSERT_TRUE(book.details);
    EXPECT_EQ(book.details->publisher, expected_["publisher"].get<std::string>());
    EXPECT_EQ(book.details->publishedDate, expected_["date"].get<std::string>());
    ASSERT_TRUE(book.details->isbn);
    std::string isbnDigits;
    for (char c : *book.details->isbn)
        if (std::isdigit(static_cast<unsigned char>(c))) isbnDigits += c;
    EXPECT_EQ(isbnDigits, expected_["isbn"].get<std::string>());

    // A search for the English phrase finds its page.
    const DoclingLocalSearchIndex index(document->data);
    const auto& english = expected_["english"];
    const auto results = index.search(english["phrase"].get<std::string>(), SearchScope::all);
    std::vector<std::int64_t> hitPages;
    for (const auto& hit : results.all())
        if (!hit.fragments.empty()) hitPages.push_back(hit.fragments.front().pageNumber);
    EXPECT_NE(std::find(hitPages.begin(), hitPages.end(), english["page"].get<std::int64_t>()), hitPages.end())
        << Json(hitPages).dump();

    // Every page's body text is close to what it prints: the stored text
    // without the lines that are the page's running head or page number.
    const auto pages = api.fetchPages(bookId);
    ASSERT_EQ(static_cast<std::int64_t>(pages.size()), pageCount);
    for (const auto& page : expected_["pages"]) {
        const auto number = page["page"].get<std::int64_t>();
        const auto stored = std::find_if(pages.begin(), pages.end(), [&](const auto& p) { return p.pageNumber == number; });
        ASSERT_NE(stored, pages.end()) << number;
        std::set<std::vector<std::string>> furniture;
        for (const auto& line : page["lines"]) {
            if (std::find(page["body"].begin(), page["body"].end(), line) == page["body"].end()) {
                furniture.insert(visibleCharacters(line.get<std::string>()));
            }
        }
        std::string body;
        std::istringstream lines(stored->text);
        for (std::string line; std::getline(lines, line);)
            if (!furniture.contains(visibleCharacters(line))) body += line + "\n";
        const std::string printed = joined(page["body"]);
        const double errors = cer(body, printed);
        std::cout << "page " << number << " (" << page["kind"].get<std::string>() << ", "
                  << page["writing"].get<std::string>() << "): CER " << errors << "\n";
        const double bound = page["kind"] == "contents" ? kContentsPageCERBound : kPageCERBound;
        EXPECT_LE(errors, bound) << "page " << number << "\n--- stored\n" << stored->text << "\n--- printed\n"
                                         << printed;
    }
}

TEST_F(ScannedBookTest, AnEnglishBookIsStoredAsEnglishUnderItsTitlePagesTitle) {
    const auto id = importFile(copyOf("fixtures/born-digital-en.pdf", "english.pdf"));
    ASSERT_TRUE(runUntilEnded(id));
    const auto* done = item(id);
    ASSERT_TRUE(done && done->bookId);
    EXPECT_EQ(done->state, ImportQueueItemState::completed) << done->message;
    const auto book = APIClient::shared().fetchBook(*done->bookId);
    EXPECT_EQ(book.language, "en");
    EXPECT_EQ(book.title, "Reading Old Maps");
}

} // namespace
} // namespace tomelet::testing
