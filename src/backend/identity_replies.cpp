/*
 * Checks a reply's status and shape first, then picks fields out of the resulting object. Callers
 * pass the raw body to identityReplyObject and its result to one of the two decoders, which rely
 * on the status having been checked there.
 */
#include "backend/identity_replies.h"

#include "backend/identity_service_error.h"
#include "model/authentication_error.h"
#include "platform/core/bounded_json.h"
#include "platform/core/configuration.h"

namespace tomelet {

namespace {

std::int64_t expirySeconds(const nlohmann::json& reply, const char* key) {
    // Only a JSON string counts: "1800" gives 1800, while the bare number 1800 falls through to
    // 3600.
    if (reply.contains(key) && reply[key].is_string())
        if (auto v = parseDecimalInteger(reply[key].get<std::string>())) return *v;
    return 3600;
}

std::string stringField(const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string{};
}

} // namespace

nlohmann::json identityReplyObject(long status, std::string_view body) {
    // Parsing comes before the status check because a refusal carries its code in the body as
    // well.
    auto reply = parseBoundedJSON(body);
    if (status < 200 || status > 299) {
        std::string code = "UNKNOWN";
        if (reply.is_object() && reply.contains("error") && reply["error"].is_object())
            code = stringField(reply["error"], "message");
        throw IdentityServiceError(code.empty() ? "UNKNOWN" : code, status);
    }
    if (!reply.is_object()) throw IdentityServiceError("INVALID_RESPONSE", status);
    return reply;
}

SignInReply decodeSignInReply(const nlohmann::json& reply) {
    SignInReply r{stringField(reply, "localId"), stringField(reply, "email"), stringField(reply, "refreshToken"),
                  stringField(reply, "idToken"), expirySeconds(reply, "expiresIn")};
    // The e-mail may be empty; the session can't work without the other three.
    if (r.uid.empty() || r.refreshToken.empty() || r.idToken.empty())
        throw IdentityServiceError("INVALID_RESPONSE", 200);
    return r;
}

TokenRefreshReply decodeTokenRefreshReply(const nlohmann::json& reply) {
    if (!reply.contains("id_token") || !reply["id_token"].is_string()) throw AuthenticationError::missingIDToken();
    // An absent refresh token becomes an empty string here, not an error.
    return {reply["id_token"].get<std::string>(), stringField(reply, "refresh_token"),
            expirySeconds(reply, "expires_in")};
}

} // namespace tomelet
