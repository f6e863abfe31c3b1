// Whether users sign in in this run and against which identity endpoint, and
// the identity-service settings, all read afresh from the environment and
// Info.json at each call.
#pragma once

#include "platform/core/configuration.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tomelet {

enum class AuthenticationMode { disabled, emulator, firebase };

// "disabled", "emulator", "firebase".
const char* authenticationModeName(AuthenticationMode mode) noexcept;

// The environment variable wins when present (even empty), else the string
// Info.json key, else "disabled"; lower-cased but not trimmed, and any other
// word means disabled.
AuthenticationMode resolveAuthenticationMode(const Configuration& configuration);
AuthenticationMode resolveAuthenticationMode();

// The environment variable when present (even empty), else the string
// Info.json key, else the default; trimmed of white space and line breaks.
std::string authConfigurationValue(const Configuration& configuration, std::string_view environmentName,
                                   std::string_view infoKey, std::string_view fallback);

// The identity-service project as the settings describe it.
struct FirebaseSettings {
    std::string projectID;
    std::string apiKey;
    std::string googleAppID;
    std::string gcmSenderID;

    static FirebaseSettings read(const Configuration& configuration);
    // All four required values are present.
    bool isComplete() const;
};

// The local emulator's address: host default "127.0.0.1", port default 9099
// (an empty or unparsable port text gives 9099; no range check).
struct EmulatorAddress {
    std::string host;
    std::int64_t port = 9099;
    static EmulatorAddress read(const Configuration& configuration);
};

// The user that owns local data when sign-in is disabled.
inline constexpr const char* kLocalDevelopmentUserID = "local-development-user";

} // namespace tomelet
