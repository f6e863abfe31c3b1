// AuthenticationStore: whether someone is signed in, and the one place where
// the window application signs in, creates an account, asks for the
// password-reset mail, signs out and deletes the account. Lives on the main
// actor; views observe it through `changed`.
#pragma once

#include "backend/identity_client.h"
#include "platform/core/configuration.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"
#include "platform/core/worker_pool.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tomelet {

struct AuthenticationPhase {
    enum class Kind { loading, signedOut, signedIn, failed };
    Kind kind = Kind::loading;
    std::string message;  // the text to show, only for `failed`

    static AuthenticationPhase loading() { return {}; }
    static AuthenticationPhase signedOut() { return {Kind::signedOut, {}}; }
    static AuthenticationPhase signedIn() { return {Kind::signedIn, {}}; }
    static AuthenticationPhase failed(std::string message) { return {Kind::failed, std::move(message)}; }
    friend bool operator==(const AuthenticationPhase&, const AuthenticationPhase&) = default;
};

// The address with every blank, line break, control or format character and
// the invisible marks a paste brings along (zero-width spaces, direction
// marks, the byte-order mark) removed wherever they stand. Case is kept.
std::string cleanedEmail(std::string_view email);

// The address shown for the local development user when sign-in is disabled.
inline constexpr const char* kLocalDevelopmentEmail = "local-development-user@localhost";

class AuthenticationStore {
public:
    struct Dependencies {
        Configuration configuration;
        IdentityClient* identity;  // the shared client when null
        MainActor* mainActor;      // the shared main actor when null
        // DELETE "/account" at the backend; the shared APIClient when empty.
        std::function<void(std::stop_token)> deleteRemoteAccount;
        // Removes every piece of the account's data on this computer;
        // removeAccountLocalData() when empty.
        std::function<void()> removeLocalData;
    };

    // Configures sign-in, then registers for the identity client's reports
    // (or, with sign-in disabled, assumes the local development user).
    AuthenticationStore();
    explicit AuthenticationStore(Dependencies dependencies);
    // Removes the listener; waits for a client call still running.
    ~AuthenticationStore();
    AuthenticationStore(const AuthenticationStore&) = delete;
    AuthenticationStore& operator=(const AuthenticationStore&) = delete;

    const AuthenticationPhase& phase() const { return phase_; }
    const std::optional<std::string>& userID() const { return userID_; }
    const std::optional<std::string>& email() const { return email_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool isWorking() const { return isWorking_; }

    // Emitted on the main actor after any published field changed.
    Signal<> changed;

    // These return at once; the client call runs off the main actor and its
    // outcome arrives through `changed`. None of them throws: a failure ends
    // in errorMessage(). While one of them runs the others are ignored.
    void signIn(std::string_view email, const std::string& password);
    void createAccount(std::string_view email, const std::string& password);
    void sendPasswordReset(std::string_view email);
    void deleteAccount();
    // Immediate; does nothing when sign-in is disabled.
    void signOut();
    // The error alert was closed: the message goes.
    void clearErrorMessage();

private:
    void start();
    void handleAuthStateChange(const std::optional<IdentityUser>& user);
    void signInForTestsIfConfigured();
    // Runs `work` off the main actor under the working guard.
    void runGuarded(std::function<void(std::stop_token)> work);
    void finish(std::shared_ptr<const Error> error);
    void deleteRemoteAccount(std::stop_token stop);
    void publish();

    Dependencies deps_;
    IdentityClient& identity_;
    MainActor& mainActor_;
    AuthenticationPhase phase_;
    std::optional<std::string> userID_;
    std::optional<std::string> email_;
    std::optional<std::string> errorMessage_;
    bool isWorking_ = false;
    std::optional<int> listenerHandle_;
    // Work handed to other threads sees the store only through this.
    std::shared_ptr<AuthenticationStore*> self_;
    // Last, so it is stopped and joined first.
    WorkerPool worker_{1};
};

} // namespace tomelet
