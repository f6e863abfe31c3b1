#include "platform/secrets/secret_store.h"
#include "private_key_ring.h"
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

TEST(SecretStoreTest, RoundTripInAPrivateKeyRing) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only as the outer test";
    auto verdict = testing::runInPrivateKeyRing("SecretStoreTest.Inner", kInnerVariable);
    if (!verdict) GTEST_SKIP() << "the key ring could not be started here";
    EXPECT_EQ(*verdict, "ok");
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
