/*
 * Checks the wipe of an account's local files against a temporary home. The test fills the data
 * and cache folders with one file per store, removes the account's data and looks at what is left.
 * The environment passed in decides the folders, so the process's own variables stay untouched.
 */
#include "account/account_local_data.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using testing::TemporaryDirectory;

TEST(AccountLocalDataTest, RemovesEveryStoreOfTheAccountButKeepsTheActivityLog) {
    TemporaryDirectory home;
    Environment env{{"XDG_DATA_HOME", (home / "data").string()}, {"XDG_CACHE_HOME", (home / "cache").string()},
                    {"HOME", home.path().string()}};
    auto support = home / "data" / "Tomelet";
    auto caches = home / "cache" / "Tomelet";
    auto offline = support / "OfflineBooks";
    // Files lie at different depths and in both roots, and the `.deleted` companion of the reading
    // positions has to go as well.
    std::vector<std::filesystem::path> owned{offline / "SourcePDF" / "a.pdf",      offline / "DoclingDocument" / "d.json",
                                             offline / "ReaderContent" / "x",      offline / "CoverImage" / "c.webp",
                                             offline / "FigureImages" / "f.webp",  offline / "BookExports" / "e.md",
                                             support / "Annotations" / "b.json",   support / "reading-positions.json",
                                             support / "reading-positions.json.deleted",
                                             support / "ImportQueue" / "state.json", support / "ImportInbox" / "job.json",
                                             support / "ImportSources" / "s.pdf",  caches / "SearchablePDF" / "s.pdf",
                                             caches / "PageLayouts" / "p.json"};
    // Both kept files sit beside folders that are wiped, so removing `OfflineBooks` or the whole
    // cache folder in one go would fail here.
    std::vector<std::filesystem::path> kept{offline / "ActivityLog" / "log.jsonl", caches / "DoclingRuntime" / "uv"};
    for (const auto& path : owned) files::writeFileAtomically(path, "x");
    for (const auto& path : kept) files::writeFileAtomically(path, "x");

    auto paths = accountDataPaths(env);
    // Stops the test before the indexing below could run past the end. Just the first three places
    // are fixed; further paths may follow in whatever order.
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(paths[0], offline / "SourcePDF");
    EXPECT_EQ(paths[1], offline / "DoclingDocument");
    EXPECT_EQ(paths[2], caches / "SearchablePDF");

    removeAccountDataFiles(env);
    for (const auto& path : owned) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    removeAccountDataFiles(env);  // nothing left: still no failure
}

} // namespace
} // namespace tomelet
