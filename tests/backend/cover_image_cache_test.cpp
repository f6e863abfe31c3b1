#include "backend/api_client.h"
#include "backend/authenticated_image_loader.h"
#include "offline/cover_image_cache.h"
#include "loopback_server.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/worker_pool.h"
#include "platform/crypto/digest.h"
#include "platform/image/image_decoding.h"
#include "test_support.h"

#include "run_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tomelet {
namespace {

using testing::LoopbackServer;
using testing::TemporaryDirectory;

// An 8×8 PNG.
const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x08\x08\x02\x00\x00"
    "\x00\x4b\x6d\x29\xdc\x00\x00\x00\x14\x49\x44\x41\x54\x78\x9c\x63\x3c\x91\x62\xc4\x80\x0d\x30\x61\x15\x1d\xb4\x12"
    "\x00\x16\x61\x01\x6e\x20\x40\x7b\xda\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    77);

TEST(CoverImageCacheTest, StoresTheBytesAsSentUnderTheDigestOfTheKey) {
    TemporaryDirectory folder;
    auto root = folder / "OfflineBooks" / "CoverImage";
    CoverImageCache cache(root);
    EXPECT_FALSE(std::filesystem::exists(root));  // nothing is created before the first store

    cache.store(kPNG, "series/東京/cover");
    // Hashing turns a key with slashes and non-ASCII characters into one flat file name of 64 hex
    // digits plus the five characters of ".webp". The extension says nothing about the format: the
    // file here holds a PNG.
    auto file = root / (crypto::sha256Hex("series/東京/cover") + ".webp");
    EXPECT_EQ(cache.fileFor("series/東京/cover"), file);
    EXPECT_EQ(file.filename().string().size(), 64u + 5u);
    EXPECT_EQ(files::readFile(file), kPNG);

    // A new process finds it on disk.
    CoverImageCache later(root);
    // This second cache shares only the folder with the first, so the bytes can only come from the
    // file.
    EXPECT_EQ(later.data("series/東京/cover"), kPNG);
    EXPECT_EQ(later.data("another"), std::nullopt);
}

TEST(CoverImageCacheTest, RefusesWhatIsNotAnImageAndDeletesBrokenFilesAtLookup) {
    TemporaryDirectory folder;
    CoverImageCache cache(folder.path());
    EXPECT_THROW(cache.store("<html>login</html>", "k"), Error);
    // The first 50 of 77 bytes start like a PNG but cannot be decoded, so looking at the beginning
    // of the data would not be enough.
    EXPECT_THROW(cache.store(kPNG.substr(0, 50), "k"), Error);
    EXPECT_FALSE(std::filesystem::exists(cache.fileFor("k")));
    EXPECT_EQ(cache.data("k"), std::nullopt);

    // The files are written directly, past the check in store, to stand for damage on disk. A
    // lookup has to report them as absent and remove them, so the key is free for a fresh copy.
    for (const auto& broken : {kPNG.substr(0, 50), std::string("not an image"), std::string()}) {
        files::writeFileAtomically(cache.fileFor("k"), broken);
        EXPECT_EQ(cache.data("k"), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(cache.fileFor("k")));
    }
}

TEST(CoverImageCacheTest, ChecksOnSeveralThreadsDoNotMixTheirDecodingErrors) {
    // A truncated small image fails only through the image library's shared
    // error buffer: checks running at once must each see their own result.
    const std::string truncated = kPNG.substr(0, 50);
    // Both answers are first confirmed on one thread, so a wrong one below must come from the
    // checks running side by side.
    ASSERT_TRUE(image::isDecodableImage(kPNG));
    ASSERT_FALSE(image::isDecodableImage(truncated));
    std::atomic<int> wrong{0};
    auto check = [&](const std::string& bytes, bool expected) {
        // The bytes are captured by reference, so the strings passed to check must outlive the
        // threads; a temporary would not.
        return [&wrong, &bytes, expected](std::stop_token) {
            for (int i = 0; i < 200; ++i)
                if (image::isDecodableImage(bytes) != expected) ++wrong;
        };
    };
    {
        // Both thread handles live in this inner block and are joined when it ends, so the counter
        // is final when it is read.
        auto good = spawnThread(check(kPNG, true));
        auto bad = spawnThread(check(truncated, false));
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(CoverImageCacheTest, MemoryHitsNeedNoFile) {
    TemporaryDirectory folder;
    CoverImageCache cache(folder.path());
    cache.store(kPNG, "k");
    // Removing the file behind the cache's back proves that the next read is served from memory;
    // once memory is forgotten too, nothing is left to find.
    std::filesystem::remove(cache.fileFor("k"));
    EXPECT_EQ(cache.data("k"), kPNG);
    cache.forgetMemory();
    EXPECT_EQ(cache.data("k"), std::nullopt);
}

using tomelet::testing::runUntil;

// Sets up a server with one good cover, one refusal and one successful reply that is not an image,
// together with the actor and cache the loaders use.
class AuthenticatedImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.on("GET", "/covers/ok", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kPNG, "image/png");
        });
        server_.on("GET", "/covers/expired", [](const httplib::Request&, httplib::Response& response) {
            response.status = 401;
            response.set_content(R"({"error":"invalid ID token"})", "application/json");
        });
        server_.on("GET", "/covers/html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html></html>", "text/html");
        });
    }

    AuthenticatedImageLoader::Dependencies dependencies() {
        APIClient::Dependencies api{nullptr, [](std::stop_token) { return std::optional<std::string>("token"); }, {}};
        auto client = std::make_shared<APIClient>(server_.baseURL(), api);
        // The loader gets plain pointers to the fixture's actor and cache, so it must not outlive
        // the test. The client is shared with the fetch function, which keeps it alive.
        return {&actor_, &cache_, [client](const std::string& path, std::stop_token stop) {
                    return client->send(path, "GET", std::nullopt, std::nullopt, APIClient::kRequestTimeout, stop);
                }};
    }

    std::size_t requestsFor(const std::string& path) const {
        std::size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& r : server_.requests()) n += r.path == path;
        return n;
    }

    LoopbackServer server_;
    ManualMainActor actor_;
    TemporaryDirectory folder_;
    // Declared after folder_ because members are initialised in order and the path is needed here.
    CoverImageCache cache_{folder_.path()};
};

TEST_F(AuthenticatedImageLoaderTest, FetchesWithTheTokenOnceThenServesFromTheCache) {
    AuthenticatedImageLoader loader(dependencies());
    int changes = 0;
    auto connection = loader.changed.connect([&] { ++changes; });
    loader.load("/covers/ok", "series-1");
    EXPECT_TRUE(loader.isLoading());
    // Nothing can be delivered before the actor runs, so the loading state is certain to be seen
    // here.
    EXPECT_EQ(loader.data(), std::nullopt);
    ASSERT_TRUE(runUntil(actor_, [&] { return !loader.isLoading(); }));
    EXPECT_EQ(loader.data(), kPNG);
    // One complete load announces two changes, not one per step in between.
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(requestsFor("/covers/ok"), 1u);
    EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer token");
    EXPECT_TRUE(std::filesystem::exists(cache_.fileFor("series-1")));

    // Another view of the same cover, also offline: no request.
    AuthenticatedImageLoader offline({&actor_, &cache_, [](const std::string&, std::stop_token) -> std::string {
                                          throw URLError(URLErrorCode::notConnectedToInternet);
                                      }});
    // This loader's fetch can only throw, so the image must come from the cache, under the key the
    // first loader stored.
    offline.load("/covers/ok", "series-1");
    ASSERT_TRUE(runUntil(actor_, [&] { return !offline.isLoading(); }));
    EXPECT_EQ(offline.data(), kPNG);
    // The path is the same but the key is new. Covers are cached by key, so this lookup misses,
    // the fetch fails, and the loader ends without data instead of throwing.
    offline.load("/covers/ok", "never-shown");
    ASSERT_TRUE(runUntil(actor_, [&] { return !offline.isLoading(); }));
    EXPECT_EQ(offline.data(), std::nullopt);
    EXPECT_EQ(requestsFor("/covers/ok"), 1u);
}

TEST_F(AuthenticatedImageLoaderTest, ARefusedOrUnusableReplyLeavesThePlaceholderAndStoresNothing) {
    // The two cases differ: one is refused with 401, the other succeeds but carries HTML, which
    // the image check has to catch. The path doubles as the cache key.
    for (const std::string path : {"/covers/expired", "/covers/html"}) {
        AuthenticatedImageLoader loader(dependencies());
        loader.load(path, path);
        ASSERT_TRUE(runUntil(actor_, [&] { return !loader.isLoading(); }));
        EXPECT_EQ(loader.data(), std::nullopt) << path;
        EXPECT_FALSE(std::filesystem::exists(cache_.fileFor(path))) << path;
        EXPECT_EQ(cache_.data(path), std::nullopt) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "CoverImage"));
}

TEST_F(AuthenticatedImageLoaderTest, ChangingTheKeyClearsTheImageAndTheOlderResultIsDropped) {
    AuthenticatedImageLoader loader(dependencies());
    loader.load("/covers/ok", "first");
    ASSERT_TRUE(runUntil(actor_, [&] { return !loader.isLoading(); }));
    ASSERT_EQ(loader.data(), kPNG);

    loader.load("/covers/ok", "second");
    EXPECT_EQ(loader.data(), std::nullopt);
    loader.load("/covers/expired", "third");  // overtakes "second" before its reply is seen
    // Both fetches report back, whichever ends first. Waiting for the two
    // replies keeps the overtaken one, which holds the fixture's cache and
    // actor, from running on after the test has torn them down.
    ASSERT_TRUE(tomelet::testing::runTasks(actor_, 2));
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(loader.data(), std::nullopt);
}

} // namespace
} // namespace tomelet
