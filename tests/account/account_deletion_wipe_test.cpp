// Deleting the account empties every store of the account on this computer,
// as the confirmation promises, through the store's own default wipe. It runs
// in a child copy of this program whose data and cache folders are
// temporary, so the wipe can't reach a real user's files.
#include "account/authentication_store.h"
#include "backend/api_client.h"
#include "backend/authentication.h"
#include "backend/sign_in_vault.h"
#include "dev_backend_fixture.h"
#include "platform/core/files.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::DevBackendProcess;

constexpr const char* kResultVariable = "TOMELET_ACCOUNT_WIPE_TEST_RESULT";

struct AccountFiles {
    std::vector<fs::path> owned;
    std::vector<fs::path> kept;
};

AccountFiles accountFiles(const fs::path& home) {
    const auto support = home / "data" / "Tomelet";
    const auto caches = home / "cache" / "Tomelet";
    const auto offline = support / "OfflineBooks";
    return {{offline / "SourcePDF" / "a" / "source.pdf", offline / "DoclingDocument" / "d" / "current.json",
             offline / "ReaderContent" / "x", offline / "CoverImage" / "c.webp", offline / "FigureImages" / "f.webp",
             offline / "BookExports" / "e.md", support / "Annotations" / "b.json", support / "reading-positions.json",
             support / "ImportQueue" / "state.json", support / "ImportInbox" / "job.json",
             support / "ImportSources" / "s.pdf", caches / "SearchablePDF" / "s.pdf", caches / "PageLayouts" / "p.json"},
            {offline / "ActivityLog" / "log.jsonl"}};
}

TEST(AccountDeletionWipeTest, ConfirmedDeletionRemovesEveryLocalStore) {
    if (std::getenv(kResultVariable)) GTEST_SKIP() << "runs only as the outer test";
    testing::TemporaryDirectory home;
    const auto result = home / "verdict.txt";
    const auto self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "env HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                                "' XDG_CACHE_HOME='" + (home / "cache").string() + "' XDG_CONFIG_HOME='" +
                                (home / "config").string() + "' " + kResultVariable + "='" + result.string() + "' '" +
                                self + "' --gtest_filter=AccountDeletionWipeTest.Inner >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(result);
    std::string verdict;
    std::getline(in, verdict);
    EXPECT_EQ(verdict, "ok");
    const auto files = accountFiles(home.path());
    for (const auto& path : files.owned) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : files.kept) EXPECT_TRUE(fs::exists(path)) << path;
}

// The child: signs in, deletes the account and lets the store wipe.
TEST(AccountDeletionWipeTest, Inner) {
    const char* resultFile = std::getenv(kResultVariable);
    if (!resultFile) GTEST_SKIP() << "runs only as the child of the test above";
    std::ofstream out(resultFile);
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    const auto files = accountFiles(home);
    for (const auto& path : files.owned) files::writeFileAtomically(path, "x");
    for (const auto& path : files.kept) files::writeFileAtomically(path, "x");

    DevBackendProcess backend({.requireSignIn = true, .apiKey = "dev-key"});
    const Configuration configuration(
        Environment({{"TOMELET_AUTH_MODE", "emulator"},
                     {"FIREBASE_PROJECT_ID", "demo"},
                     {"FIREBASE_API_KEY", "dev-key"},
                     {"FIREBASE_GOOGLE_APP_ID", "app"},
                     {"FIREBASE_GCM_SENDER_ID", "sender"},
                     {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1"},
                     {"FIREBASE_AUTH_EMULATOR_PORT", std::to_string(backend.port())}}),
        std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr);
    IdentityClient identity(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared());
    APIClient api(backend.baseURL(),
                  APIClient::Dependencies{
                      nullptr, [&](std::stop_token stop) { return currentIDToken(configuration, identity, stop); }, {}});
    ManualMainActor actor;
    // The local wipe is left to the store's own default.
    AuthenticationStore store(AuthenticationStore::Dependencies{
        configuration, &identity, &actor,
        [&api](std::stop_token stop) {
            api.send("/account", "DELETE", std::nullopt, std::nullopt, APIClient::kRequestTimeout, stop);
        },
        {}});
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store.phase() == AuthenticationPhase::signedOut(); }));
    store.createAccount("wipe@example.com", "secret-1");
    // Signed in once the listener reports and the creation's work is done: a
    // deletion asked for while the store still works is ignored.
    ASSERT_TRUE(testing::runUntil(
        actor, [&] { return store.phase() == AuthenticationPhase::signedIn() && !store.isWorking(); }));
    store.deleteAccount();
    ASSERT_TRUE(testing::runUntil(actor, [&] { return store.phase() == AuthenticationPhase::signedOut(); }));
    ASSERT_EQ(store.errorMessage(), std::nullopt);
    out << "ok\n";
}

} // namespace
} // namespace tomelet
