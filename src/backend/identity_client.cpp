/*
 * Keeps one signed-in session with the identity service and hands out ID tokens for it, refreshing
 * them shortly before they expire. Sign-in and sign-up post to the service and adopt its reply;
 * these, signing out and a session the service ends all pass through one step that swaps the
 * session, updates the vault and tells listeners. One mutex guards the session, options, listeners
 * and the refresh under way, and it is released before network, vault and listener calls. An
 * emulator must be set before configuring, because its address is part of the vault entry's name.
 */
#include "backend/identity_client.h"

#include "backend/identity_replies.h"

#include "backend/identity_service_error.h"
#include "model/authentication_error.h"
#include "platform/core/bounded_json.h"
#include "platform/core/configuration.h"
#include "platform/core/text.h"
#include "platform/http/url.h"

#include <nlohmann/json.hpp>

namespace tomelet {

namespace {

constexpr double kTimeoutSeconds = 60;
// A token that expires at 12:00 is handed out until just before 11:55; from then on a request
// refreshes it.
constexpr auto kRefreshMargin = std::chrono::minutes(5);

} // namespace

IdentityClient::IdentityClient(std::shared_ptr<SignInVault> vault, http::HttpClient& http, std::shared_ptr<Clock> clock)
    : vault_(std::move(vault)), http_(http), clock_(std::move(clock)) {}

IdentityClient& IdentityClient::shared() {
    static IdentityClient client(std::make_shared<KeyRingSignInVault>(), http::HttpClient::shared(), Clock::shared());
    return client;
}

bool IdentityClient::isConfigured() const {
    std::lock_guard lock(mutex_);
    return options_.has_value();
}

// Only the first call has an effect; later options are ignored. The stored sign-in is restored
// without telling listeners, but one added afterwards receives the user at once.
void IdentityClient::configure(const IdentityOptions& options) {
    {
        std::lock_guard lock(mutex_);
        if (options_) return;
        options_ = options;
    }
    std::optional<StoredSignIn> stored;
    try {
        stored = vault_->load(vaultAccount());
    } catch (const Error&) {
        // A key ring that fails to answer only means nobody is signed in yet.
    }
    if (stored) {
        std::lock_guard lock(mutex_);
        // Only the refresh token is kept between runs. The ID token starts empty, so the first
        // request for one has to refresh.
        session_ = Session{{stored->uid, stored->email}, stored->refreshToken, {}, TimePoint{}};
    }
}

void IdentityClient::useEmulator(const std::string& host, std::int64_t port) {
    // An IPv6 host such as "::1" becomes "[::1]", since its colons would otherwise run into the
    // port. An empty host has no colon, so front() is not reached.
    std::string bracketed = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    std::lock_guard lock(mutex_);
    emulatorOrigin_ = "http://" + bracketed + ":" + std::to_string(port);
}

std::string IdentityClient::identityURL(const std::string& method) const {
    std::lock_guard lock(mutex_);
    // The emulator takes the service's host name as the first part of the path.
    std::string origin = emulatorOrigin_ ? *emulatorOrigin_ + "/identitytoolkit.googleapis.com"
                                         : std::string("https://identitytoolkit.googleapis.com");
    return origin + "/v1/accounts:" + method + "?key=" + http::percentEncodeQueryValue(options_ ? options_->apiKey : "");
}

std::string IdentityClient::tokenURL() const {
    std::lock_guard lock(mutex_);
    std::string origin = emulatorOrigin_ ? *emulatorOrigin_ + "/securetoken.googleapis.com"
                                         : std::string("https://securetoken.googleapis.com");
    return origin + "/v1/token?key=" + http::percentEncodeQueryValue(options_ ? options_->apiKey : "");
}

// One key-ring entry per project (and emulator), so a development sign-in
// never shadows the real one.
std::string IdentityClient::vaultAccount() const {
    std::lock_guard lock(mutex_);
    std::string project = options_ ? options_->projectID : "";
    return emulatorOrigin_ ? project + "@" + *emulatorOrigin_ : project;
}

nlohmann::json IdentityClient::post(const std::string& url, const std::string& contentType, const std::string& body,
                                    std::stop_token stop) {
    {
        // The URL was built before this check, with an empty key if there are no options, but
        // nothing is sent in that case.
        std::lock_guard lock(mutex_);
        if (!options_) throw IdentityServiceError("CONFIGURATION_NOT_FOUND", 0);
    }
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", contentType}};
    request.body = body;
    request.timeoutSeconds = kTimeoutSeconds;
    // The body holds a password or token, so a redirect must not carry it elsewhere.
    request.followRedirects = false;
    auto response = http_.send(request, stop);
    return identityReplyObject(response.status, response.body);
}

IdentityUser IdentityClient::adopt(const nlohmann::json& reply) {
    auto signedIn = decodeSignInReply(reply);
    Session s;
    s.user = {std::move(signedIn.uid), std::move(signedIn.email)};
    s.refreshToken = std::move(signedIn.refreshToken);
    s.idToken = std::move(signedIn.idToken);
    // The service gives a lifetime in seconds, which is counted from the moment the reply is
    // handled.
    s.idTokenExpiry = clock_->now() + std::chrono::seconds(signedIn.expiresInSeconds);
    auto user = s.user;
    replaceSession(std::move(s));
    return user;
}

// Null signs out. With a refresh token given, the change happens only if that token is still
// current; comparison and swap share one lock, so a newer sign-in cannot slip in between.
void IdentityClient::replaceSession(std::optional<Session> session, const std::string* onlyIfRefreshToken) {
    // Fetched before locking, because it takes the same mutex itself.
    std::string account = vaultAccount();
    std::optional<IdentityUser> before, after;
    {
        std::lock_guard lock(mutex_);
        if (onlyIfRefreshToken && (!session_ || session_->refreshToken != *onlyIfRefreshToken)) return;
        if (session_) before = session_->user;
        session_ = session;
        if (session_) after = session_->user;
    }
    try {
        if (session) vault_->save(account, StoredSignIn{session->user.uid, session->user.email, session->refreshToken});
        else vault_->remove(account);
    } catch (const Error&) {
        // The sign-in still holds for this run; it just isn't kept.
    }
    // The same user signing in again changes the tokens but notifies nobody.
    if (before != after) notify(after);
}

void IdentityClient::notify(const std::optional<IdentityUser>& user) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Copied so that listeners run unlocked and may call back into the client. One removed
        // after the copy can still get this call.
        for (const auto& [handle, listener] : listeners_) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener(user);
}

std::optional<IdentityUser> IdentityClient::currentUser() const {
    std::lock_guard lock(mutex_);
    if (!session_) return std::nullopt;
    return session_->user;
}

// Returns the cached token, joins a refresh already running for the same sign-in, or runs one
// itself. Forcing skips the cache but still joins a running refresh.
std::string IdentityClient::idToken(bool forceRefresh, std::stop_token stop) {
    for (;;) {
        std::shared_ptr<Refresh> mine;
        {
            std::unique_lock lock(mutex_);
            if (!session_) throw AuthenticationError::signInRequired();
            if (!forceRefresh && !session_->idToken.empty() && clock_->now() + kRefreshMargin < session_->idTokenExpiry)
                return session_->idToken;
            // The refresh tokens are compared so that nobody waits for an answer that belongs to
            // an earlier sign-in.
            if (refreshing_ && refreshing_->refreshToken == session_->refreshToken) {
                // Covers, uploads and repository calls all ask at once when the
                // token runs out; one refresh answers them all.
                auto joined = refreshing_;
                // The local pointer keeps the result alive after the refreshing caller clears the
                // shared one. False means this caller was cancelled while waiting; the refresh
                // itself goes on.
                if (!refreshed_.wait(lock, stop, [&] { return joined->done; })) throw CancellationError();
                if (!joined->failure) return joined->idToken;
                try {
                    std::rethrow_exception(joined->failure);
                } catch (const Error& e) {
                    // The caller that refreshed gave up, not the service: try again.
                    if (isCancellation(e)) continue;
                    throw;
                }
            }
            mine = std::make_shared<Refresh>();
            mine->refreshToken = session_->refreshToken;
            refreshing_ = mine;
        }
        try {
            mine->idToken = refresh(mine->refreshToken, stop);
        } catch (...) {
            // Stored, not thrown at once: waiters must first be marked done and woken, or they
            // would wait until cancelled.
            mine->failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            mine->done = true;
            // A refresh for a newer sign-in may have taken this place meanwhile and must stay.
            if (refreshing_ == mine) refreshing_.reset();
        }
        refreshed_.notify_all();
        if (mine->failure) std::rethrow_exception(mine->failure);
        return mine->idToken;
    }
}

std::string IdentityClient::refresh(const std::string& refreshToken, std::stop_token stop) {
    nlohmann::json reply;
    try {
        reply = post(tokenURL(), "application/x-www-form-urlencoded",
                     "grant_type=refresh_token&refresh_token=" + http::percentEncodeQueryValue(refreshToken), stop);
    } catch (const IdentityServiceError& e) {
        // Only the sign-in this refresh was for ends: the user may have signed
        // in again while it was under way.
        if (e.endsSession()) replaceSession(std::nullopt, &refreshToken);
        throw;
    }
    // A reply without a token is an error; an empty one is passed on as it came.
    auto refreshed = decodeTokenRefreshReply(reply);
    std::string token = refreshed.idToken;
    std::optional<StoredSignIn> rotated;
    {
        std::lock_guard lock(mutex_);
        // Keep the answer only if the same sign-in is still current.
        if (session_ && session_->refreshToken == refreshToken) {
            session_->idToken = token;
            session_->idTokenExpiry = clock_->now() + std::chrono::seconds(refreshed.expiresInSeconds);
            const std::string& next = refreshed.refreshToken;
            // The service may replace the refresh token. An empty or equal one leaves the stored
            // entry as it is.
            if (!next.empty() && next != refreshToken) {
                session_->refreshToken = next;
                rotated = StoredSignIn{session_->user.uid, session_->user.email, next};
            }
        }
    }
    if (rotated) {
        try {
            vault_->save(vaultAccount(), *rotated);
        } catch (const Error&) {
            // Kept for this run only.
        }
    }
    return token;
}

IdentityUser IdentityClient::signIn(const std::string& email, const std::string& password, std::stop_token stop) {
    nlohmann::json body = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
    // The secure-token flag asks for the tokens that adopting the reply needs. If the post throws,
    // the current session stays as it was.
    return adopt(post(identityURL("signInWithPassword"), "application/json", body.dump(), stop));
}

IdentityUser IdentityClient::createUser(const std::string& email, const std::string& password, std::stop_token stop) {
    nlohmann::json body = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
    // A new account is signed in at once, replacing whoever was signed in.
    return adopt(post(identityURL("signUp"), "application/json", body.dump(), stop));
}

void IdentityClient::sendPasswordReset(const std::string& email, std::stop_token stop) {
    nlohmann::json body = {{"requestType", "PASSWORD_RESET"}, {"email", email}};
    // Needs no session and changes none; the reply is dropped.
    post(identityURL("sendOobCode"), "application/json", body.dump(), stop);
}

// The request needs a valid ID token, so this can refresh first. The local session is dropped
// last, so a failed deletion leaves the user signed in.
void IdentityClient::deleteUser(std::stop_token stop) {
    std::string token = idToken(false, stop);
    post(identityURL("delete"), "application/json", nlohmann::json{{"idToken", token}}.dump(), stop);
    replaceSession(std::nullopt);
}

// Purely local: the service is not told.
void IdentityClient::signOut() { replaceSession(std::nullopt); }

int IdentityClient::addStateListener(Listener listener) {
    int handle;
    std::optional<IdentityUser> user;
    {
        std::lock_guard lock(mutex_);
        handle = nextHandle_++;
        listeners_[handle] = listener;
        if (session_) user = session_->user;
    }
    // Called once right away with the current user or none, outside the lock and before the handle
    // is returned, so a listener cannot know its own handle during this first call.
    listener(user);
    return handle;
}

void IdentityClient::removeStateListener(int handle) {
    std::lock_guard lock(mutex_);
    listeners_.erase(handle);
}

} // namespace tomelet
