// Documents typeset by TeX engines (tests/data/realworld) through the whole
// import road, against what their sources say: the vertical novel's pages in
// reading order with its title in horizontal characters, and the scan of the
// manual's pages with its headings in the outline.
#include "import_road_fixture.h"

#include "agent/readmodel/section_projection.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"

#include "character_errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tomelet::testing {
namespace {

using Json = nlohmann::json;

// The share of the printed characters read wrong.
double errorRate(const std::string& got, const std::string& wanted) {
    const auto printed = visibleCharacters(wanted).size();
    return printed ? static_cast<double>(characterErrors(got, wanted)) / printed : 0.0;
}

bool hasVerticalPresentationForm(const std::string& text) {
    for (char32_t c : text::toUTF32(text))
        if ((c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE44) || (c >= 0xFE47 && c <= 0xFE4F)) return true;
    return false;
}

class TypesetDocumentsTest : public ImportRoadTest {
protected:
    std::string imported(const std::string& fixture, const std::string& name) {
        const auto id = importFile(copyOf(fixture, name));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(runUntilEnded(id));
        const auto* done = item(id);
        EXPECT_TRUE(done && done->state == ImportQueueItemState::completed) << (done ? done->message : "no job");
        return done && done->bookId ? *done->bookId : std::string();
    }

    static Json expected(const std::string& name) {
        return Json::parse(files::readFile(testDataPath("realworld/" + name + "/expected.json")));
    }
};

TEST_F(TypesetDocumentsTest, TheVerticalNovelIsStoredInReadingOrderUnderAHorizontalTitle) {
    const auto bookId = imported("realworld/novel-tate/novel-tate.pdf", "novel-tate.pdf");
    ASSERT_FALSE(bookId.empty());
    const auto wanted = expected("novel-tate");
    std::string printed;
    for (const auto& section : wanted["sections"])
        for (const auto& paragraph : section["paragraphs"]) printed += paragraph.get<std::string>();

    // The stored document reads the columns right to left: its body texts
    // are the chapters' paragraphs within 1 %, a column or a paragraph an
    // item (not a glyph), the headings, running heads and page numbers apart.
    const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
    ASSERT_TRUE(document);
    const auto parsed = Json::parse(document->data);
    std::string stored;
    std::size_t items = 0;
    for (const auto& item : parsed["texts"]) {
        if (item.value("label", "") != "text" || item.value("content_layer", "") != "body") continue;
        const auto& prov = item["prov"];
        if (prov.empty() || prov[0].value("page_no", 0) == 1) continue; // the title page
        stored += item.value("text", "") + "\n";
        ++items;
        EXPECT_GE(visibleCharacters(item.value("text", "")).size(), 2u) << item.dump();
    }
    EXPECT_LE(errorRate(stored, printed), 0.01) << stored.substr(0, 900);
    EXPECT_LT(items, 60u);
    EXPECT_NE(stored.find("吾輩は猫である。名前はまだ無い。"), std::string::npos) << stored.substr(0, 600);
    std::vector<std::string> headings;
    for (const auto& section : TomeletDoclingProjection::sections(parsed)) headings.push_back(section.title);
    EXPECT_EQ(headings.size(), 3u) << Json(headings).dump();

    // No title nor section keeps the vertical forms of its brackets.
    const auto book = APIClient::shared().fetchBook(bookId);
    EXPECT_FALSE(hasVerticalPresentationForm(book.title)) << book.title;
    for (const auto& title : headings) EXPECT_FALSE(hasVerticalPresentationForm(title)) << title;
}

TEST_F(TypesetDocumentsTest, TheScannedManualKeepsItsHeadingsInTheOutline) {
    // Pages 3, 5 and 7 of the manual: headings in bold gothic a little
    // larger than the body, the subsections not larger at all.
    const auto bookId = imported("fixtures/scanned-manual-h.pdf", "scanned-manual-h.pdf");
    ASSERT_FALSE(bookId.empty());
    const std::map<std::int64_t, std::int64_t> scanned{{3, 1}, {5, 2}, {7, 3}};
    const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
    ASSERT_TRUE(document);
    const auto outline = TomeletDoclingProjection::sections(Json::parse(document->data));
    std::string listed;
    for (const auto& section : outline) listed += section.title + " p." + std::to_string(section.startPage) + "\n";
    std::size_t wanted = 0, recalled = 0;
    const auto manual = expected("manual-h");
    for (const auto& entry : manual["outline"]) {
        const auto page = scanned.find(entry["page"].get<std::int64_t>());
        if (page == scanned.end()) continue;
        ++wanted;
        const auto title = entry["number"].get<std::string>() + entry["title"].get<std::string>();
        // Titles as recognised: within a fifth of their characters.
        for (const auto& section : outline) {
            if (section.startPage == page->second && errorRate(section.title, title) <= 0.2) {
                ++recalled;
                break;
            }
        }
    }
    ASSERT_EQ(wanted, 12u);
    EXPECT_GE(static_cast<double>(recalled) / wanted, 0.8) << listed;
}

} // namespace
} // namespace tomelet::testing
