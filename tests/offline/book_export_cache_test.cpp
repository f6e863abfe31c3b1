// The export cache on disk: storing (digest check, one file per format,
// the current manifest), lookups that drop damaged copies, removal by book,
// and digests that must never become paths.
#include "offline/book_export_cache.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

std::string uppercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class BookExportCacheTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static BookExportManifest manifestOf(const std::string& bookId, BookExportFormat format, const std::string& bytes) {
        BookExportManifest m;
        m.bookId = bookId;
        m.format = format;
        m.sha256 = crypto::sha256Hex(bytes);
        m.sourceDocumentSha256 = std::string(64, 'd');
        m.contentType = format == BookExportFormat::markdown ? "text/markdown" : "text/html";
        m.size = static_cast<std::int64_t>(bytes.size());
        m.pipeline = json::decode<JSONValue>(std::string_view(R"({"model":"m","steps":[1,2]})"));
        m.createdAt = "2026-01-02T03:04:05Z";
        m.updatedAt = "2026-01-02T03:04:06Z";
        return m;
    }
    // Stores `bytes` as the book's export and gives the manifest.
    BookExportManifest stored(const std::string& bookId, BookExportFormat format, const std::string& bytes) {
        auto m = manifestOf(bookId, format, bytes);
        cache.store(write("in", bytes), m);
        return m;
    }
    // The names in the book's folder, without the backup mark.
    std::set<std::string> namesIn(const std::string& bookId) const {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache.bookDirectory(bookId), ec))
            if (e.path().filename() != "CACHEDIR.TAG") out.insert(e.path().filename().string());
        return out;
    }

    testing::TemporaryDirectory folder;
    fs::path root = folder / "BookExports";
    BookExportCache cache{root};
};

TEST(FileSHA256HexTest, DigestsOfFiles) {
    testing::TemporaryDirectory folder;
    const std::string big(4 * 1024 * 1024 + 17, 'x');  // crosses a block boundary
    for (const std::string& bytes : {std::string(), std::string("本"), big}) {
        fs::path file = folder / "f";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(fileSHA256Hex(file), crypto::sha256Hex(bytes)) << bytes.size();
    }
    EXPECT_EQ(fileSHA256Hex(folder / "missing"), std::nullopt);
    EXPECT_EQ(fileSHA256Hex(folder.path()), std::nullopt);  // a folder reads as an error
}

TEST_F(BookExportCacheTest, StoringLaysOutTheBookFolderAndTheCurrentManifest) {
    const std::string bytes = "# 第一章\n本文\n";
    auto m = manifestOf("book/1", BookExportFormat::markdown, bytes);
    m.sha256 = uppercased(m.sha256);  // the backend's case is accepted
    const fs::path in = write("in.md", bytes);
    cache.store(in, m);

    const fs::path dir = cache.bookDirectory("book/1");
    EXPECT_EQ(dir, root / crypto::sha256Hex("book/1"));
    const std::string name = crypto::sha256Hex(bytes) + ".md";
    EXPECT_EQ(namesIn("book/1"), (std::set<std::string>{name, name + ".checked", "current-markdown.json"}));
    EXPECT_EQ(cache.fileURL("book/1", m), dir / name);
    EXPECT_EQ(files::readFile(dir / name), bytes);
    EXPECT_EQ(files::readFile(in), bytes);  // copied, not moved
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms(0600));

    // The manifest file is the manifest, every value passed on unchanged.
    const auto text = files::readFile(dir / "current-markdown.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(json::decode<BookExportManifest>(std::string_view(text)), m);

    // A stored export is found again by its manifest.
    auto found = cache.cachedExport("book/1", m);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->data, bytes);
    EXPECT_EQ(found->manifest, m);
}

TEST_F(BookExportCacheTest, AFileThatIsNotTheManifestsIsRefusedAndCreatesNothing) {
    auto m = manifestOf("b", BookExportFormat::html, "<p>one</p>");
    struct Case {
        const char* what;
        fs::path file;
    };
    for (const auto& c : std::vector<Case>{{"other bytes", write("x.html", "<p>two</p>")},
                                           {"missing file", folder / "missing.html"},
                                           {"a folder", folder.path()}}) {
        try {
            cache.store(c.file, m);
            ADD_FAILURE() << c.what << ": expected invalidBookExport";
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidBookExport) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(BookExportCacheTest, ASecondExportReplacesTheFirstOfItsFormatOnly) {
    auto html = stored("b", BookExportFormat::html, "<h1>H</h1>");
    stored("b", BookExportFormat::markdown, "old");
    // The copy of a store under way, or just interrupted, stays; one a kill
    // left long ago goes with the next store.
    std::ofstream(cache.bookDirectory("b") / "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.download") << "partial";
    const fs::path leftLongAgo = cache.bookDirectory("b") / "0B6A1B58-3C2D-4E5F-8A9B-0C1D2E3F4A5B.download";
    std::ofstream(leftLongAgo) << "cut short";
    const timespec hoursAgo[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftLongAgo.c_str(), hoursAgo, 0), 0);
    auto second = stored("b", BookExportFormat::markdown, "new");
    EXPECT_FALSE(fs::exists(leftLongAgo));

    // The older Markdown's note that its bytes were checked goes with it.
    EXPECT_EQ(namesIn("b"), (std::set<std::string>{crypto::sha256Hex("new") + ".md",
                                                   crypto::sha256Hex("new") + ".md.checked",
                                                   crypto::sha256Hex("<h1>H</h1>") + ".html",
                                                   crypto::sha256Hex("<h1>H</h1>") + ".html.checked",
                                                   "current-markdown.json", "current-html.json",
                                                   "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.download"}));
    EXPECT_EQ(json::decode<BookExportManifest>(std::string_view(
                  files::readFile(cache.bookDirectory("b") / "current-markdown.json"))),
              second);
    EXPECT_TRUE(cache.cachedExport("b", html));
    // Storing the same export again changes nothing.
    stored("b", BookExportFormat::markdown, "new");
    EXPECT_EQ(namesIn("b").size(), 7u);
}

// The bytes are checked (digest, UTF-8) when stored and when a version of
// the file is first read; later reads of that same version trust the check,
// and any change to the file, even one that keeps its size and modification
// time, is checked in full again.
TEST_F(BookExportCacheTest, AStoredExportIsCheckedOnceAndAnyChangeToTheFileIsCheckedAgain) {
    const std::string bytes = "# 第一章\n本文\n";
    auto m = stored("b", BookExportFormat::markdown, bytes);
    const fs::path file = cache.fileURL("b", m);
    fs::path note = file;
    note += ".checked";
    ASSERT_TRUE(fs::exists(note));
    EXPECT_EQ(fs::status(note).permissions() & fs::perms::all, fs::perms(0600));
    auto found = cache.cachedExport("b", m);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->textChecked);
    EXPECT_EQ(found->data, bytes);

    // Without its note, a read checks the file in full and notes it again.
    fs::remove(note);
    found = cache.cachedExport("b", m);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->textChecked);
    EXPECT_TRUE(fs::exists(note));

    // Altered in place, the same size, the modification time set back: its
    // change time tells it apart, the digest is checked and the copy dropped.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(0);
        out << "!";
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(fs::file_size(file), bytes.size());
    EXPECT_FALSE(cache.cachedExport("b", m));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(note));
}

// An export whose bytes have their digest but aren't UTF-8 is found, not
// noted as checked, so the reader's own check still refuses it.
TEST_F(BookExportCacheTest, AnExportThatIsNotUTF8IsNeverNotedAsChecked) {
    auto m = stored("b", BookExportFormat::html, "<p>\xFF</p>");
    fs::path note = cache.fileURL("b", m);
    note += ".checked";
    EXPECT_FALSE(fs::exists(note));
    auto found = cache.cachedExport("b", m);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->textChecked);
    EXPECT_FALSE(fs::exists(note));
}

TEST_F(BookExportCacheTest, ADamagedCopyIsRemovedByItsFirstLookup) {
    auto m = stored("b", BookExportFormat::markdown, "text");
    const fs::path file = cache.fileURL("b", m);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "texT";
    EXPECT_FALSE(cache.cachedExport("b", m));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(cache.cachedExport("b", m));  // no file: nothing, no error
    EXPECT_TRUE(fs::exists(cache.bookDirectory("b") / "current-markdown.json"));
}

TEST_F(BookExportCacheTest, ADigestThatIsNoPlainDigestNamesNoFile) {
    // A victim outside the cache that such a digest would point at.
    stored("b", BookExportFormat::markdown, "text");
    const fs::path victim = write("victim.md", "keep me");
    const std::string escape = "../../victim";
    ASSERT_EQ((cache.bookDirectory("b") / (escape + ".md")).lexically_normal(), victim.lexically_normal());

    for (const std::string& digest : {escape, std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'),
                                      std::string(62, 'a') + "/a", std::string()}) {
        auto m = manifestOf("b", BookExportFormat::markdown, "keep me");
        m.sha256 = digest;
        EXPECT_FALSE(BookExportCache::namesExportFile(digest)) << digest;
        EXPECT_FALSE(cache.cachedExport("b", m)) << digest;
        EXPECT_THROW(cache.store(victim, m), TomeletError) << digest;
    }
    EXPECT_EQ(files::readFile(victim), "keep me");
    EXPECT_TRUE(BookExportCache::namesExportFile(uppercased(crypto::sha256Hex("x"))));
}

TEST_F(BookExportCacheTest, RemovingABookKeepsBooksWhoseIdentifierItBegins) {
    BookExportCache::Backend unreachable{
        [](const std::string&, BookExportFormat) -> BookExportManifest { throw URLError(URLErrorCode::notConnectedToInternet); },
        [](const std::string&, BookExportFormat) -> fs::path { throw URLError(URLErrorCode::notConnectedToInternet); }};
    stored("b4", BookExportFormat::markdown, "four");
    stored("b42", BookExportFormat::markdown, "forty-two");
    cache.removeExports("b4");
    EXPECT_FALSE(fs::exists(cache.bookDirectory("b4")));
    // Both memory and disk of b42 are left: its folder goes away only with it.
    fs::remove_all(cache.bookDirectory("b42"));
    EXPECT_EQ(cache.currentExport("b42", BookExportFormat::markdown, unreachable).data, "forty-two");
    EXPECT_THROW(cache.currentExport("b4", BookExportFormat::markdown, unreachable), URLError);
    cache.removeExports("never stored");
}

} // namespace
} // namespace tomelet
