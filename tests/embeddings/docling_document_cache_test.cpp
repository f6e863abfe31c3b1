#include "embeddings/docling_document_cache.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

struct CacheFixture {
    TemporaryDirectory folder;
    DoclingDocumentCache cache{folder / "root"};
    const std::string bookId = "Book-1";

    // A downloaded document and the manifest that describes it.
    std::pair<fs::path, BookDocumentManifest> download(const std::string& content) {
        const fs::path file = folder / ("download-" + crypto::sha256Hex(content));
        files::writeFileAtomically(file, content);
        BookDocumentManifest manifest{bookId, "docling", "DoclingDocument", "1.0.0", "backend",
                                      crypto::sha256Hex(content), "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"};
        return {file, manifest};
    }
};

TEST(DoclingDocumentCache, AnUpperCaseDigestIsStoredAndFoundUnderItsLowerCaseName) {
    CacheFixture f;
    auto [file, manifest] = f.download(R"({"schema_name":"DoclingDocument"})");
    const std::string lower = manifest.documentSha256;
    manifest.documentSha256 = upper(lower);
    f.cache.store(file, manifest);

    const fs::path book = f.cache.bookDirectory(f.bookId);
    EXPECT_EQ(book.filename(), crypto::sha256Hex(f.bookId));
    EXPECT_TRUE(fs::is_regular_file(book / (lower + ".json")));
    EXPECT_EQ(f.cache.documentData(f.bookId, manifest), files::readFile(file));
    // The manifest is kept as received, every field of it.
    EXPECT_EQ(f.cache.currentManifest(f.bookId), manifest);
    EXPECT_EQ(json::parse(files::readFile(book / "current.json"))["documentSha256"], upper(lower));
    EXPECT_TRUE(fs::exists(file));  // the caller's download stays where it was
}

TEST(DoclingDocumentCache, ADigestMismatchThrowsAndChangesNothing) {
    CacheFixture f;
    auto [first, manifest] = f.download("first");
    f.cache.store(first, manifest);
    const auto before = namesIn(f.cache.rootURL());

    auto [second, secondManifest] = f.download("second");
    secondManifest.documentSha256 = crypto::sha256Hex("something else");
    try {
        f.cache.store(second, secondManifest);
        FAIL() << "no error";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidDoclingDocument);
    }
    EXPECT_EQ(namesIn(f.cache.rootURL()), before);
    EXPECT_EQ(f.cache.currentManifest(f.bookId), manifest);
    // A file that can't be read has no digest at all.
    EXPECT_THROW(f.cache.store(f.folder / "missing", manifest), TomeletError);
}

TEST(DoclingDocumentCache, StoringTheSameDocumentAgainReplacesItAndRewritesTheManifest) {
    CacheFixture f;
    auto [file, manifest] = f.download("same");
    f.cache.store(file, manifest);
    manifest.updatedAt = "2026-03-03T00:00:00Z";
    f.cache.store(file, manifest);
    EXPECT_EQ(f.cache.currentManifest(f.bookId), manifest);
    EXPECT_EQ(f.cache.documentData(f.bookId, manifest), "same");
}

TEST(DoclingDocumentCache, PruneKeepsTheManifestTheCurrentDocumentAndPartialDownloads) {
    CacheFixture f;
    auto [old, oldManifest] = f.download("old");
    f.cache.store(old, oldManifest);
    auto [current, manifest] = f.download("current");
    f.cache.store(current, manifest);
    const fs::path book = f.cache.bookDirectory(f.bookId);
    files::writeFileAtomically(book / "0B6A1B58-0000-4000-8000-000000000000.download", "partial");
    // Each read whole and noted beside it.
    fs::remove(book / "listing.index");
    ASSERT_EQ(f.cache.documentData(f.bookId, oldManifest), "old");
    ASSERT_EQ(f.cache.documentData(f.bookId, manifest), "current");
    f.cache.store(current, manifest);

    f.cache.pruneDocuments(f.bookId, manifest);
    std::set<std::string> left;
    for (const auto& name : namesIn(book)) {
        if (name != "CACHEDIR.TAG") left.insert(name);
    }
    // The agent listing's index of the current document stays too.
    EXPECT_EQ(left, (std::set<std::string>{"current.json", manifest.documentSha256 + ".json", "listing.index",
                                           "0B6A1B58-0000-4000-8000-000000000000.download"}));
    // The current document's note went with the store that replaced it and
    // the old one's with the old document; the current one's, noted again,
    // is kept.
    fs::remove(book / "listing.index");
    ASSERT_EQ(f.cache.documentData(f.bookId, manifest), "current");
    f.cache.pruneDocuments(f.bookId, manifest);
    EXPECT_TRUE(fs::exists(book / (manifest.documentSha256 + ".json.checked")));
}

TEST(DoclingDocumentCache, AMissingOrUnreadableDocumentGivesNothingAndIsRemoved) {
    CacheFixture f;
    auto [file, manifest] = f.download("doc");
    EXPECT_EQ(f.cache.documentData(f.bookId, manifest), std::nullopt);
    // A folder where the document should be is removed.
    const fs::path path = f.cache.bookDirectory(f.bookId) / (manifest.documentSha256 + ".json");
    fs::create_directories(path / "inner");
    EXPECT_EQ(f.cache.documentData(f.bookId, manifest), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
}

// Writes `bytes` over the start of `file` in place and sets its access and
// modification times back: only the change time tells the versions apart.
void alterInPlaceKeepingTimes(const fs::path& file, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0);
        out << bytes;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A document read whole is noted beside it with the version of the file
// that was, so the next open of that version reads it without hashing it;
// any other version (even the same size with its modification time set
// back) is hashed again, and one whose bytes aren't the digest's is refused
// and removed with its note.
TEST(DoclingDocumentCache, ADocumentIsHashedOnceAndAnyChangeToTheFileIsCheckedAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool found;
    };
    const std::string bytes = R"({"schema_name":"DoclingDocument","name":"本"})";
    const std::vector<Case> cases{
        {"unchanged", [](const fs::path&) {}, true},
        {"the same bytes written in place, times set back",
         [&](const fs::path& file) { alterInPlaceKeepingTimes(file, bytes.substr(0, 1)); }, true},
        {"a byte changed in place, times set back", [](const fs::path& file) { alterInPlaceKeepingTimes(file, "["); },
         false},
        {"cut short", [&](const fs::path& file) { fs::resize_file(file, bytes.size() / 2); }, false},
        {"replaced by other bytes of the same size",
         [&](const fs::path& file) { files::writeFileAtomically(file, std::string(bytes.size(), ' ')); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CacheFixture f;
        auto [download, manifest] = f.download(bytes);
        f.cache.store(download, manifest);
        const fs::path file = f.cache.bookDirectory(f.bookId) / (manifest.documentSha256 + ".json");
        fs::path note = file;
        note += ".checked";
        // Without the listing's index only the note can spare the hash.
        fs::remove(f.cache.bookDirectory(f.bookId) / "listing.index");
        ASSERT_EQ(f.cache.documentData(f.bookId, manifest), bytes);
        ASSERT_TRUE(fs::exists(note));
        EXPECT_EQ(fs::status(note).permissions() & fs::perms::all, fs::perms(0600));

        c.change(file);
        EXPECT_EQ(f.cache.documentData(f.bookId, manifest), c.found ? std::optional(bytes) : std::nullopt);
        EXPECT_EQ(fs::exists(file), c.found);
        EXPECT_EQ(fs::exists(note), c.found);
        // Found again without a change, it is read as noted.
        if (c.found) {
            EXPECT_EQ(f.cache.documentData(f.bookId, manifest), bytes);
        }
    }
}

TEST(DoclingDocumentCache, ADigestThatIsNoPlainHexDigestReadsAndDeletesNothing) {
    CacheFixture f;
    auto [file, manifest] = f.download("doc");
    f.cache.store(file, manifest);
    // Files the crafted digests would reach if they became paths.
    const fs::path book = f.cache.bookDirectory(f.bookId);
    files::writeFileAtomically(f.folder / "x.json", "outside");
    files::writeFileAtomically(f.cache.rootURL() / "x.json", "outside");
    const auto before = namesIn(f.folder.path());
    for (const std::string& digest : std::vector<std::string>{"../../x", "../x", "/etc/passwd",
                                                               std::string(63, 'a') + "/", std::string(64, 'g'), ""}) {
        BookDocumentManifest crafted = manifest;
        crafted.documentSha256 = digest;
        EXPECT_EQ(f.cache.documentData(f.bookId, crafted), std::nullopt) << digest;
        EXPECT_THROW(f.cache.store(file, crafted), TomeletError) << digest;
        f.cache.pruneDocuments(f.bookId, crafted);
    }
    EXPECT_EQ(namesIn(f.folder.path()), before);
    EXPECT_EQ(f.cache.documentData(f.bookId, manifest), "doc");
}

TEST(DoclingDocumentCache, RemovingForgetsAndTheNextStoreRecreatesTheFolders) {
    CacheFixture f;
    auto [file, manifest] = f.download("doc");
    f.cache.removeBook("never stored");
    f.cache.store(file, manifest);
    f.cache.remember(f.bookId, {manifest, "doc"});
    f.cache.removeBook(f.bookId);
    EXPECT_EQ(f.cache.remembered(f.bookId), std::nullopt);
    EXPECT_FALSE(fs::exists(f.cache.bookDirectory(f.bookId)));

    f.cache.store(file, manifest);
    f.cache.remember(f.bookId, {manifest, "doc"});
    f.cache.removeAll();
    EXPECT_EQ(f.cache.remembered(f.bookId), std::nullopt);
    EXPECT_FALSE(fs::exists(f.cache.rootURL()));
    f.cache.store(file, manifest);
    EXPECT_EQ(f.cache.documentData(f.bookId, manifest), "doc");
    f.cache.removeItem(file);
    EXPECT_FALSE(fs::exists(file));
}

TEST(DoclingDocumentCache, TheDefaultRootIsTheOfflineBooksFolder) {
    TemporaryDirectory data;
    testing::ScopedEnvironment xdg("XDG_DATA_HOME", data.path().string());
    DoclingDocumentCache cache;
    EXPECT_EQ(cache.rootURL(), data / "Tomelet" / "OfflineBooks" / "DoclingDocument");
    EXPECT_FALSE(fs::exists(cache.rootURL()));
}

} // namespace
} // namespace tomelet
