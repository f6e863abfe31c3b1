/*
 * Exercises a disk cache of figure images that calls the supplied download only when it holds no
 * image for the digest asked for. The fixture's download writes a file outside the cache and
 * counts its runs, which lets the tests tell a hit from a miss. An image lands under a book
 * folder, then a figure folder, in a file named by its lowercase digest, and the downloaded file
 * is gone afterwards.
 */
#include "offline/figure_image_cache.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <regex>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

// Made of 64 hex digits but not the hash of the bytes used below, so these tests rely on the cache
// filing an image under the digest it is given.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class FigureImageCacheTest : public ::testing::Test {
protected:
    // A download that writes `bytes` to a new file outside the cache and counts itself.
    FigureImageCache::Download downloadOf(const std::string& bytes) {
        // The bytes are copied into the closure because it may run after the argument is gone. The
        // count rises before the name is built, so the first file is download-1.
        return [this, bytes] {
            ++downloads;
            fs::path file = folder / ("download-" + std::to_string(downloads.load()));
            // The temporary stream closes at the end of this statement, so the bytes are written
            // out before the path is returned.
            std::ofstream(file, std::ios::binary) << bytes;
            return file;
        };
    }
    std::vector<fs::path> filesUnder(const fs::path& dir) const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code, a missing folder gives an empty list instead of an exception.
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_regular_file() && e.path().filename() != "CACHEDIR.TAG") out.push_back(fs::relative(e.path(), dir));
        return out;
    }

    // Declared first because root and cache are built from it, and so destroyed after them.
    testing::TemporaryDirectory folder;
    fs::path root = folder / "FigureImages";
    FigureImageCache cache{root};
    std::atomic<int> downloads{0};
};

TEST_F(FigureImageCacheTest, AnImageIsDownloadedOnceThenServedAndANewDigestDownloadsAgain) {
    auto first = cache.imageData("book", "fig", kDigest, downloadOf("RIFF one"));
    EXPECT_EQ(files::readFile(first), "RIFF one");
    EXPECT_EQ(first.filename(), kDigest + ".webp");
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms(0600));
    // Upper case names the same file; nothing is downloaded.
    std::string upper = kDigest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(cache.imageData("book", "fig", upper, downloadOf("RIFF other")), first);
    EXPECT_EQ(downloads, 1);
    // The downloaded file is gone; only the image is left in the cache.
    EXPECT_FALSE(fs::exists(folder / "download-1"));

    const std::string second(64, 'e');
    auto next = cache.imageData("book", "fig", second, downloadOf("RIFF two"));
    EXPECT_EQ(downloads, 2);
    EXPECT_EQ(next.parent_path(), first.parent_path());
    // The image under the earlier digest stays beside the new one.
    EXPECT_EQ(filesUnder(root).size(), 2u);

    cache.removeImages("book");
    EXPECT_FALSE(fs::exists(first));
    cache.imageData("book", "fig", kDigest, downloadOf("RIFF one"));
    EXPECT_EQ(downloads, 3);
    cache.removeImages("no such book");  // silent
}

TEST_F(FigureImageCacheTest, ADigestThatIsNoPlainDigestIsRefusedBeforeAnythingHappens) {
    // Only exactly 64 hex digits pass. Length alone is not enough, as 63 letters plus "/" and 64
    // times "g" show.
    for (const std::string& digest : std::vector<std::string>{"../x", std::string(63, 'a') + "/", std::string(64, 'g'),
                                                              std::string(65, 'a'), "", "../../../../etc/passwd"}) {
        try {
            cache.imageData("book", "fig", digest, downloadOf("x"));
            ADD_FAILURE() << digest;
        } catch (const TomeletError& e) {
            EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidResponse) << digest;
        }
    }
    EXPECT_EQ(downloads, 0);
    // The fixture has already constructed the cache, so this also shows that construction creates
    // no folder.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(FigureImageCacheTest, IdentifiersBecomeBase64URLComponentsInsideTheRoot) {
    struct Case {
        std::string id;
        // For the bytes FB FF the six-bit groups are 62, 63 and 60, giving "-", "_" and "8".
        std::string component;
    };
    // Base64 of the UTF-8 bytes with "/"→"_", "+"→"-" and no padding.
    for (const Case& c : {Case{"a/b", "YS9i"}, Case{"..", "Li4"}, Case{"\xfb\xff", "-_8"}, Case{"本", "5pys"}}) {
        // One identifier serves as both book and figure, so a single comparison covers both folder
        // levels.
        auto image = cache.imageData(c.id, c.id, kDigest, downloadOf("x"));
        EXPECT_EQ(fs::relative(image, root), fs::path(c.component) / c.component / (kDigest + ".webp")) << c.id;
    }
}

TEST_F(FigureImageCacheTest, AFailedDownloadLeavesNothing) {
    EXPECT_THROW(cache.imageData("book", "fig", kDigest, [] () -> fs::path { throw TomeletError::http(500, "down"); }),
                 TomeletError);
    // Not even an empty book or figure folder remains.
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(FigureImageCacheTest, TwoLookupsRacingForOneMissingImageBothGetIt) {
    // Both lookups find no image before either stores its download.
    std::latch bothDownloading(2);
    auto download = [&](const std::string& name) {
        return [&, name] {
            // Each download waits here for the other, so neither can store first. If the cache ran
            // lookups one at a time, this would wait forever.
            bothDownloading.arrive_and_wait();
            fs::path file = folder / name;
            std::ofstream(file, std::ios::binary) << "RIFF same";
            return file;
        };
    };
    // Two workers are needed, as a single one would block in the first download and never start
    // the second.
    WorkerPool pool(2);
    auto a = pool.submit([&] { return cache.imageData("book", "fig", kDigest, download("a")); });
    auto b = pool.submit([&] { return cache.imageData("book", "fig", kDigest, download("b")); });
    const fs::path first = a.get();
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(files::readFile(first), "RIFF same");
    // Exactly one image and no leftover temporary file, whichever lookup stored last.
    EXPECT_EQ(filesUnder(root), std::vector<fs::path>{fs::relative(first, root)});
    EXPECT_FALSE(fs::exists(folder / "a"));
    EXPECT_FALSE(fs::exists(folder / "b"));
}

} // namespace
} // namespace tomelet
