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
#include <cctype>
#include <map>
#include <utility>
#include <vector>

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
        EXPECT_TRUE(done && done->state == ImportQueueItemState::completed) << (done ? done->message : "no job") << "\n" << jobProblems(id);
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

// The title without its section number ("2.1", "第3章"): the bookmarks of
// some sources leave the number out.
std::string withoutSectionNumber(const std::string& title) {
    const auto characters = visibleCharacters(title);
    std::size_t at = 0;
    if (!characters.empty() && characters[0] == "第") {
        std::size_t k = 1;
        while (k < characters.size() && std::string("0123456789一二三四五六七八九十").find(characters[k]) != std::string::npos) ++k;
        if (k > 1 && k < characters.size() && (characters[k] == "章" || characters[k] == "節")) at = k + 1;
    } else {
        while (at < characters.size() && (std::isdigit(static_cast<unsigned char>(characters[at][0])) || characters[at] == ".")) ++at;
    }
    std::string rest;
    for (std::size_t i = at; i < characters.size(); ++i) rest += characters[i];
    return rest;
}

// A section title as recognised against the source's heading: within a fifth
// of its characters, whole or without its number.
bool readsAs(const std::string& found, const std::string& wanted) {
    if (errorRate(found, wanted) <= 0.2) return true;
    const auto bare = withoutSectionNumber(wanted);
    return !bare.empty() && errorRate(withoutSectionNumber(found), bare) <= 0.2;
}

TEST_F(TypesetDocumentsTest, ScansOfTypesetDocumentsKeepTheirSourcesHeadingsInTheOutline) {
    // Each scan holds pages of documents of tests/data/realworld (source
    // page: page of the scan); the headings wanted are their bookmarks or,
    // without any, the headings the source sets. Measured when written
    // through this import, recall / precision: scanned-manual-h 1.00 / 1.00;
    // scanned-guide-h (gothic headings of the body's weight) 1.00 / 1.00,
    // 0.20 / 1.00 before; scanned-figures-ja (a chart, framed listings and
    // notes, a screenshot) 1.00 / 1.00, 0.80 / 0.50 before.
    struct Source {
        std::string name;
        std::map<std::int64_t, std::int64_t> pages;
    };
    struct Scan {
        std::string fixture;
        std::vector<Source> sources;
        std::vector<std::pair<std::int64_t, std::string>> own;
    };
    const std::vector<Scan> scans{
        {"scanned-manual-h.pdf", {{"manual-h", {{3, 1}, {5, 2}, {7, 3}}}}, {}},
        {"scanned-guide-h.pdf", {{"guide-bookmarks", {{6, 1}, {7, 2}}}}, {}},
        {"scanned-figures-ja.pdf",
         {{"chart-tables", {{1, 1}, {2, 2}}}, {"framed-manual", {{1, 3}}}},
         {{4, "インストーラの画面"}}},
    };
    for (const auto& scan : scans) {
        SCOPED_TRACE(scan.fixture);
        std::vector<std::pair<std::int64_t, std::string>> wanted = scan.own;
        for (const auto& source : scan.sources) {
            const auto document = expected(source.name);
            const auto& entries = document.contains("outline") ? document["outline"] : document["headings"];
            for (const auto& entry : entries) {
                const auto page = source.pages.find(entry["page"].get<std::int64_t>());
                if (page == source.pages.end()) continue;
                auto title = entry["title"].get<std::string>();
                if (entry.contains("number")) title = entry["number"].get<std::string>() + " " + title;
                wanted.emplace_back(page->second, title);
            }
        }
        const auto bookId = imported("fixtures/" + scan.fixture, scan.fixture);
        ASSERT_FALSE(bookId.empty());
        const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
        ASSERT_TRUE(document);
        const auto outline = TomeletDoclingProjection::sections(Json::parse(document->data));
        std::string listed;
        for (const auto& section : outline) listed += section.title + " p." + std::to_string(section.startPage) + "\n";
        const auto matches = [](const auto& section, const auto& entry) {
            return section.startPage == entry.first && readsAs(section.title, entry.second);
        };
        const auto recalled = std::count_if(wanted.begin(), wanted.end(), [&](const auto& entry) {
            return std::any_of(outline.begin(), outline.end(), [&](const auto& s) { return matches(s, entry); });
        });
        const auto right = std::count_if(outline.begin(), outline.end(), [&](const auto& section) {
            return std::any_of(wanted.begin(), wanted.end(), [&](const auto& e) { return matches(section, e); });
        });
        ASSERT_FALSE(wanted.empty());
        EXPECT_GE(static_cast<double>(recalled) / wanted.size(), 0.8) << listed;
        EXPECT_GE(static_cast<double>(right) / std::max<std::size_t>(outline.size(), 1), 0.8) << listed;
    }
}

} // namespace
} // namespace tomelet::testing
