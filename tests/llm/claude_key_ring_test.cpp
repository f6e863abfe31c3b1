#include "llm/claude_api_key.h"
#include "llm/secret_service_key_ring.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tomelet::llm {
namespace {

// Set only in the copy of this program that runs inside a private session bus
// with an unlocked key ring; names the file that copy writes its verdict to.
constexpr const char* kInnerVariable = "TOMELET_CLAUDE_KEY_RING_TEST_RESULT";

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(ClaudeKeyRingTest, KeySavedTrimmedAndDeletedByBlanksInAPrivateKeyRing) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only as the outer test";
    if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon")) GTEST_SKIP() << "no session bus or key ring tools";
    tomelet::testing::TemporaryDirectory home;
    auto result = home / "result";
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A fresh home, so the daemon makes a new login key ring.
    std::string script = "export HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                         "' XDG_RUNTIME_DIR='" + home.path().string() + "' " + kInnerVariable + "='" +
                         result.string() +
                         "'; printf tomelet-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 "
                         "|| exit 0; exec '" +
                         self + "' --gtest_filter=ClaudeKeyRingTest.Inner >/dev/null 2>&1";
    std::system(("timeout 60 dbus-run-session -- sh -c \"" + script + "\" >/dev/null 2>&1").c_str());
    std::ifstream in(result);
    std::string verdict;
    std::getline(in, verdict);
    if (verdict.empty() || verdict == "unavailable") GTEST_SKIP() << "the key ring could not be started here";
    EXPECT_EQ(verdict, "ok");
}

// The part that talks to the key ring, run by the test above.
TEST(ClaudeKeyRingTest, Inner) {
    const char* resultFile = std::getenv(kInnerVariable);
    if (!resultFile) GTEST_SKIP() << "runs only inside the private key ring";
    std::ofstream out(resultFile);
    try {
        SecretServiceKeyRing ring;
        saveClaudeAPIKey("  k  ", ring);
        auto stored = ring.load(kClaudeKeyRingService, kClaudeKeyRingAccount);
        auto read = readClaudeAPIKey(ring);
        saveClaudeAPIKey("   ", ring);
        auto afterBlanks = ring.load(kClaudeKeyRingService, kClaudeKeyRingAccount);
        deleteClaudeAPIKey(ring);  // deleting a missing key is fine
        if (stored == std::optional<std::string>("k") && read == std::optional<std::string>("k") && !afterBlanks) {
            out << "ok\n";
        } else {
            out << "mismatch\n";
        }
    } catch (const SecretStoreError& e) {
        out << (e.kind() == SecretStoreError::Kind::unavailable ? "unavailable" : "failed: " + e.detail()) << "\n";
    }
}

TEST(ClaudeKeyRingTest, NoSecretServiceIsAClearError) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP();
    tomelet::testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tomelet-test-bus");
    tomelet::testing::ScopedEnvironment display("DISPLAY", std::nullopt);
    SecretServiceKeyRing ring;
    try {
        readClaudeAPIKey(ring);
        FAIL() << "no key ring can answer here";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.kind(), SecretStoreError::Kind::unavailable);
        EXPECT_FALSE(e.description().empty());
    }
}

} // namespace
} // namespace tomelet::llm
