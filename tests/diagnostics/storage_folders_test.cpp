#include "diagnostics/storage_folders.h"

#include "platform/core/error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

TEST(StorageFolders, NamesTheStoreUnderOfflineBooksAndCreatesNothing) {
    TemporaryDirectory home;
    Environment env{{"HOME", home.path().string()}};
    auto folder = offlineBooksDirectory("ActivityLog", env);
    EXPECT_EQ(folder, home.path() / ".local/share/Tomelet/OfflineBooks/ActivityLog");
    EXPECT_FALSE(fs::exists(home.path() / ".local"));

    Environment xdg{{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
    EXPECT_EQ(offlineBooksDirectory("CoverImage", xdg), home.path() / "data/Tomelet/OfflineBooks/CoverImage");
}

TEST(StorageFolders, CreatesTheFolderTwiceAndMarksOnlyItExcludedFromBackup) {
    TemporaryDirectory root;
    auto folder = root.path() / "a/b/Store";
    createDirectoryExcludedFromBackup(folder);
    createDirectoryExcludedFromBackup(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::exists(folder / "CACHEDIR.TAG"));
    EXPECT_FALSE(fs::exists(root.path() / "a/b/CACHEDIR.TAG"));
}

TEST(StorageFolders, AFileInTheWayFails) {
    TemporaryDirectory root;
    std::ofstream(root.path() / "Store") << "x";
    EXPECT_THROW(createDirectoryExcludedFromBackup(root.path() / "Store"), FileError);
    EXPECT_THROW(createDirectoryExcludedFromBackup(root.path() / "Store/inner"), FileError);
}

TEST(StorageFolders, ManyCreatorsOfOneFolderAtOnceAllSucceed) {
    // Two runs of the program loading one book create its folders at the
    // same moment; the one that loses the race must not mistake the other's
    // fresh folder for a file in the way. Every creator walks the same list
    // of folders, so they keep meeting on the one not made yet.
    TemporaryDirectory root;
    constexpr int folders = 2000;
    constexpr int creators = 6;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < creators; ++i) {
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < creators) std::this_thread::yield();
            for (int n = 0; n < folders; ++n) {
                try {
                    createDirectoryExcludedFromBackup(root.path() / ("Store" + std::to_string(n)));
                } catch (const FileError&) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int n = 0; n < folders; ++n) EXPECT_TRUE(fs::is_directory(root.path() / ("Store" + std::to_string(n))));
}

} // namespace
} // namespace tomelet
