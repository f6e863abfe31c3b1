/*
 * Exercises the on-disk cache of source PDFs on real files in a temporary folder. Each test writes
 * small files, hands them to the cache by storing them or through a download callback, and then
 * looks at the folder itself to see what was kept, replaced or removed. The fixture works out the
 * path of a book's copy on its own, so a change of the cache's folder layout fails here. A usable
 * copy has to come back without the callback being run; a damaged one has to be dropped and
 * fetched through it.
 */
#include "offline/source_pdf_cache.h"

#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/crypto/digest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// The cache's root is only a path at first: nothing creates the folder until a file is accepted.
class SourcePDFCacheTest : public ::testing::Test {
protected:
    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the path is returned. Writing a name again replaces the earlier file.
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file that can't be opened reads as an empty string, so a missing copy shows up as a
    // mismatch and not as an exception.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The folder is named by the hash in hex digits, so no character of the identifier reaches the
    // path.
    fs::path stored(const std::string& bookId) const { return root / crypto::sha256Hex(bookId) / "source.pdf"; }
    // Counts direct children only; a folder inside `dir` is one entry, whatever it holds.
    std::size_t entriesIn(const fs::path& dir) const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
        return n;
    }

    // The order of these three matters: each is initialized from the one before it, and the folder
    // is destroyed last.
    testing::TemporaryDirectory folder;
    fs::path root = folder / "cache";
    SourcePDFCache cache{root};
};

TEST_F(SourcePDFCacheTest, ValidityNeedsTheFullHeader) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The five bytes "%PDF-" are the shortest valid file. "%PDF" is one byte short, and
    // "%PDFx-1.7" has another byte in fifth place.
    for (const auto& c : std::vector<Case>{{"%PDF-1.7\n", true}, {"%PDF-", true}, {"%PDF", false}, {"%PDFx-1.7", false},
                                           {"", false}, {"<html>", false}}) {
        EXPECT_EQ(isValidPDFFile(write("f", c.bytes)), c.valid) << c.bytes;
    }
    // A path without a file is answered with false, not with an exception.
    EXPECT_FALSE(isValidPDFFile(folder / "missing.pdf"));
}

TEST_F(SourcePDFCacheTest, AStoredCopyIsReturnedWithoutDownloading) {
    cache.store(write("a.pdf", "%PDF-1.4 first"), "book/1");
    int downloads = 0;
    // The callback would deliver other bytes, so a needless download shows in the content as well
    // as in the count.
    auto file = cache.sourcePDF("book/1", [&] {
        ++downloads;
        return write("d.pdf", "%PDF-other");
    });
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(file, stored("book/1"));
    EXPECT_EQ(read(file), "%PDF-1.4 first");
    // The identifier's slash doesn't make a second folder level.
    EXPECT_EQ(entriesIn(root), 1u);
    EXPECT_EQ(read(folder / "a.pdf"), "%PDF-1.4 first");  // the source was copied, not moved
}

// A file handed over where it lies keeps its own mode; the copy is the user's alone.
TEST_F(SourcePDFCacheTest, TheCopyIsReadableByTheUserAloneWhateverTheSourcesMode) {
    const auto source = write("shared.pdf", "%PDF-1.4 shared");
    // Set explicitly, as the mode of a new file depends on the umask. A copy that took this mode
    // over would fail the check for 0600.
    fs::permissions(source, fs::perms(0644));
    cache.store(source, "b");
    EXPECT_EQ(fs::status(stored("b")).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(source).permissions(), fs::perms(0644));
}

TEST_F(SourcePDFCacheTest, AnInvalidCopyIsReplacedByADownloadThatIsThenRemoved) {
    // The bad copy is put in place by hand, because the cache refuses to store a file without the
    // full header.
    fs::create_directories(stored("b").parent_path());
    std::ofstream(stored("b"), std::ios::binary) << "%PDF";
    // The lookup itself deletes the bad copy: the file is gone before any download is asked for.
    EXPECT_FALSE(cache.cachedSourcePDF("b"));
    EXPECT_FALSE(fs::exists(stored("b")));

    fs::path downloaded = write("download.tmp", "%PDF-1.5 fresh");
    // Unlike a file given to store(), the one a download returns is the cache's to remove.
    auto file = cache.sourcePDF("b", [&] { return downloaded; });
    EXPECT_EQ(read(file), "%PDF-1.5 fresh");
    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_TRUE(cache.cachedSourcePDF("b"));
    for (const auto& entry : fs::directory_iterator(stored("b").parent_path()))
        EXPECT_NE(entry.path().extension(), ".download");
}

// A copy that lost bytes since it was stored (cut short, overwritten in
// place) is no copy: it is fetched again, never handed out.
TEST_F(SourcePDFCacheTest, ACopyThatChangedSinceItWasStoredIsFetchedAgain) {
    const std::string whole = "%PDF-1.7\n" + std::string(4096, 'x') + "\n%%EOF\n";
    // Both damaged forms still begin with the complete nine-byte header line, so a check of the
    // header alone would accept them.
    const std::vector<std::pair<std::string, std::string>> damages{
        {"cut short", whole.substr(0, 2000)},
        {"cut to its header", whole.substr(0, 9)},
    };
    for (const auto& [name, damaged] : damages) {
        SCOPED_TRACE(name);
        cache.store(write("a.pdf", whole), "book");
        // Shows that the copy was good before the damage, so that the download below can only come
        // from the damage.
        ASSERT_TRUE(cache.cachedSourcePDF("book"));
        {
            // The block closes the stream, so the shortened file is complete before the cache
            // looks at it.
            std::ofstream rewrite(stored("book"), std::ios::binary | std::ios::trunc);
            rewrite << damaged;
        }
        int downloads = 0;
        auto file = cache.sourcePDF("book", [&] {
            ++downloads;
            return write("download.pdf", whole);
        });
        EXPECT_EQ(downloads, 1);
        EXPECT_EQ(read(file), whole);
        // The fresh copy is kept and handed out as it is.
        EXPECT_EQ(cache.sourcePDF("book", [&]() -> fs::path { throw std::runtime_error("asked again"); }), file);
        cache.removeBook("book");
    }
    // Cut short with nothing to fetch it again from: not cached.
    cache.store(write("a.pdf", whole), "book");
    std::filesystem::resize_file(stored("book"), 100);
    EXPECT_FALSE(cache.cachedSourcePDF("book"));
    EXPECT_FALSE(fs::exists(stored("book")));
}

// Bytes changed in place with the size and the time of modification set
// back as they were: the change time still tells, and the copy is fetched
// again rather than handed out altered.
TEST_F(SourcePDFCacheTest, ACopyAlteredInPlaceWithItsSizeAndTimeKeptIsFetchedAgain) {
    const std::string whole = "%PDF-1.7\n" + std::string(4096, 'x') + "\n%%EOF\n";
    cache.store(write("a.pdf", whole), "book");
    ASSERT_TRUE(cache.cachedSourcePDF("book"));
    const auto modified = fs::last_write_time(stored("book"));
    {
        // Opening for both reading and writing keeps the content. Offset 100 lies within the run
        // of x's, so seven letters replace seven others and the size stays the same.
        std::fstream rewrite(stored("book"), std::ios::binary | std::ios::in | std::ios::out);
        rewrite.seekp(100);
        rewrite << "altered";
    }
    fs::last_write_time(stored("book"), modified);
    ASSERT_EQ(fs::file_size(stored("book")), whole.size());
    int downloads = 0;
    auto file = cache.sourcePDF("book", [&] {
        ++downloads;
        return write("download.pdf", whole);
    });
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(read(file), whole);
}

TEST_F(SourcePDFCacheTest, ADownloadThatIsNoPDFFailsAndIsRemoved) {
    fs::path downloaded = write("download.tmp", "<html>not found</html>");
    try {
        cache.sourcePDF("c", [&] { return downloaded; });
        FAIL() << "expected invalidPDF";
    } catch (const TomeletError& e) {
        // Checked by its case, since other failures may use the same exception type.
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidPDF);
    }
    EXPECT_FALSE(fs::exists(downloaded));
    EXPECT_FALSE(fs::exists(stored("c")));
}

TEST_F(SourcePDFCacheTest, ADownloadFailurePassesThroughUnchanged) {
    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void, which doesn't fit a callback that yields a path.
    EXPECT_THROW(cache.sourcePDF("d", [&]() -> fs::path { throw URLError(URLErrorCode::timedOut); }), URLError);
    EXPECT_FALSE(cache.cachedSourcePDF("d"));
}

TEST_F(SourcePDFCacheTest, StoringReplacesAndRefusesNonPDFs) {
    EXPECT_THROW(cache.store(write("x", "GIF89a"), "e"), TomeletError);
    EXPECT_FALSE(fs::exists(root));  // nothing created for a refused file
    cache.store(write("1.pdf", "%PDF-one"), "e");
    cache.store(write("2.pdf", "%PDF-two"), "e");
    EXPECT_EQ(read(stored("e")), "%PDF-two");
    for (const auto& entry : fs::directory_iterator(stored("e").parent_path()))
        EXPECT_NE(entry.path().extension(), ".download");
}

TEST_F(SourcePDFCacheTest, RemovalNeverFails) {
    // Nothing has been stored yet and the root doesn't exist; an exception from either call would
    // fail the test.
    cache.removeBook("nothing");
    cache.removeAll();
    cache.store(write("1.pdf", "%PDF-one"), "f");
    cache.removeBook("f");
    // The book's whole folder goes, not only the PDF in it.
    EXPECT_FALSE(fs::exists(stored("f").parent_path()));
    cache.store(write("1.pdf", "%PDF-one"), "g");
    cache.removeAll();
    EXPECT_FALSE(fs::exists(root));
}

} // namespace
} // namespace tomelet
