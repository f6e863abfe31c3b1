// What the sign-in service answers, read apart from the requests: the reply
// object of any call (or the service's error code), a sign-in or sign-up, and
// a token refresh. Pure functions over the reply's bytes, so whatever the
// service (or something in its place) sends is read one way everywhere.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tomelet {

// The reply object of a call that ended with `status`. Throws
// IdentityServiceError with the service's error message as its code ("UNKNOWN"
// when it names none) for a status outside 2xx, and "INVALID_RESPONSE" for a
// success that is not a JSON object; a body past the bounded reader's limits
// throws that reader's error.
nlohmann::json identityReplyObject(long status, std::string_view body);

// A sign-in or sign-up: the user, the refresh and ID tokens and the ID token's
// lifetime (3600 s when the reply gives none it can read). Throws
// IdentityServiceError "INVALID_RESPONSE" (status 200) when the user id or
// either token is missing or empty.
struct SignInReply {
    std::string uid;
    std::string email;
    std::string refreshToken;
    std::string idToken;
    std::int64_t expiresInSeconds = 3600;
};
SignInReply decodeSignInReply(const nlohmann::json& reply);

// A token refresh: the new ID token (an empty one is passed on as it came),
// the refresh token to use from now on (empty: keep the old one) and the
// lifetime. Throws AuthenticationError::missingIDToken() when there is no ID
// token at all.
struct TokenRefreshReply {
    std::string idToken;
    std::string refreshToken;
    std::int64_t expiresInSeconds = 3600;
};
TokenRefreshReply decodeTokenRefreshReply(const nlohmann::json& reply);

} // namespace tomelet
