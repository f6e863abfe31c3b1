#include "llm/claude_api_key.h"
#include "llm/secret_service_key_ring.h"

#include "private_key_ring.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tomelet::llm {
namespace {

// Set only in the copy of this program that runs inside a private session bus
// with an unlocked key ring; names the file that copy writes its verdict to.
constexpr const char* kInnerVariable = "TOMELET_CLAUDE_KEY_RING_TEST_RESULT";

TEST(ClaudeKeyRingTest, KeySavedTrimmedAndDeletedByBlanksInAPrivateKeyRing) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only as the outer test";
    auto verdict = tomelet::testing::runInPrivateKeyRing("ClaudeKeyRingTest.Inner", kInnerVariable);
    if (!verdict) GTEST_SKIP() << "the key ring could not be started here";
    EXPECT_EQ(*verdict, "ok");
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
