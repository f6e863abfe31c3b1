#include "backend/sign_in_vault.h"
#include "test_support.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace tomelet
