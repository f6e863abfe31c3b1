#include "diagnostics/storage_folders.h"

#include "platform/core/error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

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

} // namespace
} // namespace tomelet
