// Our client of the identity service's REST API: e-mail/password sign-in and
// sign-up, the password-reset mail, account deletion and ID-token refresh,
// against the real service or its local emulator. It keeps the signed-in user
// (the refresh token in the key ring) and hands out fresh ID tokens.
#pragma once

#include "backend/sign_in_vault.h"
#include "platform/core/clock.h"
#include "platform/http/http_client.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet {

struct IdentityOptions {
    std::string googleAppID;
    std::string gcmSenderID;
    std::string projectID;
    std::string apiKey;
    std::string bundleID;
};

struct IdentityUser {
    std::string uid;
    std::string email;
    friend bool operator==(const IdentityUser&, const IdentityUser&) = default;
};

// Thread-safe; network calls block the caller and run outside the lock.
// Listeners are called on the thread that caused the change, never under the lock.
class IdentityClient {
public:
    using Listener = std::function<void(const std::optional<IdentityUser>&)>;

    IdentityClient(std::shared_ptr<SignInVault> vault, http::HttpClient& http, std::shared_ptr<Clock> clock);
    // The process's one client (key ring vault, shared HTTP client and clock).
    static IdentityClient& shared();

    bool isConfigured() const;
    // Configures once and restores the user kept from an earlier run.
    void configure(const IdentityOptions& options);
    // Sends every later call to the emulator at host:port over plain HTTP.
    void useEmulator(const std::string& host, std::int64_t port);

    std::optional<IdentityUser> currentUser() const;
    // The current user's ID token: the cached one while it has more than five
    // minutes left (unless forced), else a refreshed one. Callers that need a
    // refresh while one is in flight for the same sign-in wait for it and get
    // its outcome. Throws IdentityServiceError, a transport error, or
    // AuthenticationError (signInRequired) when nobody is signed in.
    std::string idToken(bool forceRefresh, std::stop_token stop = {});

    IdentityUser signIn(const std::string& email, const std::string& password, std::stop_token stop = {});
    IdentityUser createUser(const std::string& email, const std::string& password, std::stop_token stop = {});
    void sendPasswordReset(const std::string& email, std::stop_token stop = {});
    // Deletes the signed-in account at the identity service, then signs out.
    void deleteUser(std::stop_token stop = {});
    void signOut();

    // Called soon after registration with the current user and after every change.
    int addStateListener(Listener listener);
    void removeStateListener(int handle);

private:
    struct Session {
        IdentityUser user;
        std::string refreshToken;
        std::string idToken;
        TimePoint idTokenExpiry;
    };
    // One refresh in flight, shared by every caller that needs it.
    struct Refresh {
        std::string refreshToken;
        bool done = false;
        std::string idToken;
        std::exception_ptr failure;
    };
    std::string refresh(const std::string& refreshToken, std::stop_token stop);
    nlohmann::json post(const std::string& url, const std::string& contentType, const std::string& body,
                        std::stop_token stop);
    std::string identityURL(const std::string& method) const;
    std::string tokenURL() const;
    std::string vaultAccount() const;
    IdentityUser adopt(const nlohmann::json& reply);
    // With `onlyIfRefreshToken`, the session is replaced only while it still
    // holds that refresh token.
    void replaceSession(std::optional<Session> session, const std::string* onlyIfRefreshToken = nullptr);
    void notify(const std::optional<IdentityUser>& user);

    std::shared_ptr<SignInVault> vault_;
    http::HttpClient& http_;
    std::shared_ptr<Clock> clock_;

    mutable std::mutex mutex_;
    std::optional<IdentityOptions> options_;
    std::optional<std::string> emulatorOrigin_;
    std::optional<Session> session_;
    std::shared_ptr<Refresh> refreshing_;
    std::condition_variable_any refreshed_;
    std::map<int, Listener> listeners_;
    int nextHandle_ = 1;
};

} // namespace tomelet
