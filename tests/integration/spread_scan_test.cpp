// Scans holding two facing pages an image (tests/data/unusual-pages) through
// the whole import road: the book has one page a printed page, in binding
// order, and its outline and search name those pages.
#include "import_road_fixture.h"

#include "agent/readmodel/section_projection.h"
#include "backend/api_client.h"
#include "embeddings/docling_document_cache.h"
#include "embeddings/docling_local_search_index.h"
#include "local/local_pdf_page_image_source.h"
#include "offline/source_pdf_cache.h"
#include "platform/pdf/pdf_document.h"
#include "platform/process/subprocess.h"

#include "character_errors.h"
#include "engine_alone.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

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

// The text the book's DoclingDocument stores for page `pageNumber`.
std::string storedPageText(const Json& document, std::int64_t pageNumber) {
    std::string text;
    for (const auto& item : document["texts"])
        if (!item["prov"].empty() && item["prov"][0]["page_no"].get<std::int64_t>() == pageNumber)
            text += item["text"].get<std::string>() + "\n";
    return text;
}

// What `tesseract IMAGE - -l jpn --psm 3` (`-l jpn_vert --psm 5` for a book
// set vertically) reads on each page of the book's source PDF, the image the
// page analysis reads, told its resolution: the engine alone on each half.
std::vector<std::string> engineAloneOnEachPage(const std::string& bookId, bool vertical) {
    const auto source = SourcePDFCache::shared().sourcePDF(bookId, []() -> std::filesystem::path {
        throw TomeletError::invalidPDF();
    });
    const auto document = pdf::Document::open(source);
    std::vector<std::string> read;
    for (int index = 0; index < document->pageCount(); ++index) {
        auto image = renderPageRecognitionImage(*document, index);
        if (!image) image = renderPageImage(*document, index);
        if (!image) throw TomeletError::invalidPDF();
        const pdf::Bitmap gray = image->toGray();
        const int dpi = static_cast<int>(std::lround(72.0 * gray.width / document->pageInfo(index)->cropBox.width));
        read.push_back(tomelet::testing::engineAlone(gray, vertical ? "jpn_vert" : "jpn", vertical ? 5 : 3, dpi));
    }
    return read;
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
    // The scan a scanner's own software gave an invisible text layer is the
    // horizontal spread's image: the same two printed pages.
    const std::pair<const char*, const char*> spreads[] = {{"spread-horizontal.pdf", "spread-horizontal.pdf"},
                                                           {"spread-vertical.pdf", "spread-vertical.pdf"},
                                                           {"spread-with-text-layer.pdf", "spread-horizontal.pdf"}};
    for (const auto& [name, printedAs] : spreads) {
        SCOPED_TRACE(name);
        const auto bookId = importedBook(name);
        ASSERT_FALSE(bookId.empty());
        const auto& printed = expected[printedAs]["pages"];
        const auto pages = APIClient::shared().fetchPages(bookId);
        ASSERT_EQ(pages.size(), printed.size());
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const auto own = spreadPageErrors(pages[k].text, printed[k].get<std::string>());
            EXPECT_EQ(pages[k].pageNumber, static_cast<std::int64_t>(k + 1));
            EXPECT_LE(own, kSpreadPageCERBound) << "page " << k + 1 << "\n" << pages[k].text;
            // In binding order: each stored page is its own printed page, not its neighbour.
            EXPECT_LT(own, spreadPageErrors(pages[k].text, printed[1 - k].get<std::string>())) << "page " << k + 1;
        }
        // Each half's stored text is no worse than the engine alone on that
        // half. Measured, stored against alone: horizontal 0.010 / 0.010 and
        // 0.035 / 0.058, vertical 0.070 / 0.080 and 0.060 / 0.068, the same
        // for the scan under a text layer; before the layer was set aside
        // its pages stored the layer's 0.086 and 0.164, and before such a
        // scan was split at all it was one page.
        const auto document = DoclingDocumentCache::shared().storedDocument(bookId);
        ASSERT_TRUE(document);
        const auto stored = Json::parse(document->data);
        const auto alone = engineAloneOnEachPage(bookId, expected[printedAs]["right_bound"].get<bool>());
        ASSERT_EQ(alone.size(), printed.size());
        for (std::size_t k = 0; k < alone.size(); ++k) {
            const auto text = storedPageText(stored, static_cast<std::int64_t>(k + 1));
            const auto storedErrors = spreadPageErrors(text, printed[k].get<std::string>());
            const auto aloneErrors = spreadPageErrors(alone[k], printed[k].get<std::string>());
            EXPECT_LE(storedErrors, aloneErrors) << "page " << k + 1 << ": stored CER " << storedErrors
                                                 << ", Tesseract alone " << aloneErrors << "\n" << text;
        }
        if (std::string(printedAs) != "spread-horizontal.pdf") continue;
        // Sections start on their own printed pages, and a phrase of
        // the second page is found there.
        const auto sections = TomeletDoclingProjection::sections(stored);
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
