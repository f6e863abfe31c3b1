/*
 * Keeps the sign-in state for the views and runs the account operations against the identity
 * client. An operation goes through runGuarded to the worker, and its result is posted back to the
 * main actor, where finish records any error. The signed-in user takes another path: the client's
 * listener posts to handleAuthStateChange, which sets the user, the address and the phase
 * together. Published fields therefore change on the main actor, and publish tells the observers.
 * Posted closures reach the store through a weak pointer, so those that arrive after its
 * destruction do nothing.
 */
#include "account/authentication_store.h"

#include "account/account_local_data.h"
#include "backend/api_client.h"
#include "backend/authentication.h"
#include "backend/identity_service_error.h"
#include "diagnostics/user_facing_message.h"
#include "platform/log/performance_trace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tomelet {

namespace {

// The sign-in service's own refusals (a wrong password, an address already
// taken, a password too short, too many attempts) are this application's
// errors with precise texts: the user sees them; every other failure gets
// the shared account texts.
std::string accountOperationMessage(const Error& error) {
    if (auto* e = errorAs<IdentityServiceError>(error)) return e->description();
    return userFacingAuthMessage(error);
}

} // namespace


namespace {

bool isEmailNoise(UChar32 c) {
    switch (c) {
    case 0x200B: case 0x200C: case 0x200D: case 0x200E: case 0x200F:
    case 0x2060: case 0x2066: case 0x2067: case 0x2068: case 0x2069: case 0xFEFF:
        return true;
    default:
        break;
    }
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    // Categories catch what the list above doesn't name: the no-break space U+00A0, for example,
    // is a space separator and goes like a plain blank.
    switch (u_charType(c)) {
    case U_SPACE_SEPARATOR: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR: case U_FORMAT_CHAR:
        return true;
    default:
        return false;
    }
}

void deleteAccountAtBackend(std::stop_token stop) {
    APIClient::shared().send("/account", "DELETE", std::nullopt, std::nullopt, APIClient::kRequestTimeout, stop);
}

} // namespace

// Copies the original bytes of each code point that is kept, so nothing is encoded anew. Take a
// space, "a@b" and U+200B, 7 bytes in all: byte 0 is dropped, bytes 1 to 3 are copied, bytes 4 to
// 6 form the zero-width space and are dropped, which leaves "a@b".
std::string cleanedEmail(std::string_view email) {
    std::string result;
    result.reserve(email.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(email.data());
    auto length = static_cast<std::int32_t>(email.size());
    std::int32_t i = 0;
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        // Moves i past the code point, so start to i spans exactly its bytes. Malformed input
        // makes c negative, and those bytes are copied unchanged below.
        U8_NEXT(bytes, i, length, c);
        // Malformed bytes are not ours to judge here; the service refuses them.
        if (c >= 0 && isEmailNoise(c)) continue;
        result.append(email.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return result;
}

AuthenticationStore::AuthenticationStore()
    : AuthenticationStore(Dependencies{Configuration::standard(), nullptr, nullptr, {}, {}}) {}

AuthenticationStore::AuthenticationStore(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      identity_(deps_.identity ? *deps_.identity : IdentityClient::shared()),
      mainActor_(deps_.mainActor ? *deps_.mainActor : MainActor::shared()),
      self_(std::make_shared<AuthenticationStore*>(this)) {
    // The empty callbacks are filled in before start(), so later code can call both without
    // checking them.
    if (!deps_.deleteRemoteAccount) deps_.deleteRemoteAccount = deleteAccountAtBackend;
    if (!deps_.removeLocalData) deps_.removeLocalData = [] { removeAccountLocalData(); };
    start();
}

AuthenticationStore::~AuthenticationStore() {
    // Goes first: reports already posted to the main actor then fail to lock their weak pointer
    // and leave the store alone. After that the listener is removed and the worker asked to stop;
    // the worker's own destructor waits for running work while the other members still exist.
    self_.reset();
    if (listenerHandle_ && identity_.isConfigured()) identity_.removeStateListener(*listenerHandle_);
    worker_.requestStop();
}

void AuthenticationStore::start() {
    try {
        // If this throws, the phase becomes failed and no listener is registered, so no later
        // report replaces it.
        configureFirebaseIfNeeded(deps_.configuration, identity_);
    } catch (const Error& error) {
        phase_ = AuthenticationPhase::failed(accountOperationMessage(error));
        return;
    }
    // This mode returns before a listener is added, so the fixed user stays for the life of the
    // store. Nothing is published, since start runs inside the constructor.
    if (resolveAuthenticationMode(deps_.configuration) == AuthenticationMode::disabled) {
        userID_ = kLocalDevelopmentUserID;
        email_ = kLocalDevelopmentEmail;
        phase_ = AuthenticationPhase::signedIn();
        return;
    }
    // The callback holds a weak pointer because a report can be waiting in the main actor's queue
    // when the store is destroyed.
    std::weak_ptr<AuthenticationStore*> weak = self_;
    MainActor* actor = &mainActor_;
    // The client may report on any thread; only the main actor touches the store.
    listenerHandle_ = identity_.addStateListener([weak, actor](const std::optional<IdentityUser>& user) {
        actor->post([weak, user] {
            PerformanceTrace::markSinceLaunch("AuthStateChanged", user ? "signedIn=true" : "signedIn=false");
            if (auto self = weak.lock()) (*self)->handleAuthStateChange(user);
        });
    });
    signInForTestsIfConfigured();
}

void AuthenticationStore::handleAuthStateChange(const std::optional<IdentityUser>& user) {
    userID_ = user ? std::optional(user->uid) : std::nullopt;
    // An empty address is stored as no address, so views have one case to test instead of two.
    email_ = user && !user->email.empty() ? std::optional(user->email) : std::nullopt;
    phase_ = user ? AuthenticationPhase::signedIn() : AuthenticationPhase::signedOut();
    publish();
}

// Both values come from this process's environment only: they are neither
// stored nor logged, and the outcome shows only through the listener.
void AuthenticationStore::signInForTestsIfConfigured() {
    const auto& environment = deps_.configuration.environment();
    auto email = environment.get("TOMELET_AUTH_TEST_EMAIL");
    auto password = environment.get("TOMELET_AUTH_TEST_PASSWORD");
    if (!email || !password) return;
    IdentityClient* identity = &identity_;
    // Bypasses runGuarded, so isWorking_ and errorMessage_ stay untouched. Any failed sign-in
    // leads to an attempt to create the user, and a failure there is dropped too.
    worker_.submit([identity, email = *email, password = *password](std::stop_token stop) {
        try {
            identity->signIn(email, password, stop);
            return;
        } catch (...) {
        }
        try {
            identity->createUser(email, password, stop);
        } catch (...) {
        }
    });
}

// Callers must check isWorking_ first; this function doesn't. The flag is set here on the main
// actor, before the work is queued, so a second request made right after the first already sees
// it. finish clears it again.
void AuthenticationStore::runGuarded(std::function<void(std::stop_token)> work) {
    isWorking_ = true;
    errorMessage_.reset();
    publish();
    std::weak_ptr<AuthenticationStore*> weak = self_;
    MainActor* actor = &mainActor_;
    worker_.submit([work = std::move(work), weak, actor](std::stop_token stop) {
        std::shared_ptr<const Error> error;
        // Every exception is caught on the worker and carried to the main actor, so finish runs
        // after failures as well and the guard can't stay set.
        try {
            work(stop);
        } catch (...) {
            error = currentError();
        }
        actor->post([weak, error] {
            if (auto self = weak.lock()) (*self)->finish(error);
        });
    });
}

// Success leaves the message as runGuarded cleared it. The phase isn't set here: a new user
// arrives through handleAuthStateChange, which may run before or after this.
void AuthenticationStore::finish(std::shared_ptr<const Error> error) {
    if (error) errorMessage_ = accountOperationMessage(*error);
    isWorking_ = false;
    publish();
}

void AuthenticationStore::signIn(std::string_view email, const std::string& password) {
    auto address = cleanedEmail(email);
    if (isWorking_) return;
    IdentityClient* identity = &identity_;
    // The closure owns copies of the address and password, because the caller's strings may be
    // gone when the worker gets to it.
    runGuarded([identity, address, password](std::stop_token stop) { identity->signIn(address, password, stop); });
}

void AuthenticationStore::createAccount(std::string_view email, const std::string& password) {
    auto address = cleanedEmail(email);
    if (isWorking_) return;
    IdentityClient* identity = &identity_;
    runGuarded([identity, address, password](std::stop_token stop) { identity->createUser(address, password, stop); });
}

void AuthenticationStore::sendPasswordReset(std::string_view email) {
    auto address = cleanedEmail(email);
    if (isWorking_) return;
    IdentityClient* identity = &identity_;
    runGuarded([identity, address](std::stop_token stop) { identity->sendPasswordReset(address, stop); });
}

void AuthenticationStore::signOut() {
    if (resolveAuthenticationMode(deps_.configuration) == AuthenticationMode::disabled) return;
    try {
        identity_.signOut();
    } catch (const Error& error) {
        // Only a failure is published here; the new phase after a successful sign-out comes from
        // the listener. This call runs on the caller's thread and isn't held back by isWorking_.
        errorMessage_ = accountOperationMessage(error);
        publish();
    }
}

void AuthenticationStore::deleteAccount() {
    if (isWorking_) return;
    runGuarded([this](std::stop_token stop) { deleteRemoteAccount(stop); });
}

// Runs off the main actor; touches only the dependencies, which outlive the
// worker. Nothing local goes unless the backend confirmed the deletion.
void AuthenticationStore::deleteRemoteAccount(std::stop_token stop) {
    // An exception here skips the two steps below, so the files and the sign-in remain and the
    // user sees the error.
    deps_.deleteRemoteAccount(stop);
    deps_.removeLocalData();
    // Comes last, once the local data has been dealt with. If it throws, the message is shown
    // although the account's data is already removed.
    identity_.signOut();
}

void AuthenticationStore::clearErrorMessage() {
    // Without a message nothing would change, so observers aren't woken.
    if (!errorMessage_) return;
    errorMessage_.reset();
    publish();
}

void AuthenticationStore::publish() { changed.emit(); }

} // namespace tomelet
