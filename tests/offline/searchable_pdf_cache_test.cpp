#include "offline/searchable_pdf_cache.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

class SearchablePDFCacheTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    fs::path root = folder / "SearchablePDF";
    SearchablePDFCache cache{root};
};

TEST_F(SearchablePDFCacheTest, AVersionIsStoredUnderItsNameAndANewOneReplacesItButNotOtherFiles) {
    const fs::path v1 = cache.fileURL("本/1", "v1");
    EXPECT_EQ(v1, root / crypto::sha256Hex("本/1") / (crypto::sha256Hex("searchable-pdf-v2|v1") + ".pdf"));
    EXPECT_FALSE(cache.cachedPDF("本/1", "v1"));
    EXPECT_FALSE(fs::exists(root));  // a miss creates nothing

    cache.store("%PDF-one", "本/1", "v1");
    EXPECT_EQ(cache.cachedPDF("本/1", "v1"), "%PDF-one");
    EXPECT_EQ(fs::status(v1).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(v1.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
    // Not marked as a cache that backups skip: the platform's cache folder already is one.
    EXPECT_FALSE(fs::exists(v1.parent_path() / "CACHEDIR.TAG"));

    std::ofstream(v1.parent_path() / "notes.PDF") << "kept: another extension";
    std::ofstream(v1.parent_path() / "draft.pdf.part") << "kept";
    cache.store("%PDF-two", "本/1", "v2");
    EXPECT_FALSE(fs::exists(v1));
    EXPECT_EQ(cache.cachedPDF("本/1", "v2"), "%PDF-two");
    EXPECT_TRUE(fs::exists(v1.parent_path() / "notes.PDF"));
    EXPECT_TRUE(fs::exists(v1.parent_path() / "draft.pdf.part"));

    cache.store("", "本/1", "v3");  // empty bytes: nothing changes
    EXPECT_EQ(cache.cachedPDF("本/1", "v2"), "%PDF-two");
    EXPECT_FALSE(fs::exists(cache.fileURL("本/1", "v3")));
}

// PDFs stored by a writer of an older text layer (numbers written with the
// desktop's decimal comma, unreadable to viewers) sit under the same names:
// they are dropped at the first use, built again once, and then kept.
TEST_F(SearchablePDFCacheTest, PDFsOfAnOlderTextLayerAreBuiltAgainOnce) {
    files::createDirectories(cache.fileURL("本", "v").parent_path());
    files::writeFileAtomically(cache.fileURL("本", "v"), "%PDF-old layer");
    files::writeFileAtomically(cache.fileURL("他", "w"), "%PDF-old layer too");
    {
        SearchablePDFCache first{root};
        EXPECT_FALSE(first.cachedPDF("本", "v"));
        EXPECT_FALSE(fs::exists(cache.fileURL("他", "w")));
        first.store("%PDF-new", "本", "v");
        EXPECT_EQ(first.cachedPDF("本", "v"), "%PDF-new");
    }
    SearchablePDFCache next{root};
    EXPECT_EQ(next.cachedPDF("本", "v"), "%PDF-new");
    // A cache marked by the writer that set a column's characters one by one.
    files::writeFileAtomically(root / "text-layer", "locale-independent-numbers\n");
    SearchablePDFCache upright{root};
    EXPECT_FALSE(upright.cachedPDF("本", "v"));
    // A cache started empty is marked by its first store.
    testing::TemporaryDirectory other;
    SearchablePDFCache fresh{other / "SearchablePDF"};
    fresh.store("%PDF-fresh", "本", "v");
    EXPECT_EQ(SearchablePDFCache(other / "SearchablePDF").cachedPDF("本", "v"), "%PDF-fresh");
}

TEST_F(SearchablePDFCacheTest, RemovalsNeverFail) {
    cache.store("%PDF-a", "a", "v");
    cache.store("%PDF-b", "b", "v");
    cache.removePDF("a", "v");
    cache.removePDF("a", "v");
    EXPECT_FALSE(cache.cachedPDF("a", "v"));
    cache.removeBook("b");
    cache.removeBook("b");
    EXPECT_FALSE(fs::exists(cache.fileURL("b", "v").parent_path()));
    cache.store("%PDF-c", "c", "v");
    cache.removeAll();
    EXPECT_FALSE(fs::exists(root));
    cache.removeAll();
}

TEST_F(SearchablePDFCacheTest, ABookFolderThatCantBeMadeIsReported) {
    cache.store("%PDF-y", "y", "v");  // the root, current
    std::ofstream(root / crypto::sha256Hex("x")) << "a file where the folder goes";
    EXPECT_THROW(cache.store("%PDF-x", "x", "v"), Error);
}

} // namespace
} // namespace tomelet
