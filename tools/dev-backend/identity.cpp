/*
 * Imitates a hosted sign-in service on top of the local database: accounts, signed ID tokens and
 * long-lived refresh tokens. Sign-up and sign-in both end in issue, which creates one token of
 * each kind; the token route later trades a refresh token for new ID tokens. ID tokens are not
 * stored but checked by signature, expiry and the user's existence, while refresh tokens are
 * looked up by their hash. Each route checks the API key first, and a failed check leaves the
 * handler by exception.
 */
#include "identity.h"

#include "codec.h"

#include "platform/core/bounded_json.h"

#include <openssl/evp.h>

namespace devbackend {

namespace {

const char* kIdentityPrefix = "/identitytoolkit.googleapis.com/v1/";

// The error form of the sign-in service: {"error":{"code":400,"message":"EMAIL_EXISTS",…}}.
[[noreturn]] void authFailure(Call& call, const std::string& message, int status = 400) {
    nlohmann::json body = {{"error",
                            {{"code", status},
                             {"message", message},
                             {"errors", nlohmann::json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    call.response.status = status;
    call.response.set_content(body.dump(), "application/json");
    // The reply is already written at this point. Throwing ends the handler, which is why the
    // checks below need no return after a failure.
    throw HTTPFailure{0, {}};
}

// The salt goes in as its hex text, not decoded. Neither the 20000 rounds nor the 32-byte length
// is stored with the hash, so changing either would make every existing password fail.
std::string passwordHash(const std::string& password, const std::string& salt) {
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 20000,
                      EVP_sha256(), sizeof out, out);
    return base64(std::string(reinterpret_cast<char*>(out), sizeof out));
}

// Only a rough shape test: something before the first "@", something after it and no blank. "a@b"
// passes, "@b" and "a@" don't.
bool plausibleEmail(const std::string& email) {
    auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.find(' ') == std::string::npos;
}

} // namespace

Identity::Identity(Database& db, std::string secret, std::string projectID, std::string apiKey)
    : db_(db), secret_(std::move(secret)), projectID_(std::move(projectID)), apiKey_(std::move(apiKey)) {
    // IF NOT EXISTS keeps the accounts of earlier runs. NOCASE on email makes both the UNIQUE rule
    // and the lookups below ignore ASCII case, so "Ann@x" and "ann@x" are one account.
    db_.script(R"(
        CREATE TABLE IF NOT EXISTS users (uid TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
                                          salt TEXT NOT NULL, passwordHash TEXT NOT NULL, createdAt TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS refreshTokens (tokenHash TEXT PRIMARY KEY, uid TEXT NOT NULL);
    )");
}

// Builds a JWT whose times are in whole seconds. The uid appears as both sub and user_id, but
// verify reads only sub.
std::string Identity::makeIDToken(const Session& s) const {
    long long now = nowSeconds();
    nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    nlohmann::json payload = {{"iss", "https://securetoken.google.com/" + projectID_},
                              {"aud", projectID_},
                              {"sub", s.uid},
                              {"user_id", s.uid},
                              {"email", s.email},
                              {"iat", now},
                              {"auth_time", now},
                              {"exp", now + tokenLifetime_}};
    // The signature covers the two encoded parts and the dot between them, exactly as sent, so
    // verify can check the received text without rebuilding any JSON.
    std::string signingInput = base64URL(header.dump()) + "." + base64URL(payload.dump());
    return signingInput + "." + base64URL(hmacSHA256(secret_, signingInput));
}

// The signature is checked before the payload is decoded, so claims are only read from text signed
// with secret_. Each refusal gives the same empty result, without a reason.
std::optional<std::string> Identity::verify(const std::string& token) const {
    auto first = token.find('.');
    auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::string signingInput = token.substr(0, second);
    std::string signature;
    if (!decodeBase64URL(token.substr(second + 1), signature)) return std::nullopt;
    std::string expected = hmacSHA256(secret_, signingInput);
    // CRYPTO_memcmp compares a fixed number of bytes, so the sizes must agree first. Its running
    // time doesn't depend on where the two differ.
    if (signature.size() != expected.size() || CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    std::string payloadText;
    // In "aa.bbbb.cc" first is 2 and second is 7, so the payload is the 4 characters from position
    // 3.
    if (!decodeBase64URL(token.substr(first + 1, second - first - 1), payloadText)) return std::nullopt;
    auto payload = tomelet::parseBoundedJSON(payloadText);
    if (!payload.is_object() || !payload.contains("sub") || !payload.contains("exp")) return std::nullopt;
    // A token is still accepted during the very second named by exp.
    if (payload["exp"].get<long long>() < nowSeconds()) return std::nullopt;
    auto uid = payload["sub"].get<std::string>();
    // The signature and expiry of a deleted user's token still hold, so only this lookup turns it
    // away.
    if (db_.query("SELECT 1 FROM users WHERE uid = ?", {uid}).empty()) return std::nullopt;
    return uid;
}

std::string Identity::makeRefreshToken(const std::string& uid) {
    // 32 random bytes become 64 hex digits. Only their hash is stored, so the token can't be
    // recovered from the database after this returns.
    std::string token = randomHex(32);
    db_.execute("INSERT INTO refreshTokens (tokenHash, uid) VALUES (?, ?)", {sha256Hex(token), uid});
    return token;
}

// Each call stores a further refresh token and leaves the earlier ones valid, so several sign-ins
// of one user can exist side by side.
nlohmann::json Identity::issue(const Session& s, bool) {
    return {{"kind", "identitytoolkit#VerifyPasswordResponse"},
            {"localId", s.uid},
            {"email", s.email},
            {"displayName", ""},
            {"registered", true},
            {"idToken", makeIDToken(s)},
            {"refreshToken", makeRefreshToken(s.uid)},
            {"expiresIn", std::to_string(tokenLifetime_)}};
}

// Tokens go first, so a failure between the two statements leaves an account without tokens and
// not tokens without an account. An unknown uid changes nothing.
void Identity::deleteUser(const std::string& uid) {
    db_.execute("DELETE FROM refreshTokens WHERE uid = ?", {uid});
    db_.execute("DELETE FROM users WHERE uid = ?", {uid});
}

// With no apiKey_ configured any non-empty key will do, but a missing key is refused either way.
// The cast is needed because authFailure writes the reply into the call.
void Identity::requireKey(const Call& call) const {
    std::string key = call.request.get_param_value("key");
    if (key.empty() || (!apiKey_.empty() && key != apiKey_))
        authFailure(const_cast<Call&>(call), "API key not valid. Please pass a valid API key.", 400);
}

// The handlers capture this, so the Identity must outlive the router's use of them. They are
// registered as open because callers have no session yet or send their token in the body.
void Identity::addRoutes(Router& router) {
    std::string prefix = kIdentityPrefix;
    router.add("POST", prefix + "accounts:signUp", Access::open, [this](Call& call) {
        requireKey(call);
        auto body = call.jsonBody();
        std::string email = body.value("email", "");
        std::string password = body.value("password", "");
        if (!plausibleEmail(email)) authFailure(call, "INVALID_EMAIL");
        if (password.empty()) authFailure(call, "MISSING_PASSWORD");
        if (password.size() < 6) authFailure(call, "WEAK_PASSWORD : Password should be at least 6 characters");
        // This gives the readable error. If two sign-ups pass it at the same moment, the UNIQUE
        // column makes the second INSERT throw.
        if (!db_.query("SELECT 1 FROM users WHERE email = ?", {email}).empty()) authFailure(call, "EMAIL_EXISTS");
        Session s{randomHex(14), email};
        std::string salt = randomHex(16);
        db_.execute("INSERT INTO users (uid, email, salt, passwordHash, createdAt) VALUES (?, ?, ?, ?, ?)",
                    {s.uid, email, salt, passwordHash(password, salt), nowISO8601()});
        auto reply = issue(s, true);
        // issue labels its reply as a password sign-in, so sign-up replaces the kind.
        reply["kind"] = "identitytoolkit#SignupNewUserResponse";
        replyJSON(call, 200, reply);
    });
    router.add("POST", prefix + "accounts:signInWithPassword", Access::open, [this](Call& call) {
        requireKey(call);
        auto body = call.jsonBody();
        std::string email = body.value("email", "");
        std::string password = body.value("password", "");
        if (!plausibleEmail(email)) authFailure(call, "INVALID_EMAIL");
        if (password.empty()) authFailure(call, "MISSING_PASSWORD");
        auto rows = db_.query("SELECT uid, email, salt, passwordHash FROM users WHERE email = ?", {email});
        if (rows.empty()) authFailure(call, "EMAIL_NOT_FOUND");
        const auto& row = rows.front();
        // Hashes the given password with the account's stored salt and compares the results. The
        // indexes follow the SELECT: 2 is salt, 3 is passwordHash.
        if (passwordHash(password, Database::text(row[2])) != Database::text(row[3])) authFailure(call, "INVALID_PASSWORD");
        // Takes the email from the row, so the token carries the spelling used at sign-up whatever
        // case was typed now.
        replyJSON(call, 200, issue(Session{Database::text(row[0]), Database::text(row[1])}, true));
    });
    router.add("POST", prefix + "accounts:sendOobCode", Access::open, [this](Call& call) {
        requireKey(call);
        auto body = call.jsonBody();
        std::string email = body.value("email", "");
        if (body.value("requestType", "") != "PASSWORD_RESET") authFailure(call, "INVALID_REQ_TYPE");
        if (!plausibleEmail(email)) authFailure(call, "INVALID_EMAIL");
        if (db_.query("SELECT 1 FROM users WHERE email = ?", {email}).empty()) authFailure(call, "EMAIL_NOT_FOUND");
        // No mail is sent and no code is stored; the reply only confirms that the account exists.
        replyJSON(call, 200, {{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}});
    });
    router.add("POST", prefix + "accounts:lookup", Access::open, [this](Call& call) {
        requireKey(call);
        // A missing idToken becomes an empty string, which has no dots and so fails in verify like
        // any malformed token.
        auto uid = verify(call.jsonBody().value("idToken", ""));
        if (!uid) authFailure(call, "INVALID_ID_TOKEN");
        auto rows = db_.query("SELECT uid, email FROM users WHERE uid = ?", {*uid});
        replyJSON(call, 200, {{"kind", "identitytoolkit#GetAccountInfoResponse"},
                              {"users", nlohmann::json::array({{{"localId", Database::text(rows[0][0])},
                                                                {"email", Database::text(rows[0][1])}}})}});
    });
    router.add("POST", prefix + "accounts:delete", Access::open, [this](Call& call) {
        requireKey(call);
        auto uid = verify(call.jsonBody().value("idToken", ""));
        if (!uid) authFailure(call, "INVALID_ID_TOKEN");
        deleteUser(*uid);
        replyJSON(call, 200, {{"kind", "identitytoolkit#DeleteAccountResponse"}});
    });
    router.add("POST", "/securetoken.googleapis.com/v1/token", Access::open, [this](Call& call) {
        requireKey(call);
        // This route takes a URL-encoded form, where the others take JSON. An absent field reads
        // as empty and fails the checks below.
        std::string grant = formValue(call.request.body, "grant_type");
        std::string refresh = formValue(call.request.body, "refresh_token");
        if (grant != "refresh_token") authFailure(call, "INVALID_GRANT_TYPE");
        if (refresh.empty()) authFailure(call, "MISSING_REFRESH_TOKEN");
        // The join finds a token only while its user still exists.
        auto rows = db_.query(
            "SELECT users.uid, users.email FROM refreshTokens JOIN users ON users.uid = refreshTokens.uid "
            "WHERE refreshTokens.tokenHash = ?",
            {sha256Hex(refresh)});
        if (rows.empty()) authFailure(call, "INVALID_REFRESH_TOKEN");
        Session s{Database::text(rows[0][0]), Database::text(rows[0][1])};
        // The same refresh token is handed back and its row stays, so it can be used again until
        // deleteUser removes it.
        replyJSON(call, 200, {{"access_token", makeIDToken(s)},
                              {"expires_in", std::to_string(tokenLifetime_)},
                              {"token_type", "Bearer"},
                              {"refresh_token", refresh},
                              {"id_token", makeIDToken(s)},
                              {"user_id", s.uid},
                              {"project_id", projectID_}});
    });
}

} // namespace devbackend
