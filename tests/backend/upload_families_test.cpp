// Pages, figures, sources, Docling documents and exports stored through the
// development backend: sessions, signed uploads and byte-identical commits.
#include "endpoint_fixture.h"

#include "model/json_codec.h"
#include "platform/crypto/digest.h"

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::EndpointTest;
using TCase = TomeletError::Case;

// The builders write tiny files whose content names them, so a test can work out the expected
// digest or stored object from a literal string.
class UploadFamiliesTest : public EndpointTest {
protected:
    // Page numbers start at 1, so the image at index 6 belongs to page 7.
    std::vector<PageImageArtifact> pageImages(int count) {
        std::vector<PageImageArtifact> images;
        for (int n = 1; n <= count; ++n)
            images.push_back({n, 60, 80, file("page-" + std::to_string(n) + ".webp", "RIFF page " + std::to_string(n))});
        return images;
    }

    // Fills in what the round trip has to preserve, since the fetched pages are compared with
    // these as a whole.
    static std::vector<ReaderPage> readerPages(const std::string& bookId, int count) {
        std::vector<ReaderPage> pages;
        for (int n = 1; n <= count; ++n) {
            ReaderPage page;
            page.id = n;
            page.bookId = bookId;
            page.pageNumber = n;
            page.width = 60;
            page.height = 80;
            // Pads the number to six digits, so page 33 becomes 000033. The number must have at
            // most six digits: the subtraction is unsigned and would wrap round for a longer one.
            page.imageObject = "books/" + bookId + "/pages/" + std::string(6 - std::to_string(n).size(), '0') +
                               std::to_string(n) + ".webp";
            page.text = "頁" + std::to_string(n);
            OCRLine line;
            line.text = page.text;
            // One half has an exact binary form, so the value compares equal after going through
            // JSON.
            line.confidence = 0.5;
            page.ocr.lines = {line};
            page.ocr.engine = "tesseract";
            pages.push_back(page);
        }
        return pages;
    }

    static PageAnalysis analysis() {
        PageAnalysis a;
        a.ocrEngine = "tesseract";
        a.embeddingModel = "hash-ngram";
        a.embeddingDimension = 4;
        return a;
    }

    // The tag ends up in the document itself, so two tags give two document digests: bundle("one")
    // stores {"name":"one"}. The schema name can be replaced to build a bundle that must be
    // refused.
    LocalDoclingBundle bundle(const std::string& tag, std::string schema = "DoclingDocument") {
        LocalDoclingBundle b;
        b.baseDocumentURL = file("base-" + tag, R"({"schema_name":"DoclingDocument"})");
        b.enrichmentURL = file("enrichment-" + tag, R"({"apple_ocr_pages":[]})");
        b.documentURL = file("document-" + tag, R"({"name":")" + tag + R"("})");
        b.analyticsRootURL = file("root-" + tag, "{}\n");
        b.analyticsPagesURL = file("pages-" + tag, "{}\n");
        b.pipeline = R"({"enrichment":{"version":2}})";
        b.schemaName = std::move(schema);
        b.schemaVersion = "1.7.0";
        return b;
    }

    // Parsed for tests that look at single fields; tests about identical bytes compare the raw
    // bodies instead.
    std::vector<nlohmann::json> commitBodies(const std::string& suffix) {
        std::vector<nlohmann::json> out;
        for (const auto& body : bodies("POST", suffix)) out.push_back(nlohmann::json::parse(body));
        return out;
    }

    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    std::vector<std::string> tomeletPagesFiles(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind("Tomelet-pages-", 0) == 0) names.push_back(entry.path().filename());
        return names;
    }
};

// A session takes at most 32 pages, so 33 pages split into 32 and 1. Each session is a request and
// a commit, and the manifest adds another pair, which makes the six book requests counted below.
TEST_F(UploadFamiliesTest, ThirtyThreePagesGoInTwoSessionsThenTheManifest) {
    auto api = client();
    auto bookId = newBook();
    auto pages = readerPages(bookId, 33);
    backend().clearLog();
    api.uploadPages(bookId, pageImages(33), pages, analysis());

    std::vector<std::string> sequence;
    // Leaves out the signed PUTs to the storage, so that only the calls to the book service are
    // put in order.
    for (const auto& entry : backend().log())
        if (entry["path"].get<std::string>().rfind("/books/", 0) == 0) sequence.push_back(entry["path"]);
    const std::string book = "/books/" + bookId;
    ASSERT_EQ(sequence.size(), 6u);
    EXPECT_EQ(sequence[0], book + "/pages/uploads");
    EXPECT_NE(sequence[1].find("/pages/uploads/"), std::string::npos);
    EXPECT_EQ(sequence[2], book + "/pages/uploads");
    EXPECT_EQ(sequence[4], book + "/pages/manifest/uploads");

    // Every commit repeats the bytes of its upload request exactly.
    auto requests = bodies("POST", "/pages/uploads");
    // The suffix also matches the manifest's commit, hence three commits for two page requests.
    auto commits = bodies("POST", "/commit");
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[0], requests[0]);
    EXPECT_EQ(commits[1], requests[1]);
    EXPECT_EQ(nlohmann::json::parse(requests[0])["pages"].size(), 32u);
    EXPECT_EQ(nlohmann::json::parse(requests[1])["pages"].size(), 1u);
    // Written out in full to pin the exact text: keys in alphabetical order and no spaces. The
    // size 12 is the length of "RIFF page 33".
    EXPECT_EQ(requests[1], R"({"pages":[{"height":80,"md5":")" + crypto::md5Base64("RIFF page 33") +
                               R"(","pageNumber":33,"sha256":")" + crypto::sha256Hex("RIFF page 33") +
                               R"(","size":12,"width":60}]})");
    EXPECT_EQ(commits[2], bodies("POST", "/pages/manifest/uploads")[0]);
    auto manifest = nlohmann::json::parse(commits[2]);
    EXPECT_EQ(manifest["pageCount"], 33);
    EXPECT_EQ(manifest["ocrEngine"], "tesseract");

    // The manifest went through the storage and back, so equality here covers the non-ASCII page
    // text and the OCR lines too.
    EXPECT_EQ(api.fetchPages(bookId), pages);
    EXPECT_EQ(backend().object("books/" + bookId + "/pages/000033.webp"), "RIFF page 33");
}

// With no pages there is no upload session to open, but the manifest is still written as an empty
// list, and reading the pages afterwards gives an empty result instead of an error.
TEST_F(UploadFamiliesTest, NoPagesStillStoreTheEmptyManifest) {
    auto api = client();
    auto bookId = newBook();
    backend().clearLog();
    api.uploadPages(bookId, {}, {}, analysis());
    EXPECT_TRUE(backend().logFor("POST", "/books/" + bookId + "/pages/uploads").empty());
    EXPECT_EQ(backend().object("books/" + bookId + "/pages/manifest.json"), "[]");
    EXPECT_EQ(nlohmann::json::parse(bodies("POST", "/pages/manifest/uploads")[0])["pageCount"], 0);
    EXPECT_TRUE(api.fetchPages(bookId).empty());
}

// A completed book gets a cover address serving its uploaded first page; a
// book completed without that page, or not completed, keeps none, and the
// address of a book without one is not found.
TEST_F(UploadFamiliesTest, ACompletedBookServesItsFirstPageAsItsCover) {
    auto api = client();
    struct Case {
        const char* name;
        int pagesUploaded;
        bool completed;
        bool hasCover;
    } cases[] = {
        {"three pages, completed", 3, true, true},
        {"no pages, completed", 0, true, false},
        {"three pages, still processing", 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new book for each case, so that pages and completion from one case can't give the next
        // one a cover.
        auto bookId = newBook();
        api.uploadPages(bookId, pageImages(c.pagesUploaded), readerPages(bookId, c.pagesUploaded), analysis());
        if (c.completed) api.complete(bookId, c.pagesUploaded);
        const auto book = api.fetchBook(bookId);
        const std::string address = "/books/" + bookId + "/cover";
        if (c.hasCover) {
            // A fatal check, because the next statement dereferences the address.
            ASSERT_EQ(book.coverUrl, address);
            EXPECT_EQ(api.send(*book.coverUrl, "GET", std::nullopt, std::nullopt, APIClient::kRequestTimeout, {}, false,
                               APIClient::kMaximumImageBytes),
                      "RIFF page 1");
        } else {
            EXPECT_EQ(book.coverUrl, std::nullopt);
            // Only the completed book without pages is asked for its cover, which shows that
            // completing a book does not create one by itself.
            if (c.completed) {
                EXPECT_EQ(tomeletError([&] { api.send(address, "GET", std::nullopt, std::nullopt, 30); }).number(), 404);
            }
        }
    }
}

// Targets are looked up by the page number as plain text, so "007" does not stand for page 7. The
// mismatch has to be noticed before anything is stored or a manifest is started.
TEST_F(UploadFamiliesTest, ATargetKeyedWithLeadingZerosIsRefused) {
    auto api = client();
    auto bookId = newBook();
    auto target = backend().uploadTarget("elsewhere", false);
    backend().addFault({{"method", "POST"}, {"path", "/books/" + bookId + "/pages/uploads"}, {"status", 200},
                        {"body", nlohmann::json{{"uploadId", "u"}, {"targets", {{"007", target}}}}.dump()}});
    auto images = pageImages(7);
    // Index 6 is page 7, the number the faulty key would equal if it were read as an integer.
    auto error = tomeletError([&] { api.uploadPages(bookId, {images[6]}, {}, analysis()); });
    EXPECT_EQ(error.errorCase(), TCase::invalidResponse);
    EXPECT_TRUE(backend().logFor("POST", "/books/" + bookId + "/pages/manifest").empty());
    EXPECT_TRUE(backend().logFor("PUT", "/_storage/").empty());
}

TEST_F(UploadFamiliesTest, AFailedManifestUploadLeavesNoTemporaryFile) {
    testing::TemporaryDirectory tmp;
    // Points temporary files at an empty folder of this test, so leftovers of other runs can't be
    // counted.
    testing::ScopedEnvironment tmpdir("TMPDIR", tmp.path().string());
    auto api = client();
    auto bookId = newBook();
    // No page images are passed below, so the first PUT to the storage is the manifest's, and it
    // takes this fault. A single 503 is enough to end the upload, and no commit follows.
    backend().addFault({{"method", "PUT"}, {"pathPrefix", "/_storage/o/"}, {"status", 503}, {"count", 1}});
    auto error = tomeletError([&] { api.uploadPages(bookId, {}, readerPages(bookId, 2), analysis()); });
    EXPECT_EQ(error.errorCase(), TCase::http);
    EXPECT_EQ(error.number(), 503);
    EXPECT_TRUE(tomeletPagesFiles(tmp.path()).empty());
    EXPECT_TRUE(backend().logFor("POST", "/books/" + bookId + "/pages/manifest/uploads/").empty());
}

// The file has to begin with "%PDF-": the first sample has another character in place of the dash,
// the second is empty, and the third stops one byte short.
TEST_F(UploadFamiliesTest, SourceUploadChecksTheHeaderBeforeAnyRequest) {
    auto api = client();
    auto bookId = newBook();
    for (const char* bytes : {"%PDFx-1.4", "", "%PDF"}) {
        backend().clearLog();
        auto error = tomeletError([&] { api.uploadSource(bookId, file("bad.pdf", bytes), "bad.pdf"); });
        EXPECT_EQ(error.errorCase(), TCase::invalidPDF) << bytes;
        EXPECT_TRUE(backend().log().empty()) << bytes;
    }
    // The same client and book accept a proper header afterwards, so the refusals above leave
    // nothing behind that blocks an upload.
    api.uploadSource(bookId, file("good.pdf", "%PDF-1.4 body"), "good.pdf");
    auto requests = bodies("POST", "/source/uploads");
    auto commits = bodies("POST", "/commit");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0], requests[0]);
    EXPECT_EQ(nlohmann::json::parse(requests[0])["filename"], "good.pdf");
    EXPECT_EQ(consume(api.downloadSource(bookId)), "%PDF-1.4 body");
}

TEST_F(UploadFamiliesTest, ACachedSourceIsServedWithoutARequestAndANonPDFDownloadIsRefused) {
    testing::TemporaryDirectory data;
    // The cache is placed in a fresh folder, so the first load must ask the backend and only the
    // second can be served from disk.
    testing::ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    auto api = client();
    auto bookId = newBook();
    api.uploadSource(bookId, file("s.pdf", "%PDF-1.7 stored"), "s.pdf");
    backend().clearLog();
    auto first = api.loadSourcePDF(bookId);
    EXPECT_EQ(read(first), "%PDF-1.7 stored");
    EXPECT_EQ(backend().log().size(), 1u);
    backend().clearLog();
    EXPECT_EQ(api.loadSourcePDF(bookId), first);
    EXPECT_TRUE(backend().log().empty());

    // Needs another book, because the first one is now cached and would be served without reaching
    // the fault.
    auto other = newBook();
    // The status is 200, so only a look at the content can tell that this page is not the source.
    backend().addFault({{"method", "GET"}, {"path", "/books/" + other + "/source"}, {"status", 200},
                        {"body", "<html>maintenance</html>"}});
    EXPECT_EQ(tomeletError([&] { api.loadSourcePDF(other); }).errorCase(), TCase::invalidPDF);
}

TEST_F(UploadFamiliesTest, BundleCommitCarriesTheExpectedDigestAndConflictsBecomeDocumentConflict) {
    auto api = client();
    auto bookId = newBook();
    // First store: neither the caller nor the session has a digest.
    api.uploadDoclingBundle(bookId, bundle("one"));
    auto commits = commitBodies("/commit");
    ASSERT_EQ(commits.size(), 1u);
    // The key must be there with a null value, not be left out, so its presence is checked before
    // its value.
    ASSERT_TRUE(commits[0].contains("expectedDocumentSha256"));
    EXPECT_TRUE(commits[0]["expectedDocumentSha256"].is_null());
    // The embedding fields are left out altogether when the bundle has no chunk embedding; the
    // second upload shows them present.
    EXPECT_FALSE(commits[0].contains("embeddingModel"));
    auto manifest = api.fetchDoclingManifest(bookId, 180);
    EXPECT_EQ(manifest.documentSha256, crypto::sha256Hex(R"({"name":"one"})"));

    // Through the ingestion interface the session's digest is echoed back.
    backend().clearLog();
    auto withEmbedding = bundle("two");
    withEmbedding.chunkEmbedding = ChunkEmbeddingRecord{"hash-ngram", 4};
    // No digest is passed here, yet the commit names that of document "one", which is what the
    // client last learned from the service.
    static_cast<IngestionAPI&>(api).uploadDoclingBundle(bookId, withEmbedding);
    commits = commitBodies("/commit");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0]["expectedDocumentSha256"], manifest.documentSha256);
    EXPECT_EQ(commits[0]["embeddingModel"], "hash-ngram");
    EXPECT_EQ(commits[0]["embeddingDimension"], 4);

    // A rewrite based on the first document loses: the caller's stale digest
    // wins over the session's current one, and the service refuses it.
    backend().clearLog();
    // By now document "two" is stored, so the digest of "one" is out of date. Replacing it with
    // the current one would silently overwrite "two".
    auto error = tomeletError([&] { api.uploadDoclingBundle(bookId, bundle("three"), manifest.documentSha256); });
    EXPECT_EQ(error.errorCase(), TCase::documentConflict);
    commits = commitBodies("/commit");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0]["expectedDocumentSha256"], manifest.documentSha256);
    // The refused rewrite must leave the stored document as it was.
    EXPECT_EQ(consume(api.downloadDoclingArtifact(bookId, DoclingArtifactKind::document)), R"({"name":"two"})");
}

// Only operations guarded by a document digest turn a 409 into a document conflict. The commit of
// a base document has no such guard, so its 409 keeps the plain status and body.
TEST_F(UploadFamiliesTest, A409ElsewhereStaysAnHTTPError) {
    auto api = client();
    auto bookId = newBook();
    LocalDoclingConversion conversion{file("base.json", "{}"),
                                      file("meta.json", R"({"schema_name":"DoclingDocument","schema_version":"1.7.0"})"),
                                      folder.path()};
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/commit"}, {"status", 409}, {"body", "taken"}});
    auto error = tomeletError([&] { api.uploadDoclingBase(bookId, conversion); });
    EXPECT_EQ(error.errorCase(), TCase::http);
    EXPECT_EQ(error.number(), 409);
    EXPECT_EQ(error.text(), "taken");
}

// The schema name is compared with case, and the version must be present and be text: the samples
// have a lower-case name, no version, a numeric version, and a list instead of an object.
TEST_F(UploadFamiliesTest, AWrongSchemaIsRefusedBeforeAnyRequest) {
    auto api = client();
    auto bookId = newBook();
    backend().clearLog();
    for (const char* metadata : {R"({"schema_name":"doclingdocument","schema_version":"1"})",
                                 R"({"schema_name":"DoclingDocument"})", R"({"schema_name":"DoclingDocument","schema_version":2})",
                                 "[]"}) {
        LocalDoclingConversion conversion{file("base.json", "{}"), file("meta.json", metadata), folder.path()};
        EXPECT_EQ(tomeletError([&] { api.uploadDoclingBase(bookId, conversion); }).errorCase(),
                  TCase::invalidDoclingDocument)
            << metadata;
    }
    EXPECT_EQ(tomeletError([&] { api.uploadDoclingBundle(bookId, bundle("x", "Docling")); }).errorCase(),
              TCase::invalidDoclingDocument);
    auto notObject = bundle("y");
    // Valid JSON, but a list: the pipeline has to be an object.
    notObject.pipeline = "[1]";
    EXPECT_EQ(tomeletError([&] { api.uploadDoclingBundle(bookId, notObject); }).errorCase(),
              TCase::invalidDoclingDocument);
    // The log was cleared once before the loop, so this one check covers each refused attempt
    // above.
    EXPECT_TRUE(backend().log().empty());

    LocalDoclingConversion good{file("base.json", R"({"ok":1})"),
                                file("meta.json", R"({"schema_name":"DoclingDocument","schema_version":"1.7.0"})"),
                                folder.path()};
    api.uploadDoclingBase(bookId, good);
    EXPECT_EQ(consume(api.downloadDoclingArtifact(bookId, DoclingArtifactKind::base)), R"({"ok":1})");
}

// Like pages, figures go in sessions of 32. The references of both sessions must come back joined
// in the order of the input, not in the order of the identifiers.
TEST_F(UploadFamiliesTest, ThirtyThreeFiguresGiveTwoSessionsAndReferencesInOrder) {
    auto api = client();
    auto bookId = newBook();
    std::vector<FigureImageArtifact> images;
    for (int n = 1; n <= 33; ++n) {
        // Counts down from "fig/33" to "fig/1", so sorting by identifier anywhere on the way would
        // show up as swapped references.
        std::string id = "fig/" + std::to_string(34 - n);  // not in sorted order
        // Content and width differ for each figure, so a reference attached to the wrong figure
        // fails the checks below.
        images.push_back({id, file("f" + std::to_string(n) + ".webp", "figure " + std::to_string(n)), 10 + n, 20});
    }
    backend().clearLog();
    auto references = api.uploadFigureImages(bookId, images);
    ASSERT_EQ(references.size(), 33u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(references[i].id, images[i].id);
        EXPECT_EQ(references[i].imageSha256, crypto::sha256HexOfFile(images[i].fileURL));
        EXPECT_EQ(references[i].imageObject,
                  APIClient::figureImageObjectKey(bookId, images[i].id, references[i].imageSha256));
        EXPECT_EQ(references[i].imageWidth, images[i].width);
    }
    auto requests = bodies("POST", "/figures/uploads");
    auto commits = bodies("POST", "/commit");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(commits, requests);
    // Index 32 is the only figure of the second session, so this shows that its upload reached the
    // storage as well.
    EXPECT_EQ(backend().object(references[32].imageObject), "figure 33");
    EXPECT_TRUE(api.uploadFigureImages(bookId, {}).empty());
}

// Once the commit has succeeded, an unreadable reply must not lose the upload: the client builds
// the reference itself from the identifier, the file's digest and the given dimensions.
TEST_F(UploadFamiliesTest, ACommitWithoutReferencesGivesLocallyMadeOnes) {
    auto api = client();
    auto bookId = newBook();
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/commit"}, {"status", 200}, {"body", "not json"}});
    auto references = api.uploadFigureImages(bookId, {{"a?b", file("a.webp", "AB"), 3, 4}});
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].imageObject, APIClient::figureImageObjectKey(bookId, "a?b", crypto::sha256Hex("AB")));
    EXPECT_EQ(references[0].imageHeight, 4);
}

TEST_F(UploadFamiliesTest, OneFailedFigureUploadStopsTheCommitAfterTheOthersFinish) {
    auto api = client();
    auto bookId = newBook();
    std::vector<FigureImageArtifact> images;
    for (int n = 1; n <= 4; ++n) images.push_back({"f" + std::to_string(n), file("g" + std::to_string(n), "img" + std::to_string(n)), 5, 5});
    // Used up by whichever of the four PUTs arrives first, so the test does not depend on the
    // order in which they run.
    backend().addFault({{"method", "PUT"}, {"pathPrefix", "/_storage/o/"}, {"status", 403}, {"count", 1}});
    auto error = tomeletError([&] { api.uploadFigureImages(bookId, images); });
    EXPECT_EQ(error.number(), 403);
    // Four requests mean that the other three were neither cancelled nor skipped, and that the
    // refused one was not tried again.
    EXPECT_EQ(backend().logFor("PUT", "/_storage/o/").size(), 4u);
    EXPECT_TRUE(bodies("POST", "/commit").empty());
}

// An edit carries the digest of the document it was based on. The current digest is accepted,
// another one is a conflict, and a delete may also go without any.
TEST_F(UploadFamiliesTest, FigureEditsAreGuardedByTheStoredDocument) {
    auto api = client();
    auto bookId = newBook();
    api.uploadDoclingBundle(bookId, bundle("current"));
    auto current = api.fetchDoclingManifest(bookId, 10).documentSha256;
    BookFigureUpsert figure;
    figure.id = "図/1";
    figure.pageNumber = 2;
    figure.kind = "figure";
    figure.number = "1";
    figure.title = "図";
    figure.caption = "説明";
    figure.source = "human";
    auto record = api.updateFigure(bookId, figure, false, current);
    EXPECT_EQ(record.id, "図/1");
    EXPECT_EQ(api.fetchFigures(bookId).size(), 1u);
    EXPECT_TRUE(api.fetchFigureCatalogStatus(bookId).initialized);
    auto puts = backend().logFor("PUT", "/books/" + bookId + "/figures/");
    ASSERT_EQ(puts.size(), 1u);
    // The first character is the UTF-8 bytes E5 9B B3, and the slash is escaped as %2F so that the
    // identifier stays a single path segment.
    EXPECT_EQ(puts[0]["target"], "/books/" + bookId + "/figures/%E5%9B%B3%2F1?replaceImage=false");

    // Has the length and alphabet of a SHA-256 in hex but differs from the stored document's
    // digest.
    std::string stale(64, 'a');
    EXPECT_EQ(tomeletError([&] { api.updateFigure(bookId, figure, true, stale); }).errorCase(), TCase::documentConflict);
    EXPECT_EQ(tomeletError([&] { api.deleteFigure(bookId, figure.id, stale); }).errorCase(), TCase::documentConflict);
    backend().clearLog();
    // Without a digest there is nothing to send, so the request must have neither a body nor a
    // Content-Type.
    api.deleteFigure(bookId, figure.id, std::nullopt);
    auto deletes = backend().log();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["target"], "/books/" + bookId + "/figures/%E5%9B%B3%2F1");
    EXPECT_EQ(deletes[0]["bodyBytes"], 0);
    EXPECT_FALSE(deletes[0]["headers"].contains("Content-Type"));
    // The figure is already gone, so a current digest passes the document check and the answer is
    // 404, not a conflict.
    EXPECT_EQ(tomeletError([&] { api.deleteFigure(bookId, figure.id, current); }).number(), 404);
    EXPECT_EQ(bodies("DELETE", "/figures/%E5%9B%B3%2F1").back(), R"({"expectedDocumentSha256":")" + current + R"("})");
}

// Covers one export format from the empty list through upload, manifest and download, then the two
// ways it can fail.
TEST_F(UploadFamiliesTest, ExportsRoundTrip) {
    auto api = client();
    auto bookId = newBook();
    EXPECT_TRUE(api.fetchExportManifests(bookId).empty());
    BookExportArtifact artifact{BookExportFormat::html, file("e.html", "<h1>本</h1>"), "abc", R"({"model":"m"})"};
    auto manifest = api.uploadExport(bookId, artifact);
    EXPECT_EQ(manifest.format, BookExportFormat::html);
    EXPECT_EQ(manifest.sha256, crypto::sha256Hex("<h1>本</h1>"));
    EXPECT_EQ(api.fetchExportManifest(bookId, BookExportFormat::html), manifest);
    EXPECT_EQ(consume(api.downloadExport(bookId, BookExportFormat::html)), "<h1>本</h1>");
    EXPECT_EQ(api.fetchExportManifests(bookId).size(), 1u);
    // The commit repeats the upload request byte for byte here too.
    EXPECT_EQ(bodies("POST", "/exports/html/uploads")[0], bodies("POST", "/commit")[0]);

    // As with the bundle, a pipeline that is a list is refused, but under the error case for
    // exports.
    artifact.pipeline = "[]";
    EXPECT_EQ(tomeletError([&] { api.uploadExport(bookId, artifact); }).errorCase(), TCase::invalidBookExport);
    // Asking for one format that was never stored is an error, whereas the list of a book without
    // exports is just empty.
    EXPECT_EQ(tomeletError([&] { api.fetchExportManifest(bookId, BookExportFormat::markdown); }).number(), 404);
}

} // namespace
} // namespace tomelet
