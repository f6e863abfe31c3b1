/*
 * Ties the configured sign-in mode to the identity client. Each question resolves the mode first,
 * and the disabled mode answers without touching the client. In the other modes the client must
 * have been configured before a token or user can be had. The overloads without a configuration
 * use the standard one and the shared client.
 */
#include "backend/authentication.h"

#include "model/authentication_error.h"

namespace tomelet {

void configureFirebaseIfNeeded(const Configuration& configuration, IdentityClient& client) {
    if (resolveAuthenticationMode(configuration) == AuthenticationMode::disabled) return;
    // Makes repeated calls harmless: later ones return before settings are read, so changed
    // settings don't reach a configured client.
    if (client.isConfigured()) return;
    auto settings = FirebaseSettings::read(configuration);
    // Checked before the first change to the client, so a throw leaves both its endpoint and its
    // options as they were.
    if (!settings.isComplete()) throw AuthenticationError::missingFirebaseConfiguration();
    // The emulator must be chosen before the stored sign-in is looked up, as
    // each endpoint keeps its own.
    if (resolveAuthenticationMode(configuration) == AuthenticationMode::emulator) {
        auto address = EmulatorAddress::read(configuration);
        client.useEmulator(address.host, address.port);
    }
    IdentityOptions options;
    options.googleAppID = settings.googleAppID;
    options.gcmSenderID = settings.gcmSenderID;
    options.projectID = settings.projectID;
    options.apiKey = settings.apiKey;
    options.bundleID = InfoDictionary::shared() ? InfoDictionary::shared()->string("CFBundleIdentifier").value_or("app.tomelet")
                                                : "app.tomelet";
    client.configure(options);
}

void configureFirebaseIfNeeded() { configureFirebaseIfNeeded(Configuration::standard(), IdentityClient::shared()); }

std::optional<std::string> currentIDToken(const Configuration& configuration, IdentityClient& client,
                                          std::stop_token stop) {
    if (resolveAuthenticationMode(configuration) == AuthenticationMode::disabled) return std::nullopt;
    // The order matters: the user is asked for only once the client is known to be configured.
    if (!client.isConfigured() || !client.currentUser()) throw AuthenticationError::signInRequired();
    return client.idToken(false, stop);
}

std::optional<std::string> currentIDToken(std::stop_token stop) {
    return currentIDToken(Configuration::standard(), IdentityClient::shared(), stop);
}

// Having no user is an ordinary answer here, whereas currentIDToken throws for it. The fixed id of
// the disabled mode gives local data an owner without any sign-in.
std::optional<std::string> currentUserID(const Configuration& configuration, const IdentityClient& client) {
    if (resolveAuthenticationMode(configuration) == AuthenticationMode::disabled) return std::string(kLocalDevelopmentUserID);
    if (!client.isConfigured()) return std::nullopt;
    auto user = client.currentUser();
    if (!user) return std::nullopt;
    return user->uid;
}

std::optional<std::string> currentUserID() { return currentUserID(Configuration::standard(), IdentityClient::shared()); }

} // namespace tomelet
