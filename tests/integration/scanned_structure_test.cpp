// A scan as a reader's scanner makes it (tests/data/scans/structure) through
// the whole import road: the book is titled from its first page's large type,
// not from the file's name, its figures are the pictures its pages hold, and
// its outline holds its sections and no line read off a screenshot.
#include "import_road_fixture.h"

#include "agent/readmodel/section_projection.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"

#include "character_errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tomelet::testing {
namespace {

using Json = nlohmann::json;

// A title as recognised: within a fifth of its characters.
bool sameRecognisedTitle(const std::string& read, const std::string& printed) {
    const auto want = visibleCharacters(text::nfkc(printed));
    return !want.empty() && characterErrors(text::nfkc(read), text::nfkc(printed)) * 5 <= want.size();
}

class ScannedStructureTest : public ImportRoadTest {
protected:
    std::string imported(const std::string& fixture, const std::string& name) {
        const auto id = importFile(copyOf("scans/structure/" + fixture, name));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(runUntilEnded(id));
        const auto* done = item(id);
        EXPECT_TRUE(done && done->state == ImportQueueItemState::completed) << (done ? done->message : "no job") << "\n" << jobProblems(id);
        return done && done->bookId ? *done->bookId : std::string();
    }

    // The figures the enrichment stores, as "kind number p.page" lines.
    static std::vector<Json> storedFigures(const std::string& bookId) {
        const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
        if (!document) return {};
        const auto parsed = Json::parse(document->data);
        const auto& figures = parsed["body"]["meta"]["tomelet__enrichment"]["figures"];
        return figures.is_array() ? std::vector<Json>(figures.begin(), figures.end()) : std::vector<Json>{};
    }

    static std::string listed(const std::vector<Json>& figures) {
        std::string out;
        for (const auto& figure : figures) out += "  " + figure.dump() + "\n";
        return out;
    }
};

TEST_F(ScannedStructureTest, AColourScanIsTitledFromItsLargeTypeAndListsItsCaptionedScreenshots) {
    // Pages 1 and 2 of the browser-printed manual with screenshots, scanned
    // in colour at 200 dpi (yellowed paper, the binding side's shadow, the
    // next page showing through).
    const auto bookId = imported("shots-colour200.pdf", "scan-0043.pdf");
    ASSERT_FALSE(bookId.empty());
    const auto expected = Json::parse(files::readFile(testDataPath("printed/chromium-shots/expected.json")));
    const auto book = APIClient::shared().fetchBook(bookId);
    EXPECT_TRUE(sameRecognisedTitle(book.title, expected["title"].get<std::string>())) << book.title;

    // Each of the three screenshots is a 図, and no other; those whose caption
    // the recognition read carry its number (「図 2-1」 loses its 図 to the
    // scan, and with it the caption).
    const auto figures = storedFigures(bookId);
    std::vector<std::string> numbers;
    std::size_t drawings = 0;
    for (const auto& figure : figures) {
        if (figure.value("kind", "") != "図") continue;
        ++drawings;
        if (!figure.value("number", "").empty()) numbers.push_back(figure.value("number", ""));
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(drawings, 3u) << listed(figures);
    EXPECT_GE(numbers.size(), 2u) << listed(figures);
    for (const auto& number : numbers) EXPECT_TRUE(number == "2-1" || number == "2-2" || number == "3-1") << number;

    // No section of the outline is read off a screenshot: each is one of the
    // source's headings or (the development model's outline also takes a
    // paragraph's first line set a little taller than the page's table cells)
    // the start of one of its paragraphs; and each numbered section is found.
    const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
    ASSERT_TRUE(document);
    const auto outline = TomeletDoclingProjection::sections(Json::parse(document->data));
    std::string shown;
    for (const auto& section : outline) shown += "  " + section.title + "\n";
    auto sourceLine = [&](const std::string& title) {
        for (const auto& entry : expected["outline"])
            if (sameRecognisedTitle(title, entry["title"].get<std::string>())) return true;
        const auto length = visibleCharacters(title).size();
        for (const auto& paragraph : expected["paragraphs"]) {
            std::string start;
            for (const auto& character : visibleCharacters(paragraph.get<std::string>())) {
                if (visibleCharacters(start).size() >= length) break;
                start += character;
            }
            if (sameRecognisedTitle(title, start)) return true;
        }
        return false;
    };
    for (const auto& section : outline) EXPECT_TRUE(sourceLine(section.title)) << section.title << "\n" << shown;
    for (std::size_t k = 1; k < expected["outline"].size(); ++k) {
        const auto wanted = expected["outline"][k]["title"].get<std::string>();
        EXPECT_TRUE(std::any_of(outline.begin(), outline.end(),
                                [&](const auto& section) { return sameRecognisedTitle(section.title, wanted); }))
            << wanted << "\n" << shown;
    }
}

} // namespace
} // namespace tomelet::testing
