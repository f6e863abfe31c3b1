/*
 * Runs the reader content cache against a temporary directory and checks both what its loads
 * return and what stays on disk. Per-book content goes into a folder named by the digest of the
 * book id, each file holding a key beside its payload, while library lists sit directly in the
 * root under a digest of their own key. The tests save through the cache or plant raw bytes at the
 * same paths, then load, remove or clear and look at the files again. A key that doesn't match
 * yields nothing but leaves the file, whereas per-book content that can't be decoded is deleted on
 * loading.
 */
#include "offline/reader_content_cache.h"

#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// The number serves as id, page number and part of the image path, so pages made with different
// numbers compare unequal even when their text is the same.
ReaderPage page(std::int64_t number, const std::string& text) {
    ReaderPage p;
    p.id = number;
    p.bookId = "b";
    p.pageNumber = number;
    p.width = 600;
    p.height = 800;
    p.imageObject = "books/b/pages/" + std::to_string(number) + ".webp";
    p.text = text;
    return p;
}

Book book(const std::string& id) {
    Book b;
    b.id = id;
    b.title = "本 " + id;
    b.language = "ja";
    b.status = "ready";
    b.createdAt = "2026-01-01T00:00:00Z";
    b.updatedAt = "2026-01-02T00:00:00Z";
    return b;
}

class ReaderContentCacheTest : public ::testing::Test {
protected:
    // Repeats the cache's own naming so that tests can reach its files directly. If the naming
    // changes there, planted files would no longer be found by the loads.
    fs::path bookFolder(const std::string& id) const { return root / crypto::sha256Hex(id); }
    // Plants bytes without going through the cache. The stream is a temporary, so it is flushed
    // and closed at the end of the statement, before a following load opens the file.
    void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    testing::TemporaryDirectory folder;
    // Members are initialised in the order declared: the root is built from the folder and the
    // cache from the root, so these lines can't be reordered.
    fs::path root = folder / "ReaderContent";
    ReaderContentCache cache{root};
};

TEST_F(ReaderContentCacheTest, AStoredEnvelopeIsHandedOutForItsKeyOrNoKeyAndKeptForAnother) {
    const std::vector<ReaderPage> pages{page(1, "一"), page(2, "二/三")};
    cache.savePages(pages, "b", "2026-01-02T00:00:00Z");
    cache.saveFigureStatus(true, "b", "k1");

    struct Case {
        std::optional<std::string> key;
        bool found;
    };
    // No key means that whichever key is stored will do, while a given key has to equal the stored
    // one.
    for (const Case& c : {Case{"2026-01-02T00:00:00Z", true}, Case{std::nullopt, true}, Case{"other", false}}) {
        auto loaded = cache.loadPages("b", c.key);
        EXPECT_EQ(loaded.has_value(), c.found) << c.key.value_or("(none)");
        if (loaded) {
            EXPECT_EQ(*loaded, pages);
        }
    }
    // A stale key leaves the file where it is, and it still counts as stored.
    EXPECT_TRUE(cache.hasPages("b"));
    // Comparing the optional with true asks for both a stored value and the value true; a test for
    // presence alone would also pass for a stored false.
    EXPECT_EQ(cache.loadFigureStatus("b", std::nullopt), true);
    EXPECT_EQ(cache.loadFigureStatus("b", "k2"), std::nullopt);
    EXPECT_FALSE(cache.loadFigures("b", std::nullopt));

    // Compact JSON, "/" escaped, the key beside the payload; readable by the user only.
    const std::string text = files::readFile(bookFolder("b") / "pages.json");
    EXPECT_NE(text.find(R"("cacheKey":"2026-01-02T00:00:00Z")"), std::string::npos);
    // In the raw string the backslash is literal, so this looks for the two characters \/ in the
    // file and not for a plain slash.
    EXPECT_NE(text.find(R"(二\/三)"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(fs::status(bookFolder("b") / "pages.json").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(ReaderContentCacheTest, AnUndecodablePerBookFileIsRemovedButABrokenListStays) {
    const std::vector<std::pair<std::string, std::string>> broken{
        {"pages.json", "{not json"},
        {"pages.json", R"({"cacheKey":"k","payload":{"pages":[]}})"},   // payload of the wrong shape
        {"pages.json", R"({"cacheKey":7,"payload":[]})"},                // key not a string
        {"pages.json", R"([])"},
        {"figures.json", R"({"cacheKey":"k"})"},                          // no payload
        {"figure-status.json", R"({"cacheKey":"k","payload":{"initialized":"yes"}})"},
    };
    // Each round plants its file anew, because the load before it should have deleted the last
    // one. The loads pass the key "k" or none, so where the file holds a readable "k" the failure
    // comes from the payload and not from a mismatched key.
    for (const auto& [name, content] : broken) {
        write(bookFolder("b") / name, content);
        bool found = false;
        if (name == "pages.json") found = cache.loadPages("b", "k").has_value();
        if (name == "figures.json") found = cache.loadFigures("b", std::nullopt).has_value();
        if (name == "figure-status.json") found = cache.loadFigureStatus("b", "k").has_value();
        EXPECT_FALSE(found) << content;
        EXPECT_FALSE(fs::exists(bookFolder("b") / name)) << content;
    }

    // The list is a bare array without an envelope, and its key appears as a digest in the file
    // name. The numeric id makes it undecodable, as a book's id is a string.
    const fs::path list = root / ("book-list-" + crypto::sha256Hex("u|1") + ".json");
    write(list, R"([{"id":1}])");
    EXPECT_FALSE(cache.loadBookList("u|1"));
    EXPECT_TRUE(fs::exists(list));
    // The broken file doesn't block its key: the next save replaces it and the list loads again.
    cache.saveBookList({book("a")}, "u|1");
    EXPECT_EQ(cache.loadBookList("u|1"), std::vector<Book>{book("a")});
}

TEST_F(ReaderContentCacheTest, ListsAreKeptPerKeyAndClearedTogetherWithoutTouchingBooks) {
    cache.saveBookList({book("a")}, "http://one|alice");
    cache.saveBookList({book("b")}, "http://one|bob");
    // Collections are stored for alice alone, so bob's lookup below also shows that having a book
    // list under a key doesn't imply having collections.
    cache.saveCollections({LibraryCollection{"c", "棚", {"a"}, "t", "t"}}, "http://one|alice");
    cache.savePages({page(1, "一")}, "a", "k");
    EXPECT_EQ(cache.loadBookList("http://one|alice"), std::vector<Book>{book("a")});
    EXPECT_EQ(cache.loadBookList("http://one|bob"), std::vector<Book>{book("b")});
    EXPECT_FALSE(cache.loadBookList("http://two|alice"));
    EXPECT_FALSE(cache.loadCollections("http://one|bob"));
    EXPECT_EQ(cache.loadCollections("http://one|alice")->at(0).title, "棚");

    // A file the cache didn't write lies beside the lists, which shows that clearing picks out its
    // own lists and doesn't empty the root.
    write(root / "notes.txt", "kept");
    cache.clearLibraryLists();
    EXPECT_FALSE(cache.loadBookList("http://one|alice"));
    EXPECT_FALSE(cache.loadBookList("http://one|bob"));
    EXPECT_FALSE(cache.loadCollections("http://one|alice"));
    EXPECT_TRUE(cache.hasPages("a"));
    EXPECT_TRUE(fs::exists(root / "notes.txt"));

    // Nothing to clear, or no root at all: silent.
    ReaderContentCache(folder / "missing").clearLibraryLists();
}

TEST_F(ReaderContentCacheTest, RemovalsAndIdentifiersThatWouldBePaths) {
    cache.savePages({page(1, "一")}, "b", "k");
    cache.removeFigures("b");  // none stored: nothing happens
    EXPECT_TRUE(cache.hasPages("b"));
    cache.saveFigures({}, "b", "k");
    cache.saveFigureStatus(false, "b", "k");
    cache.removeFigures("b");
    EXPECT_FALSE(cache.loadFigures("b", std::nullopt));
    // This tests for presence, not for the flag: a status of false that was still stored would
    // give an optional holding a value and fail here.
    EXPECT_FALSE(cache.loadFigureStatus("b", std::nullopt));
    EXPECT_TRUE(cache.hasPages("b"));
    cache.removeBook("b");
    EXPECT_FALSE(cache.hasPages("b"));
    cache.removeBook("never stored");

    // Each id is used both as the book id and as the page text, so reading the text back shows
    // that the ids don't share a folder.
    for (const std::string id : {"a/b", "../../x", "本"}) {
        cache.savePages({page(1, id)}, id, "k");
        EXPECT_EQ(cache.loadPages(id, "k")->at(0).text, id);
    }
    // Every entry but the tag file has to be a digest: SHA-256 has 32 bytes, two hex digits each,
    // hence 64. An id used as a path would leave a name such as "a", which the full match rejects.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename() != "CACHEDIR.TAG") {
            EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex("[0-9a-f]{64}"))) << entry.path();
        }
    EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST_F(ReaderContentCacheTest, TheSecondOfTwoSavesIsWhatStays) {
    cache.savePages({page(1, "一")}, "b", "k1");
    cache.savePages({page(1, "二")}, "b", "k2");
    // The key is replaced together with the pages, so the first key no longer matches. That miss
    // leaves the file in place, which the load with the second key relies on.
    EXPECT_FALSE(cache.loadPages("b", "k1"));
    EXPECT_EQ(cache.loadPages("b", "k2")->at(0).text, "二");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(bookFolder("b"))) ++entries;
    EXPECT_EQ(entries, 2u);  // pages.json and the backup-exclusion mark, no temporary file
}

} // namespace
} // namespace tomelet
