// The stored books the command-line tests read: a real book on the
// development backend comes back whole through the client, and the command
// line finds it once the document cache holds it.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "stored_books.h"

#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;
using testing::StoredBooks;
using testing::StoredBookSpec;

class StoredBooksTest : public testing::DevBackendTest {
protected:
    StoredBooks books{backend().baseURL()};
};

TEST_F(StoredBooksTest, TheTextBookIsStoredWholeAndTheCommandLineFindsItCached) {
    auto book = books.store();
    auto& api = books.api();

    auto stored = api.fetchBook(book.id);
    EXPECT_EQ(stored.title, "川のある風景");
    EXPECT_EQ(stored.status, "ready");
    EXPECT_EQ(book.pageCount, 8);
    auto source = api.downloadSource(book.id);
    EXPECT_EQ(crypto::sha256HexOfFile(source), crypto::sha256HexOfFile(StoredBookSpec::defaultSource()));
    fs::remove(source);

    // Pages carry the text layer as their recognised lines.
    auto pages = api.fetchPages(book.id);
    ASSERT_EQ(pages.size(), 8u);
    std::string allText;
    for (const auto& page : pages) {
        EXPECT_GT(page.width, 0);
        for (const auto& line : page.ocr.lines) {
            EXPECT_GE(line.x, 0.0);
            EXPECT_LE(line.x + line.width, 1.0 + 1e-9);
            EXPECT_GE(line.y, 0.0);
            EXPECT_LE(line.y + line.height, 1.0 + 1e-9);
        }
        allText += page.text;
    }
    EXPECT_NE(allText.find("川の成り立ち"), std::string::npos);

    // The processed document is the real processor's, its digest the manifest's.
    ASSERT_TRUE(book.document);
    EXPECT_EQ(book.document->documentSha256, crypto::sha256Hex(book.documentData));
    EXPECT_NE(book.documentData.find("第1章 川の成り立ち"), std::string::npos);
    EXPECT_NE(book.documentData.find("tomelet__enrichment"), std::string::npos);

    // Exports and figures round-trip.
    auto exported = books.publishExport(book.id, BookExportFormat::markdown, "# 川\n", book.document->documentSha256);
    EXPECT_EQ(exported.sourceDocumentSha256, book.document->documentSha256);
    BookFigureUpsert figure;
    figure.id = "figure-1";
    figure.pageNumber = 3;
    figure.kind = "figure";
    figure.number = "1";
    figure.title = "主な川の長さ";
    figure.caption = "図1 主な川の長さ（km）";
    figure.source = "human";
    auto record = books.storeFigure(book.id, figure, std::string("RIFF\0\0\0\0WEBP", 12));
    ASSERT_TRUE(record.imageSha256);
    EXPECT_EQ(*record.imageSha256, crypto::sha256Hex(std::string("RIFF\0\0\0\0WEBP", 12)));
    EXPECT_EQ(api.fetchFigures(book.id).size(), 1u);

    // Cached where the command line reads, it counts as a local book.
    AgentCLI cli(backend().baseURL());
    auto cached = books.cacheDocument(cli.doclingRoot(), book.id);
    EXPECT_EQ(cached.data, book.documentData);
    auto doctor = cli.run({"doctor"});
    EXPECT_EQ(doctor.exitCode, 0) << doctor.standardError;
    EXPECT_EQ(testing::expectOneJSONDocument(doctor.standardOutput)["localBooks"], 1);
}

TEST_F(StoredBooksTest, ADocumentFileStandsInForProcessingAndABookMayHaveNoSource) {
    StoredBookSpec spec;
    spec.title = "Docling sample";
    spec.sourcePDF = testing::testDataPath("docling/multi_page.pdf");
    spec.documentFile = testing::testDataPath("docling/multi_page.json");
    auto book = books.store(spec);
    EXPECT_EQ(book.documentData, files::readFile(*spec.documentFile));
    EXPECT_EQ(book.pageCount, 5);

    // Without a source the document gives the page count the backend lists.
    spec.sourcePDF.clear();
    auto documentOnly = books.store(spec);
    EXPECT_EQ(documentOnly.pageCount, 5);
    EXPECT_EQ(books.api().fetchBook(documentOnly.id).pageCount, 5);

    StoredBookSpec bare;
    bare.title = "No source";
    bare.sourcePDF.clear();
    bare.complete = false;
    auto empty = books.store(bare);
    EXPECT_FALSE(empty.document);
    EXPECT_TRUE(books.api().fetchPages(empty.id).empty());
}

// The library search on the development backend folds a query as the in-book
// search does: case, width and blanks ("coastline" found nothing while
// "Coastline" found the book).
TEST_F(StoredBooksTest, TheLibrarySearchFoldsCaseWidthAndBlanksAsTheInBookSearchDoes) {
    StoredBookSpec spec;
    spec.title = "Reading Old Maps";
    spec.sourcePDF = testing::testDataPath("fixtures/born-digital-en.pdf");
    spec.process = false;
    auto book = books.store(spec);
    for (const char* query : {"Coastline", "coastline", "COASTLINE", "\xef\xbd\x83oastline", "Coast line"}) {
        auto found = books.api().searchLibrary(query, 10);
        std::set<std::int64_t> pages;
        for (const auto& hit : found.hits) {
            EXPECT_EQ(hit.bookId, book.id) << query;
            pages.insert(hit.pageNumber);
        }
        // The contents line and the chapter's page.
        EXPECT_EQ(pages, (std::set<std::int64_t>{2, 5})) << query;
    }
    EXPECT_TRUE(books.api().searchLibrary("coastlines were drawn by hand", 10).hits.empty());
}

} // namespace
} // namespace tomelet
