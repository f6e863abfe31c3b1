// The questions the rest of the system asks about sign-in: configure the
// identity client once, the bearer token for a backend request, and the user
// that owns local data. Nothing is cached here; each call reads the settings.
#pragma once

#include "backend/authentication_mode.h"
#include "backend/identity_client.h"

#include <optional>
#include <stop_token>
#include <string>

namespace tomelet {

// In an enabled mode, configures the identity client from the settings (once
// per process) and points it at the emulator in emulator mode. Throws
// AuthenticationError::missingFirebaseConfiguration when a required setting is
// empty; nothing is configured then.
void configureFirebaseIfNeeded(const Configuration& configuration, IdentityClient& client);
void configureFirebaseIfNeeded();

// Nothing when sign-in is disabled, else the signed-in user's ID token.
// Throws AuthenticationError::signInRequired when nobody is signed in (or the
// client isn't configured), or the identity client's own error.
std::optional<std::string> currentIDToken(const Configuration& configuration, IdentityClient& client,
                                          std::stop_token stop = {});
std::optional<std::string> currentIDToken(std::stop_token stop = {});

// "local-development-user" when disabled, else the signed-in user's id.
std::optional<std::string> currentUserID(const Configuration& configuration, const IdentityClient& client);
std::optional<std::string> currentUserID();

} // namespace tomelet
