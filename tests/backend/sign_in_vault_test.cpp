#include "backend/sign_in_vault.h"
#include "private_key_ring.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tomelet {
namespace {

TEST(SignInVaultTest, WithoutAKeyRingTheSignInLivesOnlyInMemory) {
    testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tomelet-test-bus");
    testing::ScopedEnvironment display("DISPLAY", std::nullopt);
    testing::TemporaryDirectory home;
    testing::ScopedEnvironment homeVariable("HOME", home.path().string());
    testing::ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());

    KeyRingSignInVault vault;
    StoredSignIn signIn{"uid-1", "a@example.com", "refresh-secret"};
    vault.save("project", signIn);
    EXPECT_TRUE(vault.usesMemory());
    auto loaded = vault.load("project");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->refreshToken, "refresh-secret");
    EXPECT_EQ(vault.load("other-project"), std::nullopt);
    vault.remove("project");
    EXPECT_EQ(vault.load("project"), std::nullopt);
    // Nothing was written to disk in place of the key ring.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// What another program (or an older version) may have left in the key ring
// only ever reads as a sign-in or as none: no item text makes the load throw.
TEST(SignInVaultTest, KeyRingItemsReadAsASignInOrAsNone) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<StoredSignIn> expected;
    };
    const Case cases[] = {
        {"all three", R"({"uid":"u","email":"a@example.com","refreshToken":"t"})", StoredSignIn{"u", "a@example.com", "t"}},
        {"no email", R"({"uid":"u","refreshToken":"t"})", StoredSignIn{"u", "", "t"}},
        {"an email that is a number", R"({"uid":"u","email":1,"refreshToken":"t"})", StoredSignIn{"u", "", "t"}},
        {"an email that is null", R"({"uid":"u","email":null,"refreshToken":"t"})", StoredSignIn{"u", "", "t"}},
        {"an email that is an object", R"({"uid":"u","email":{},"refreshToken":"t"})", StoredSignIn{"u", "", "t"}},
        {"an empty uid", R"({"uid":"","refreshToken":"t"})", std::nullopt},
        {"a uid that is a number", R"({"uid":7,"refreshToken":"t"})", std::nullopt},
        {"no refresh token", R"({"uid":"u"})", std::nullopt},
        {"a list", R"([{"uid":"u","refreshToken":"t"}])", std::nullopt},
        {"not JSON", "refresh-secret", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<StoredSignIn> read;
        EXPECT_NO_THROW(read = decodeStoredSignIn(c.text)) << c.name;
        EXPECT_EQ(read, c.expected) << c.name;
    }
}

// Set only in the copy of this program that runs inside a private session bus
// with an unlocked key ring; names the file that copy writes its verdict to.
constexpr const char* kInnerVariable = "TOMELET_SIGN_IN_VAULT_TEST_RESULT";

TEST(SignInVaultTest, AnItemWithAnEmailThatIsNotTextLoadsFromARealKeyRing) {
    if (std::getenv(kInnerVariable)) GTEST_SKIP() << "runs only as the outer test";
    auto verdict = testing::runInPrivateKeyRing("SignInVaultTest.Inner", kInnerVariable);
    if (!verdict) GTEST_SKIP() << "the key ring could not be started here";
    EXPECT_EQ(*verdict, "ok");
}

// The part that talks to the key ring, run by the test above.
TEST(SignInVaultTest, Inner) {
    const char* resultFile = std::getenv(kInnerVariable);
    if (!resultFile) GTEST_SKIP() << "runs only inside the private key ring";
    std::ofstream out(resultFile);
    try {
        SecretStore store;
        store.save("app.tomelet.sign-in", "project", R"({"uid":"u","email":7,"refreshToken":"t"})");
        KeyRingSignInVault vault(store);
        const auto loaded = vault.load("project");
        out << (!vault.usesMemory() && loaded == StoredSignIn{"u", "", "t"} ? "ok" : "mismatch") << "\n";
        vault.remove("project");
    } catch (const std::exception& e) {
        out << "threw: " << e.what() << "\n";
    }
}

TEST(SignInVaultTest, AWrittenItemReadsBackAsItself) {
    const StoredSignIn signIn{"uid-1", "名前@example.com", "refresh/secret\"quoted\""};
    EXPECT_EQ(decodeStoredSignIn(encodeStoredSignIn(signIn)), signIn);
}

} // namespace
} // namespace tomelet
