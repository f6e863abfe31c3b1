/*
 * Turns configuration text into the sign-in mode, the Firebase settings and the emulator's
 * address. Each value is looked up under an environment name and an Info key. The settings and the
 * address share one helper that trims and fills in defaults, while the mode is matched as a whole
 * word after lowercasing. Nothing here throws on a bad value itself: it falls back or is left for
 * isComplete() to report.
 */
#include "backend/authentication_mode.h"

#include "platform/core/text.h"

namespace tomelet {

const char* authenticationModeName(AuthenticationMode mode) noexcept {
    switch (mode) {
    case AuthenticationMode::disabled: return "disabled";
    case AuthenticationMode::emulator: return "emulator";
    case AuthenticationMode::firebase: return "firebase";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "disabled";
}

AuthenticationMode resolveAuthenticationMode(const Configuration& configuration) {
    std::string value = configuration.string(ConfigKey{"TOMELET_AUTH_MODE", "TomeletAuthMode"}).value_or("disabled");
    // Only ASCII letters matter for the three words; anything else can't match.
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value == "emulator") return AuthenticationMode::emulator;
    if (value == "firebase") return AuthenticationMode::firebase;
    // A missing setting and an unknown word both end here, so "Firebase" turns sign-in on but
    // "fire" leaves it disabled.
    return AuthenticationMode::disabled;
}

AuthenticationMode resolveAuthenticationMode() { return resolveAuthenticationMode(Configuration::standard()); }

std::string authConfigurationValue(const Configuration& configuration, std::string_view environmentName,
                                   std::string_view infoKey, std::string_view fallback) {
    // The fallback stands in only for an absent value. One that is present but blank is trimmed to
    // an empty string and stays so.
    auto value = configuration.string(ConfigKey{environmentName, infoKey});
    return text::trimmed(value ? std::string_view(*value) : fallback);
}

FirebaseSettings FirebaseSettings::read(const Configuration& c) {
    FirebaseSettings s;
    s.projectID = authConfigurationValue(c, "FIREBASE_PROJECT_ID", "TomeletFirebaseProjectID", "");
    s.apiKey = authConfigurationValue(c, "FIREBASE_API_KEY", "TomeletFirebaseAPIKey", "");
    s.googleAppID = authConfigurationValue(c, "FIREBASE_GOOGLE_APP_ID", "TomeletFirebaseGoogleAppID", "");
    s.gcmSenderID = authConfigurationValue(c, "FIREBASE_GCM_SENDER_ID", "TomeletFirebaseGCMSenderID", "");
    return s;
}

bool FirebaseSettings::isComplete() const {
    // All four are required, and since they were trimmed on reading, one made of spaces counts as
    // missing.
    return !projectID.empty() && !apiKey.empty() && !googleAppID.empty() && !gcmSenderID.empty();
}

EmulatorAddress EmulatorAddress::read(const Configuration& c) {
    EmulatorAddress a;
    a.host = authConfigurationValue(c, "FIREBASE_AUTH_EMULATOR_HOST", "TomeletFirebaseAuthEmulatorHost", "127.0.0.1");
    auto portText = authConfigurationValue(c, "FIREBASE_AUTH_EMULATOR_PORT", "TomeletFirebaseAuthEmulatorPort", "9099");
    // Covers a port that is set but isn't a number, which the text default above can't catch:
    // "abc" gives 9099.
    a.port = parseDecimalInteger(portText).value_or(9099);
    return a;
}

} // namespace tomelet
