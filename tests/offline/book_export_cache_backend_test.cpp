// The current export against the development backend: which requests a
// memory hit, a disk hit and a miss cost, and what is handed out when the
// backend is unreachable or sends bytes that aren't the manifest's.
#include "offline/book_export_cache.h"

#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
constexpr auto kMarkdown = BookExportFormat::markdown;

class BookExportCacheBackendTest : public testing::DevBackendTest {
protected:
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    // Publishes `bytes` as the book's current export of the format.
    BookExportManifest publish(const std::string& bookId, BookExportFormat format, const std::string& bytes) {
        const fs::path file = folder / "export";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return api.uploadExport(bookId, BookExportArtifact{format, file, std::string(64, 'd'), R"({"model":"m"})"});
    }

    // The GET requests of the book's export of that format: manifests and files.
    std::size_t gets(const std::string& bookId, const std::string& what) const {
        return backend().logFor("GET", "/books/" + bookId + "/exports/markdown/" + what).size();
    }

    testing::TemporaryDirectory folder;
    fs::path root = folder / "BookExports";
    APIClient api = clientAt(backend().baseURL());
    // Nothing listens on port 1: every request is refused.
    APIClient offline = clientAt("http://127.0.0.1:1");
};

TEST_F(BookExportCacheBackendTest, AnExportIsDownloadedOnceThenServedFromMemoryThenFromDisk) {
    const auto bookId = api.createBook("本", "本.pdf");
    const auto manifest = publish(bookId, kMarkdown, "# 本\n");
    backend().clearLog();

    BookExportCache cache(root);
    auto first = cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api));
    EXPECT_EQ(first.data, "# 本\n");
    EXPECT_EQ(first.manifest, manifest);
    EXPECT_EQ(gets(bookId, "manifest"), 1u);
    EXPECT_EQ(gets(bookId, "file"), 1u);

    // Memory: the manifest is asked for, no file is read or downloaded (the
    // stored file is gone and still the answer comes).
    fs::remove(cache.fileURL(bookId, manifest));
    EXPECT_EQ(cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api)), first);
    EXPECT_EQ(gets(bookId, "manifest"), 2u);
    EXPECT_EQ(gets(bookId, "file"), 1u);

    // A new process with a stored copy: the disk answers, nothing is downloaded.
    BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api));  // downloads again
    EXPECT_EQ(gets(bookId, "file"), 2u);
    EXPECT_EQ(BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api)), first);
    EXPECT_EQ(gets(bookId, "file"), 2u);
}

TEST_F(BookExportCacheBackendTest, ADamagedCopyIsDownloadedAgain) {
    const auto bookId = api.createBook("本", "本.pdf");
    const auto manifest = publish(bookId, kMarkdown, "original");
    BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api));
    std::ofstream(BookExportCache(root).fileURL(bookId, manifest), std::ios::binary | std::ios::trunc) << "tampered";
    backend().clearLog();

    EXPECT_EQ(BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api)).data,
              "original");
    EXPECT_EQ(gets(bookId, "file"), 1u);
    EXPECT_EQ(files::readFile(BookExportCache(root).fileURL(bookId, manifest)), "original");
}

TEST_F(BookExportCacheBackendTest, WithoutTheBackendTheLastExportSeenIsHandedOut) {
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, kMarkdown, "first");
    BookExportCache cache(root);
    cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api));

    // Memory wins even though the backend now has a newer export.
    publish(bookId, kMarkdown, "second");
    EXPECT_EQ(cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(offline)).data, "first");

    // A new process: the current manifest on disk names the stored export.
    EXPECT_EQ(BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(offline)).data,
              "first");
    // Without a current manifest, the backend's failure.
    fs::remove(cache.bookDirectory(bookId) / "current-markdown.json");
    EXPECT_THROW(BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(offline)),
                 URLError);
    // A book the backend has no export of, and nothing local: its answer.
    try {
        BookExportCache(root).currentExport(bookId, BookExportFormat::html, BookExportCache::Backend::of(api));
        FAIL() << "expected the backend's 404";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 404);
    }
}

TEST_F(BookExportCacheBackendTest, ADownloadThatIsNotTheManifestsBytesIsNotStored) {
    const auto bookId = api.createBook("本", "本.pdf");
    publish(bookId, kMarkdown, "good");
    const std::string filePath = "/books/" + bookId + "/exports/markdown/file";

    // Nothing known yet: the store's refusal is the answer, and the
    // downloaded file is gone (the fixture checks the temporary folder).
    backend().addFault({{"method", "GET"}, {"path", filePath}, {"status", 200}, {"body", "evil"}});
    try {
        BookExportCache(root).currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api));
        FAIL() << "expected invalidBookExport";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidBookExport);
    }
    EXPECT_FALSE(fs::exists(BookExportCache(root).bookDirectory(bookId)));

    // Something known: the known export.
    backend().clearFaults();
    BookExportCache cache(root);
    cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api));
    publish(bookId, kMarkdown, "newer");
    backend().addFault({{"method", "GET"}, {"path", filePath}, {"status", 200}, {"body", "evil"}});
    EXPECT_EQ(cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api)).data, "good");
    backend().clearFaults();
    EXPECT_EQ(cache.currentExport(bookId, kMarkdown, BookExportCache::Backend::of(api)).data, "newer");
}

} // namespace
} // namespace tomelet
