// A book's current DoclingDocument had through the document cache from the
// development backend: by manifest and digest, checked, pruned, and read from
// memory or disk when the backend can't be reached.
#include "embeddings/docling_document_cache.h"

#include "agent/readmodel/agent_library.h"
#include "embeddings/docling_local_search_index.h"

#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

class DoclingDocumentAccessTest : public testing::DevBackendTest {
protected:
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }
    APIClient client() { return clientAt(backend().baseURL()); }
    // Nothing listens on port 1: every request fails as a refused connection.
    static APIClient offlineClient() { return clientAt("http://127.0.0.1:1"); }

    fs::path file(const std::string& name, const std::string& bytes) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Stores `document` as the book's processed document on the backend.
    void publish(const std::string& bookId, const std::string& document) {
        LocalDoclingBundle b;
        b.baseDocumentURL = file("base.json", R"({"schema_name":"DoclingDocument"})");
        b.enrichmentURL = file("enrichment.json", "{}");
        b.documentURL = file("document.json", document);
        b.analyticsRootURL = file("root.json", "{}");
        b.analyticsPagesURL = file("pages.json", "{}");
        b.pipeline = "{}";
        b.schemaName = "DoclingDocument";
        b.schemaVersion = "1.7.0";
        client().uploadDoclingBundle(bookId, b, std::nullopt);
    }

    std::size_t requests(const std::string& bookId, const std::string& suffix) {
        return backend().logFor("GET", "/books/" + bookId + "/documents/docling/" + suffix).size();
    }

    std::vector<std::string> documentFiles(const std::string& bookId) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache.bookDirectory(bookId), ec))
            if (entry.path().extension() == ".json" && entry.path().filename() != "current.json")
                names.push_back(entry.path().filename());
        return names;
    }

    std::vector<std::string> leftoverDownloads() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloads.path())) names.push_back(entry.path().filename());
        return names;
    }

    TemporaryDirectory folder;
    TemporaryDirectory downloads;
    testing::ScopedEnvironment tmp{"TMPDIR", downloads.path().string()};
    DoclingDocumentCache cache{folder / "cache"};
};

TEST_F(DoclingDocumentAccessTest, AKnownDigestCostsOneManifestRequestAndANewOneReplacesTheOlderFile) {
    auto api = client();
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, R"({"v":1})");

    auto first = cache.doclingDocument(bookId, api);
    EXPECT_EQ(first.data, R"({"v":1})");
    EXPECT_EQ(first.manifest.documentSha256, crypto::sha256Hex(R"({"v":1})"));
    EXPECT_EQ(requests(bookId, "file"), 1u);

    // Stored: the manifest is asked again, the file is not; "current.json"
    // is written anew.
    fs::remove(cache.bookDirectory(bookId) / "current.json");
    backend().clearLog();
    EXPECT_EQ(cache.doclingDocument(bookId, api), first);
    EXPECT_EQ(requests(bookId, "manifest"), 1u);
    EXPECT_EQ(requests(bookId, "file"), 0u);
    EXPECT_EQ(cache.currentManifest(bookId), first.manifest);
    EXPECT_EQ(cache.remembered(bookId), first);

    // A new document: downloaded, checked, and the only document file left.
    publish(bookId, R"({"v":2})");
    auto second = cache.doclingDocument(bookId, api);
    EXPECT_EQ(second.data, R"({"v":2})");
    EXPECT_EQ(documentFiles(bookId), std::vector<std::string>{second.manifest.documentSha256 + ".json"});
    EXPECT_EQ(cache.storedDocument(bookId), second);
    EXPECT_TRUE(leftoverDownloads().empty());
}

TEST_F(DoclingDocumentAccessTest, BytesThatDontMatchTheDigestAreRefusedAndTheStoredCopyServed) {
    auto api = client();
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, R"({"v":1})");
    const auto stored = cache.doclingDocument(bookId, api);
    publish(bookId, R"({"v":2})");
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/documents/docling/file"}, {"status", 200},
                        {"body", R"({"v":"tampered"})"}, {"count", 2}});

    const auto manifest = api.fetchDoclingManifest(bookId, 180);
    try {
        cache.fetchDoclingDocument(bookId, manifest, api);
        FAIL() << "no error";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidDoclingDocument);
    }
    EXPECT_TRUE(leftoverDownloads().empty());
    EXPECT_EQ(documentFiles(bookId), std::vector<std::string>{stored.manifest.documentSha256 + ".json"});
    EXPECT_EQ(cache.currentManifest(bookId), stored.manifest);

    // The memory entry, then the disk copy, stand in for the refused one.
    EXPECT_EQ(cache.doclingDocument(bookId, api), stored);
    DoclingDocumentCache fresh{folder / "cache"};
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/documents/docling/file"}, {"status", 200},
                        {"body", R"({"v":"tampered"})"}});
    EXPECT_EQ(fresh.doclingDocument(bookId, api), stored);
    EXPECT_FALSE(fresh.remembered(bookId));
    EXPECT_TRUE(leftoverDownloads().empty());
}

TEST_F(DoclingDocumentAccessTest, OfflineTheMemoryCopyWinsThenTheDiskCopyElseTheManifestError) {
    auto api = client();
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, R"({"v":1})");
    const auto onDisk = cache.doclingDocument(bookId, api);
    auto offline = offlineClient();

    // A newer document in memory than on disk: memory is answered.
    CachedDoclingDocument newer{onDisk.manifest, R"({"v":"memory"})"};
    cache.remember(bookId, newer);
    EXPECT_EQ(cache.doclingDocument(bookId, offline), newer);

    // A cache without a memory entry reads "current.json" and its document,
    // and keeps its memory empty.
    DoclingDocumentCache fresh{folder / "cache"};
    EXPECT_EQ(fresh.doclingDocument(bookId, offline), onDisk);
    EXPECT_FALSE(fresh.remembered(bookId));

    // "current.json" without its document: the manifest request's error.
    fs::remove(fresh.bookDirectory(bookId) / (onDisk.manifest.documentSha256 + ".json"));
    EXPECT_FALSE(fresh.storedDocument(bookId));
    EXPECT_THROW(fresh.doclingDocument(bookId, offline), URLError);

    // Nothing stored at all and a backend that fails: its HTTP error.
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"status", 503}});
    try {
        DoclingDocumentCache empty{folder / "empty"};
        empty.doclingDocument(bookId, api);
        FAIL() << "no error";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::http);
        EXPECT_EQ(e.number(), 503);
    }
}

TEST_F(DoclingDocumentAccessTest, AnUpperCaseDigestMatchesTheDownloadAndNamesTheFileInLowerCase) {
    auto api = client();
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, R"({"v":1})");
    auto manifest = api.fetchDoclingManifest(bookId, 180);
    const std::string lower = manifest.documentSha256;
    for (auto& c : manifest.documentSha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    auto document = cache.fetchDoclingDocument(bookId, manifest, api);
    EXPECT_EQ(document.data, R"({"v":1})");
    EXPECT_EQ(documentFiles(bookId), std::vector<std::string>{lower + ".json"});
    EXPECT_EQ(cache.storedDocument(bookId)->manifest.documentSha256, manifest.documentSha256);
}

// The reader's load: a held copy answers at once when the service can't, is
// replaced by the service's newer document when it can, and a cancel is never
// answered with the held copy.
TEST_F(DoclingDocumentAccessTest, TheReadersLoadChecksAHeldCopyAndFallsBackToIt) {
    auto api = client();
    auto offline = offlineClient();
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, R"({"v":1})");

    // Nothing held: the plain fetch, whose failure is passed on.
    DoclingDocumentCache empty{folder / "empty"};
    EXPECT_THROW(empty.loadDocument(bookId, offline), URLError);
    const auto first = cache.loadDocument(bookId, api);
    EXPECT_EQ(first.data, R"({"v":1})");

    // A stored copy (no memory entry) is remembered and served when the
    // service can't be reached, without a file request.
    DoclingDocumentCache disk{folder / "cache"};
    backend().clearLog();
    EXPECT_EQ(disk.loadDocument(bookId, offline), first);
    EXPECT_EQ(disk.remembered(bookId), first);
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/documents/docling/manifest"}, {"status", 500}});
    EXPECT_EQ(disk.loadDocument(bookId, api), first);
    EXPECT_EQ(requests(bookId, "file"), 0u);

    // The service has a newer document: it replaces the held one.
    publish(bookId, R"({"v":2})");
    auto second = disk.loadDocument(bookId, api);
    EXPECT_EQ(second.data, R"({"v":2})");
    EXPECT_EQ(disk.remembered(bookId), second);

    // Its download fails the digest check: the memory entry stands in.
    publish(bookId, R"({"v":3})");
    backend().addFault({{"method", "GET"}, {"pathSuffix", "/documents/docling/file"}, {"status", 200},
                        {"body", R"({"v":"tampered"})"}});
    EXPECT_EQ(disk.loadDocument(bookId, api), second);
    EXPECT_TRUE(leftoverDownloads().empty());

    // A cancelled load throws, held copy or not.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(disk.loadDocument(bookId, api, stop.get_token()), CancellationError);
    EXPECT_THROW(disk.loadDocument(bookId, offline, stop.get_token()), CancellationError);
}

// When the service names the document held and its file is the version
// found whole, the reader's load hands the held copy out without reading the
// file again or asking for it; a file changed since (even in place with its
// times set back) is read and checked, and a damaged one fetched again.
TEST_F(DoclingDocumentAccessTest, TheReadersLoadTrustsOnlyAFileUnchangedSinceItWasFoundWhole) {
    auto api = client();
    const auto bookId = api.createBook("本", "本.pdf");
    const std::string bytes = R"({"schema_name":"DoclingDocument","v":1})";
    publish(bookId, bytes);
    const auto first = cache.loadDocument(bookId, api);
    ASSERT_EQ(first.data, bytes);
    const auto file = cache.bookDirectory(bookId) / documentFiles(bookId).at(0);
    ASSERT_TRUE(fs::exists(file.string() + ".checked"));

    // A new process: the stored copy, the service's manifest, no download.
    backend().clearLog();
    EXPECT_EQ(DoclingDocumentCache(folder / "cache").loadDocument(bookId, api).data, bytes);
    EXPECT_EQ(requests(bookId, "file"), 0u);

    // Damaged in place, its size and times kept: found out, fetched again.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0);
        out << "[";
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    DoclingDocumentCache restarted(folder / "cache");
    backend().clearLog();
    EXPECT_EQ(restarted.loadDocument(bookId, api).data, bytes);
    EXPECT_EQ(requests(bookId, "file"), 1u);
    EXPECT_EQ(files::readFile(file), bytes);
}

// The stored file is handed out as it is, mapped, and the memory entry shares
// those very bytes: a long book's document is neither copied into memory nor
// copied again for each holder. The bytes stay those of the version that was
// checked when the file is replaced meanwhile.
TEST_F(DoclingDocumentAccessTest, TheLoadHandsOutTheStoredFileItselfSharedWithTheMemoryEntry) {
    auto api = client();
    const auto bookId = api.createBook("本", "本.pdf");
    const std::string bytes = R"({"schema_name":"DoclingDocument","v":1})";
    publish(bookId, bytes);
    const auto first = cache.loadDocument(bookId, api);
    ASSERT_EQ(first.data, bytes);
    const auto file = cache.bookDirectory(bookId) / documentFiles(bookId).at(0);
    ASSERT_TRUE(first.data.file()->identity());
    EXPECT_EQ(first.data.file()->identity(), currentFileIdentity(file));

    const auto again = cache.loadDocument(bookId, api);
    EXPECT_EQ(again.data.file(), first.data.file());
    EXPECT_EQ(cache.remembered(bookId)->data.file(), first.data.file());
    const auto restarted = DoclingDocumentCache(folder / "cache").loadDocument(bookId, api);
    ASSERT_TRUE(restarted.data.file()->identity());
    EXPECT_EQ(restarted.data, bytes);

    // Replaced by a rename, as every store replaces it: the held bytes stay.
    files::writeFileAtomically(file, R"({"schema_name":"DoclingDocument","v":2})");
    EXPECT_EQ(first.data, bytes);
}

// The stored bytes of a digest that aren't a document give the index's own
// error, as the same bytes held in memory do.
TEST_F(DoclingDocumentAccessTest, AStoredDocumentThatIsNoDocumentGivesTheErrorItsBytesGive) {
    auto api = client();
    struct Case {
        const char* what;
        std::string bytes;
        bool typed;  // TomeletError.invalidDoclingDocument, else the parser's error
    };
    const std::vector<Case> cases = {
        {"not JSON", "{\"schema_name\":\"DoclingDocument\",", false},
        {"an array", "[1,2]", true},
        {"another schema", R"({"schema_name":"Other"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bookId = api.createBook("本", "本.pdf");
        publish(bookId, c.bytes);
        const auto document = cache.loadDocument(bookId, api);
        ASSERT_TRUE(document.data.file()->identity());
        ASSERT_EQ(document.data, c.bytes);
        const auto errorOf = [](std::string_view bytes) -> std::string {
            try {
                DoclingLocalSearchIndex index(bytes);
                return "none";
            } catch (const TomeletError& e) {
                return e.errorCase() == TomeletError::Case::invalidDoclingDocument ? "invalid document" : "other";
            } catch (const Error&) {
                return "parser";
            }
        };
        EXPECT_EQ(errorOf(document.data.view()), c.typed ? "invalid document" : "parser");
        EXPECT_EQ(errorOf(document.data.view()), errorOf(std::string(c.bytes)));
    }
}

} // namespace
} // namespace tomelet
