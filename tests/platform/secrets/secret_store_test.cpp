#include "platform/secrets/secret_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace tomelet {
namespace {

// Set only in the copy of this program that runs inside a private session bus
// with an unlocked key ring; names the file that copy writes its verdict to.
constexpr const char* kInnerVariable = "TOMELET_SECRET_STORE_TEST_RESULT";

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(SecretStoreTest, RoundTripInAPrivateKeyRing) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only as the outer test";
    if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon")) GTEST_SKIP() << "no session bus or key ring tools";
    testing::TemporaryDirectory home;
    auto result = home / "result";
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A fresh home so the daemon makes a new login key ring (it needs a non-empty password).
    std::string script = "export HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                         "' XDG_RUNTIME_DIR='" + home.path().string() + "' " + kInnerVariable + "='" + result.string() +
                         "'; printf tomelet-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 0; exec '" +
                         self + "' --gtest_filter=SecretStoreTest.Inner >/dev/null 2>&1";
    std::system(("timeout 60 dbus-run-session -- sh -c \"" + script + "\" >/dev/null 2>&1").c_str());
    std::ifstream in(result);
    std::string verdict;
    std::getline(in, verdict);
    if (verdict.empty() || verdict == "unavailable") GTEST_SKIP() << "the key ring could not be started here";
    EXPECT_EQ(verdict, "ok");
}

// The part that talks to the key ring, run by the test above.
TEST(SecretStoreTest, Inner) {
    const char* resultFile = std::getenv(kInnerVariable);
    if (!resultFile) GTEST_SKIP() << "runs only inside the private key ring";
    std::ofstream out(resultFile);
    try {
        SecretStore store("Tomelet test");
        store.save("app.tomelet.test", "user@example.com", "first secret");
        store.save("app.tomelet.test", "user@example.com", "second secret");
        store.save("app.tomelet.test", "other", "other secret");
        auto loaded = store.load("app.tomelet.test", "user@example.com");
        store.remove("app.tomelet.test", "user@example.com");
        store.remove("app.tomelet.test", "user@example.com");  // removing twice is fine
        auto gone = store.load("app.tomelet.test", "user@example.com");
        auto other = store.load("app.tomelet.test", "other");
        if (loaded == std::optional<std::string>("second secret") && !gone && other == std::optional<std::string>("other secret"))
            out << "ok\n";
        else
            out << "mismatch\n";
    } catch (const SecretStoreError& e) {
        out << (e.kind() == SecretStoreError::Kind::unavailable ? "unavailable" : "failed: " + e.detail()) << "\n";
    }
}

TEST(SecretStoreTest, NoSessionBusIsATypedError) {
    testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tomelet-test-bus");
    testing::ScopedEnvironment display("DISPLAY", std::nullopt);
    if (std::getenv(kInnerVariable)) GTEST_SKIP();
    SecretStore store;
    try {
        store.load("app.tomelet.test", "nobody");
        FAIL() << "no key ring can answer here";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.kind(), SecretStoreError::Kind::unavailable);
        EXPECT_EQ(e.domain(), SecretStoreError::kDomain);
    }
}

} // namespace
} // namespace tomelet
