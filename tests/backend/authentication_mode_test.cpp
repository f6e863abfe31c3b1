/*
 * Pins down how the authentication mode and Firebase settings are read from environment variables
 * and the info dictionary, and what each mode then asks of an IdentityClient. The first two tests
 * read values alone. The last two pass one configuration and one client through
 * configureFirebaseIfNeeded and then through the token and user lookups, so the later results
 * depend on whether the first step configured the client.
 */
#include "backend/authentication.h"
#include "backend/authentication_mode.h"
#include "model/authentication_error.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

Configuration configuration(std::map<std::string, std::string> environment, nlohmann::json info = nlohmann::json::object()) {
    return Configuration(Environment(std::move(environment)), std::make_shared<InfoDictionary>(std::move(info)), nullptr);
}

TEST(AuthenticationModeTest, ResolvesTheModeWordFromEnvironmentThenInfo) {
    struct Case {
        std::optional<std::string> environment;
        nlohmann::json info;
        AuthenticationMode expected;
    };
    // In the environment column nullopt means the variable is unset, and in the info column
    // nullptr means the key is missing.
    const std::vector<Case> cases = {
        {"firebase", nullptr, AuthenticationMode::firebase},
        {"FIREBASE", nullptr, AuthenticationMode::firebase},
        {"Firebase", nullptr, AuthenticationMode::firebase},
        {" firebase", nullptr, AuthenticationMode::disabled},  // not trimmed
        {"emulator", nullptr, AuthenticationMode::emulator},
        {"disabled", "firebase", AuthenticationMode::disabled},
        {"", "firebase", AuthenticationMode::disabled},  // a present variable wins, even empty
        {"anything", nullptr, AuthenticationMode::disabled},
        {std::nullopt, "EMULATOR", AuthenticationMode::emulator},
        {std::nullopt, 7, AuthenticationMode::disabled},  // a non-string key counts as absent
        {std::nullopt, nullptr, AuthenticationMode::disabled},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> environment;
        // Unset and empty must stay apart: {"", "firebase"} sets the variable and expects
        // disabled, while {nullopt, "EMULATOR"} leaves it out and expects the info value to be
        // used.
        if (c.environment) environment["TOMELET_AUTH_MODE"] = *c.environment;
        nlohmann::json info = nlohmann::json::object();
        if (!c.info.is_null()) info["TomeletAuthMode"] = c.info;
        EXPECT_EQ(resolveAuthenticationMode(configuration(environment, info)), c.expected)
            << c.environment.value_or("(unset)") << " / " << info.dump();
    }
}

TEST(AuthenticationModeTest, SettingsAreTrimmedAndTheEmulatorPortFallsBackTo9099) {
    EXPECT_EQ(authConfigurationValue(configuration({{"FIREBASE_PROJECT_ID", "  demo\n"}}), "FIREBASE_PROJECT_ID",
                                     "TomeletFirebaseProjectID", ""),
              "demo");
    EXPECT_EQ(authConfigurationValue(configuration({}, {{"TomeletFirebaseProjectID", "from-info"}}), "FIREBASE_PROJECT_ID",
                                     "TomeletFirebaseProjectID", ""),
              "from-info");
    EXPECT_EQ(EmulatorAddress::read(configuration({})).host, "127.0.0.1");
    // The text is taken whole or not at all: "91a9" gives 9099, not 91. Numbers are not limited to
    // the port range, so -5 and 70000 come back as given and the field must hold more than 16
    // bits.
    const std::vector<std::pair<std::string, std::int64_t>> ports = {
        {" 9199 ", 9199}, {"91a9", 9099}, {"+", 9099}, {"", 9099}, {"-5", -5}, {"70000", 70000}};
    for (const auto& [text, port] : ports)
        EXPECT_EQ(EmulatorAddress::read(configuration({{"FIREBASE_AUTH_EMULATOR_PORT", text}})).port, port) << text;
}

TEST(AuthenticationModeTest, DisabledModeNeedsNoSignIn) {
    auto disabled = configuration({{"TOMELET_AUTH_MODE", "disabled"}});
    IdentityClient client(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared());
    EXPECT_NO_THROW(configureFirebaseIfNeeded(disabled, client));
    EXPECT_FALSE(client.isConfigured());
    // Disabled mode gives no token but still a fixed user id, so code that needs an owner for its
    // data has one without a sign-in.
    EXPECT_EQ(currentIDToken(disabled, client), std::nullopt);
    EXPECT_EQ(currentUserID(disabled, client), std::optional<std::string>("local-development-user"));
}

TEST(AuthenticationModeTest, EnabledModeWithoutSettingsOrUserFails) {
    IdentityClient client(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared());
    // The other three settings are filled in, so only the API key of three spaces can cause the
    // failure.
    auto blank = configuration({{"TOMELET_AUTH_MODE", "firebase"},
                                {"FIREBASE_PROJECT_ID", "p"},
                                {"FIREBASE_API_KEY", "   "},
                                {"FIREBASE_GOOGLE_APP_ID", "g"},
                                {"FIREBASE_GCM_SENDER_ID", "s"}});
    try {
        configureFirebaseIfNeeded(blank, client);
        FAIL() << "a blank API key must fail";
    } catch (const AuthenticationError& e) {
        EXPECT_EQ(e.errorCase(), AuthenticationError::Case::missingFirebaseConfiguration);
    }
    // A refused configuration must not leave the client half set up.
    EXPECT_FALSE(client.isConfigured());
    try {
        currentIDToken(blank, client);
        FAIL() << "nobody is signed in";
    } catch (const AuthenticationError& e) {
        EXPECT_EQ(e.errorCase(), AuthenticationError::Case::signInRequired);
    }
    // In the same signed-out state the token lookup throws while the user lookup returns nothing,
    // so callers have to handle both forms.
    EXPECT_EQ(currentUserID(blank, client), std::nullopt);
}

} // namespace
} // namespace tomelet
