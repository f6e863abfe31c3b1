/*
 * Checks how a page layout key becomes a folder and a file name, and when a stored record may be
 * given back. Naming is tested on a path that is never created, while storing runs in a temporary
 * directory. The storage test is one long sequence: miss, store, hit, damaged files, a fresh store
 * and removal. Each step builds on the files left by the one before, so its parts can't be
 * reordered freely.
 */
#include "pagelayout/docling_page_layout_cache.h"

#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace tomelet::pagelayout {
namespace {

namespace fs = std::filesystem;

// Equal pages give equal keys and digests, so a test can copy a key, change one field and know
// that this field alone causes a miss.
DoclingPageLayoutCacheKey key(std::int64_t page = 7) {
    return {"abc-DEF", page, std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'),
            "tomelet.page-layout.v1+0123456789ab", "qwen3-vl:latest", "medium", 1800};
}

DoclingPageLayoutRecord record(std::int64_t page = 7) {
    DoclingPageLayoutRecord r;
    r.page = page;
    DoclingPageLayoutBlock block;
    block.id = "b1";
    block.label = "text";
    block.lines = std::vector<std::string>{"L0"};
    r.blocks = {block};
    r.model = "qwen3-vl:latest";
    r.provider = "ollama";
    r.reasoningEffort = "medium";
    return r;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With an error code the iterator doesn't throw on a missing folder; the list is then empty.
    for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DoclingPageLayoutCacheTest, FolderAndFileNames) {
    DoclingPageLayoutCache cache("/cache/PageLayouts");
    EXPECT_EQ(cache.bookDirectory("abc-DEF"), fs::path("/cache/PageLayouts/abc-DEF"));
    // An id with any of these shapes is replaced by its SHA-256. Used directly, ".." would name
    // the parent folder and "" the cache root itself.
    for (const std::string id : {"a_b", "a.b", "a/b", "a b", "日本", "", ".."}) {
        EXPECT_EQ(cache.bookDirectory(id), fs::path("/cache/PageLayouts") / crypto::sha256Hex(id)) << id;
    }
    const std::regex name7("p00007-[0-9a-f]{32}\\.json");
    EXPECT_TRUE(std::regex_match(cache.fileURL(key(7)).filename().string(), name7));
    // Offset 7 skips "p00007-"; the next 32 characters are the first half of the 64-digit digest.
    EXPECT_EQ(cache.fileURL(key(7)).filename().string().substr(7, 32), key(7).digest().substr(0, 32));
    // Five digits are a minimum width, so a six-digit page number isn't cut.
    EXPECT_TRUE(std::regex_match(cache.fileURL(key(123456)).filename().string(), std::regex("p123456-[0-9a-f]{32}\\.json")));
    // The digest covers the nine fields joined by line feeds.
    EXPECT_EQ(key().digest(), crypto::sha256Hex("abc-DEF\n7\n" + std::string(64, 'a') + "\n" + std::string(64, 'b') +
                                                "\n" + std::string(64, 'c') +
                                                "\ntomelet.page-layout.v1+0123456789ab\nqwen3-vl:latest\nmedium\n1800"));
}

TEST(DoclingPageLayoutCacheTest, HitsOnlyOnTheWholeKeyAndNeverDeletes) {
    testing::TemporaryDirectory dir;
    DoclingPageLayoutCache cache(dir.path() / "PageLayouts");
    EXPECT_FALSE(cache.cachedRecord(key()));
    EXPECT_FALSE(fs::exists(dir.path() / "PageLayouts")); // nothing before the first store

    cache.store(record(), key());
    EXPECT_EQ(cache.cachedRecord(key()), record());
    const auto file = cache.fileURL(key());
    const auto text = files::readFile(file);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"key\""), text.find("\"record\""));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

    // Another effort is another file beside the first.
    auto other = key();
    other.reasoningEffort = "high";
    EXPECT_FALSE(cache.cachedRecord(other));
    cache.store(record(), other);
    EXPECT_EQ(filesIn(cache.bookDirectory("abc-DEF")).size(), 2u);

    // A file under the wanted name holding another key misses, stays, and
    // the next store replaces it.
    auto wanted = key();
    wanted.model = "another";
    // The copy still holds the first model's key inside, so only a comparison of the embedded key
    // can reject it.
    fs::copy_file(file, cache.fileURL(wanted));
    EXPECT_FALSE(cache.cachedRecord(wanted));
    EXPECT_TRUE(fs::exists(cache.fileURL(wanted)));
    cache.store(record(), wanted);
    EXPECT_EQ(cache.cachedRecord(wanted), record());

    // Truncated, hand-edited or key-less files miss and stay.
    for (const std::string& broken : {text.substr(0, text.size() / 2), std::string("[]"), std::string("{\"record\":{}}"),
                                     std::string("")}) {
        files::writeFileAtomically(file, broken);
        EXPECT_FALSE(cache.cachedRecord(key())) << broken;
        EXPECT_TRUE(fs::exists(file));
    }
    // The last broken content was the empty string, so this store has to replace an empty file.
    cache.store(record(), key());
    EXPECT_TRUE(cache.cachedRecord(key()));

    cache.removeBook("abc-DEF");
    EXPECT_FALSE(fs::exists(cache.bookDirectory("abc-DEF")));
    EXPECT_FALSE(cache.cachedRecord(key()));
    // Removing a book without a folder, or an empty id, must pass without an exception.
    cache.removeBook("never-cached");
    cache.removeBook("");
}

} // namespace
} // namespace tomelet::pagelayout
