// Scans holding two facing pages an image (tests/data/unusual-pages) through
// the whole import road: the book has one page a printed page, in binding
// order, and its outline and search name those pages.
#include "import_road_fixture.h"

#include "agent/readmodel/section_projection.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_local_search_index.h"

#include "character_errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tomelet::testing {
namespace {

using Json = nlohmann::json;

// Tesseract alone reads the halves of these scans with 0.8 % to 7 % of their
// characters wrong; read as one page they came out at 30 % and more.
constexpr double kSpreadPageCERBound = 0.1;

double spreadPageErrors(const std::string& recognised, const std::string& expected) {
    const auto printed = visibleCharacters(expected);
    if (printed.empty()) return 0;
    return static_cast<double>(editDistance(visibleCharacters(recognised), printed)) / printed.size();
}

class SpreadScanTest : public ImportRoadTest {
protected:
    std::string importedBook(const std::string& name) {
        const auto id = importFile(copyOf("unusual-pages/" + name, name));
        EXPECT_FALSE(id.empty());
        EXPECT_TRUE(runUntilEnded(id));
        const auto* done = item(id);
        EXPECT_TRUE(done && done->state == ImportQueueItemState::completed) << (done ? done->message : "no job");
        return done && done->bookId ? *done->bookId : std::string();
    }
};

TEST_F(SpreadScanTest, EachSpreadIsStoredAsItsTwoPagesInBindingOrder) {
    const auto expected = Json::parse(files::readFile(testDataPath("unusual-pages/spreads.json")));
    for (const auto* name : {"spread-horizontal.pdf", "spread-vertical.pdf"}) {
        SCOPED_TRACE(name);
        const auto bookId = importedBook(name);
        ASSERT_FALSE(bookId.empty());
        const auto& printed = expected[name]["pages"];
        const auto pages = APIClient::shared().fetchPages(bookId);
        ASSERT_EQ(pages.size(), printed.size());
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const auto own = spreadPageErrors(pages[k].text, printed[k].get<std::string>());
            EXPECT_EQ(pages[k].pageNumber, static_cast<std::int64_t>(k + 1));
            EXPECT_LE(own, kSpreadPageCERBound) << "page " << k + 1 << "\n" << pages[k].text;
            // In binding order: each stored page is its own printed page, not its neighbour.
            EXPECT_LT(own, spreadPageErrors(pages[k].text, printed[1 - k].get<std::string>())) << "page " << k + 1;
        }
        if (std::string(name) != "spread-horizontal.pdf") continue;
        // Sections start on their own printed pages, and a phrase of
        // the second page is found there.
        const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
        ASSERT_TRUE(document);
        const auto sections = TomeletDoclingProjection::sections(Json::parse(document->data));
        std::string listed;
        for (const auto& section : sections) listed += section.title + " p." + std::to_string(section.startPage) + "\n";
        const auto startOf = [&](const std::string& title) -> std::int64_t {
            const auto found = std::find_if(sections.begin(), sections.end(), [&](const auto& section) {
                return section.title.find(title) != std::string::npos;
            });
            return found == sections.end() ? 0 : found->startPage;
        };
        EXPECT_EQ(startOf("動作環境"), 1) << listed;
        EXPECT_EQ(startOf("ソースからの構築"), 2) << listed;
        const DoclingLocalSearchIndex index(document->data);
        std::vector<std::int64_t> hitPages;
        for (const auto& hit : index.search("必要なパッケージ", SearchScope::all).all())
            if (!hit.fragments.empty()) hitPages.push_back(hit.fragments.front().pageNumber);
        EXPECT_FALSE(hitPages.empty());
        EXPECT_TRUE(std::all_of(hitPages.begin(), hitPages.end(), [](auto page) { return page == 2; }))
            << Json(hitPages).dump();
    }
}

} // namespace
} // namespace tomelet::testing
