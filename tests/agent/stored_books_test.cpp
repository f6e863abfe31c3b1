// The stored books the command-line tests read: a real book on the
// development backend comes back whole through the client, and the command
// line finds it once the document cache holds it.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "stored_books.h"

#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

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

    StoredBookSpec bare;
    bare.title = "No source";
    bare.sourcePDF.clear();
    bare.complete = false;
    auto empty = books.store(bare);
    EXPECT_FALSE(empty.document);
    EXPECT_TRUE(books.api().fetchPages(empty.id).empty());
}

} // namespace
} // namespace tomelet
