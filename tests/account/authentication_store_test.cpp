/*
 * Runs the authentication store against a development backend that plays both the sign-in service
 * and the app's API. Store calls start work whose results arrive through a hand-driven main actor,
 * so a test has to run that actor until the phase or working state it waits for appears. The
 * backend's request log shows what was really sent, and injected faults stand in for refusals. One
 * backend serves the whole suite, while stores, vaults and identity clients are made per test.
 */
#include "backend/api_client.h"
#include "backend/authentication.h"
#include "backend/identity_service_error.h"
#include "model/tomelet_error.h"
#include "account/authentication_store.h"
#include "dev_backend_fixture.h"

#include "run_until.h"

#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <thread>
#include <vector>

namespace tomelet {
namespace {

using testing::DevBackendProcess;

TEST(CleanedEmailTest, RemovesBlanksControlsAndInvisibleMarksAnywhere) {
    struct Case {
        std::string typed;
        std::string sent;
    } cases[] = {
        {"\u200Ba@b.c\n", "a@b.c"},
        {"\uFEFFUser@Example.COM", "User@Example.COM"},
        {" a b@c.d\t\r\n", "ab@c.d"},
        {"a\u200C\u200D\u200E\u200F\u2060\u2066\u2067\u2068\u2069@b.c", "a@b.c"},
        {"a\u3000@\u00A0b.c\u2028\u2029\u0085", "a@b.c"},  // ideographic and no-break space, separators
        {"a\u00AD@b\u0007.c", "a@b.c"},                     // soft hyphen (format), bell (control)
        {"なまえ@例え.jp", "なまえ@例え.jp"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanedEmail(c.typed), c.sent) << c.typed;
}

using tomelet::testing::runUntil;

// Tests hold their stores as locals, so a store is gone before the actor and identity client it
// points to, which are fixture members.
class AuthenticationStoreTest : public ::testing::Test {
protected:
    // Accounts live on in this shared process from one test to the next, which is why addresses
    // come from `uniqueEmail`. The key has to match `FIREBASE_API_KEY` in `emulatorSettings`.
    static void SetUpTestSuite() { backend_ = std::make_unique<DevBackendProcess>(DevBackendProcess::Options{true, 8388608, "dev-key"}); }
    static void TearDownTestSuite() { backend_.reset(); }
    void SetUp() override {
        // Log and faults would otherwise carry over from the previous test and upset the request
        // counts.
        backend_->clearLog();
        backend_->clearFaults();
    }

    // Reads the port of the running backend, so it can be called only between suite setup and
    // teardown. As a default argument of `makeStore` it is evaluated anew at each call.
    static std::map<std::string, std::string> emulatorSettings() {
        return {{"TOMELET_AUTH_MODE", "emulator"},         {"FIREBASE_PROJECT_ID", "demo"},
                {"FIREBASE_API_KEY", "dev-key"},           {"FIREBASE_GOOGLE_APP_ID", "app"},
                {"FIREBASE_GCM_SENDER_ID", "sender"},      {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1"},
                {"FIREBASE_AUTH_EMULATOR_PORT", std::to_string(backend_->port())}};
    }
    static Configuration configuration(std::map<std::string, std::string> environment) {
        return Configuration(Environment(std::move(environment)),
                             std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr);
    }

    // A store over its own identity client, with the account deletion sent to
    // the development backend and the local wipe counted.
    std::unique_ptr<AuthenticationStore> makeStore(std::map<std::string, std::string> environment = emulatorSettings()) {
        // A fresh vault means no sign-in is remembered from an earlier store. After a second call
        // `vault_` and `identity_` refer to the newest store's.
        vault_ = std::make_shared<MemorySignInVault>();
        // A store made earlier in the test still uses its client until it goes.
        if (identity_) earlierIdentities_.push_back(std::move(identity_));
        identity_ = std::make_unique<IdentityClient>(vault_, http::HttpClient::shared(), Clock::shared());
        // Shared because the token callback below outlives this function; it keeps its own hold on
        // the settings but just a plain pointer to the identity client.
        auto settings = std::make_shared<Configuration>(configuration(environment));
        IdentityClient* identity = identity_.get();
        auto api = std::make_shared<APIClient>(
            backend_->baseURL(),
            APIClient::Dependencies{nullptr,
                                    [settings, identity](std::stop_token stop) { return currentIDToken(*settings, *identity, stop); },
                                    {}});
        return std::make_unique<AuthenticationStore>(AuthenticationStore::Dependencies{
            *settings, identity_.get(), &actor_,
            [api](std::stop_token stop) {
                // The closure's copy of `api` keeps the client alive as long as the store keeps
                // the closure. A refusal leaves `send` as an exception, which is how the store
                // learns that the deletion failed.
                api->send("/account", "DELETE", std::nullopt, std::nullopt, APIClient::kRequestTimeout, stop);
            },
            [this] { ++wipes_; }});
    }

    // An account that exists at the emulator, made by another client.
    std::string existingAccount(const std::string& password) {
        // With its own vault this client leaves the store under test signed out; only the account
        // at the backend remains.
        IdentityClient other(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared());
        configureFirebaseIfNeeded(configuration(emulatorSettings()), other);
        auto email = uniqueEmail("existing");
        other.createUser(email, password);
        // Drops the sign-up request, so a test's counts start at zero.
        backend_->clearLog();
        return email;
    }

    static std::string uniqueEmail(const std::string& name) {
        static int counter = 0;
        return name + std::to_string(++counter) + "-" + std::to_string(::getpid()) + "@example.com";
    }

    // Counts requests that reached the backend, refused ones included: a wrong password still adds
    // one to `signInWithPassword`.
    std::size_t identityCalls(const std::string& method) const {
        return backend_->logFor("POST", std::string("/identitytoolkit.googleapis.com/v1/accounts:") + method).size();
    }

    // Waits for the end of the operation, not for a phase. The listener's report may come earlier
    // or later, so tests that need both wait for both.
    bool settled(AuthenticationStore& store) {
        return runUntil(actor_, [&] { return !store.isWorking(); });
    }

    // The key-ring entry of a sign-in against the development backend.
    static std::string vaultAccount() { return "demo@http://127.0.0.1:" + std::to_string(backend_->port()); }

    // Queued work runs only when a test drives this actor, so the state between two steps can be
    // checked without a race.
    ManualMainActor actor_;
    std::shared_ptr<MemorySignInVault> vault_;
    // Holds the clients of replaced stores until the test ends, as those stores and their token
    // callbacks keep plain pointers to them.
    std::vector<std::unique_ptr<IdentityClient>> earlierIdentities_;
    std::unique_ptr<IdentityClient> identity_;
    // Counts the calls that would have wiped local files, so no test here touches the disk through
    // the store.
    int wipes_ = 0;
    static std::unique_ptr<DevBackendProcess> backend_;
};

std::unique_ptr<DevBackendProcess> AuthenticationStoreTest::backend_;

// Follows one sign-in from the loading phase to sign-out, checking the state before and after each
// wait.
TEST_F(AuthenticationStoreTest, SignInSendsTheCleanedAddressOnceAndTheListenerReportsTheUser) {
    auto email = existingAccount("secret-1");
    auto store = makeStore();
    // The actor hasn't been run yet, so no listener report can have reached the store.
    EXPECT_EQ(store->phase(), AuthenticationPhase::loading());
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedOut(); }));

    int changes = 0;
    auto connection = store->changed.connect([&] { ++changes; });
    // The zero-width space and the line break have to be gone before sending, or the account
    // wouldn't be found; the address reported below is the clean one.
    store->signIn("\u200B" + email + "\n", "secret-1");
    EXPECT_TRUE(store->isWorking());
    // Ignored while the store is working, hence the single `signInWithPassword` request counted
    // below.
    store->signIn(email, "secret-1");  // a second tap while the first runs
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedIn(); }));
    EXPECT_EQ(store->email(), email);
    EXPECT_EQ(store->userID(), identity_->currentUser()->uid);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(identityCalls("signInWithPassword"), 1u);
    EXPECT_GE(changes, 3);  // working, done, signed in

    store->signOut();
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedOut(); }));
    // Signing out has to clear the user along with the phase, so no screen keeps showing the old
    // account.
    EXPECT_EQ(store->userID(), std::nullopt);
    EXPECT_EQ(store->email(), std::nullopt);
}

TEST_F(AuthenticationStoreTest, FailuresEndInTheMessageAndResetSucceedsSilently) {
    auto email = existingAccount("secret-1");
    auto store = makeStore();
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedOut(); }));

    store->signIn(email, "wrong-password");
    ASSERT_TRUE(settled(*store));
    ASSERT_TRUE(store->errorMessage());
    EXPECT_FALSE(store->errorMessage()->empty());
    // A refused sign-in ends the work with a message but leaves the phase alone, so the form stays
    // usable.
    EXPECT_EQ(store->phase(), AuthenticationPhase::signedOut());

    // Blanks only: cleaned to nothing, refused by the service.
    store->createAccount("   ", "secret-2");
    ASSERT_TRUE(settled(*store));
    EXPECT_TRUE(store->errorMessage());

    // The message of the refused creation is still set here, which gives the check of its clearing
    // something to clear. The leading blank is cleaned away as well.
    store->sendPasswordReset(" " + email);
    EXPECT_EQ(store->errorMessage(), std::nullopt);  // cleared as the operation starts
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(identityCalls("sendOobCode"), 1u);
}

// The sign-in service's refusals show their own texts; a network failure
// shows the network text, a refusal with an unknown code the service's
// general one.
TEST_F(AuthenticationStoreTest, EachRefusalOfTheSignInServiceShowsItsOwnText) {
    auto email = existingAccount("secret-1");
    auto store = makeStore();
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedOut(); }));
    struct Case {
        std::string name;
        std::function<void()> act;
        std::string message;
    };
    // The cases share one store and run in this order, each after the last has settled. Wrong
    // password and unknown address expect the same text, so the sign-in message doesn't tell
    // whether an account exists.
    const std::vector<Case> cases = {
        {"wrong password", [&] { store->signIn(email, "wrong-password"); }, "メールアドレスまたはパスワードが正しくありません。"},
        {"unknown address", [&] { store->signIn(uniqueEmail("nobody"), "secret-1"); },
         "メールアドレスまたはパスワードが正しくありません。"},
        {"taken address", [&] { store->createAccount(email, "secret-2"); }, "このメールアドレスはすでに登録されています。"},
        {"short password", [&] { store->createAccount(uniqueEmail("new"), "abcde"); }, "パスワードは6文字以上にしてください。"},
        {"unknown code",
         [&] {
             // The credentials sent next are right, so the refusal can come only from this
             // injected answer, whose code has no text of its own.
             backend_->addFault({{"method", "POST"},
                                 {"path", "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword"},
                                 {"status", 400},
                                 {"body", R"({"error":{"code":400,"message":"SOMETHING_NEW"}})"}});
             store->signIn(email, "secret-1");
         },
         "認証サーバーが要求を受け付けませんでした。"},
    };
    for (const auto& c : cases) {
        backend_->clearFaults();
        c.act();
        ASSERT_TRUE(settled(*store)) << c.name;
        EXPECT_EQ(store->errorMessage(), c.message) << c.name;
    }
    backend_->clearFaults();

    // The service can't be reached: the emulator on this computer is named,
    // not the internet connection.
    auto settings = emulatorSettings();
    // Points the store away from the running backend. It still reaches the signed-out phase, since
    // that needs no request; the failure shows at the first sign-in.
    settings["FIREBASE_AUTH_EMULATOR_PORT"] = "9";
    auto unreachable = makeStore(settings);
    ASSERT_TRUE(runUntil(actor_, [&] { return unreachable->phase() == AuthenticationPhase::signedOut(); }));
    unreachable->signIn(email, "secret-1");
    ASSERT_TRUE(settled(*unreachable));
    EXPECT_EQ(unreachable->errorMessage(),
              "この端末の接続先に接続できませんでした。そのプログラムが起動しているかと、設定の接続先を確認してください。");
}

TEST_F(AuthenticationStoreTest, TestVariablesCreateTheAccountAfterAFailedSignIn) {
    auto environment = emulatorSettings();
    auto email = uniqueEmail("tester");
    environment["TOMELET_AUTH_TEST_EMAIL"] = email;
    environment["TOMELET_AUTH_TEST_PASSWORD"] = "tester-password";
    // The address is new, so the automatic sign-in is refused and the store goes on to create the
    // account: one `signInWithPassword`, then one `signUp`. The refusal in between must leave no
    // error message behind.
    auto store = makeStore(environment);
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedIn(); }));
    EXPECT_EQ(store->email(), email);
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(identityCalls("signInWithPassword"), 1u);
    EXPECT_EQ(identityCalls("signUp"), 1u);
}

TEST_F(AuthenticationStoreTest, OneTestVariableAloneSignsNobodyIn) {
    auto environment = emulatorSettings();
    // The address is set without its password, and the pair counts only when complete.
    environment["TOMELET_AUTH_TEST_EMAIL"] = uniqueEmail("tester");
    auto store = makeStore(environment);
    // The store's calls run one after another: once this reset is answered, a
    // test sign-in started at construction would have been sent.
    store->sendPasswordReset("nobody@example.com");
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(identityCalls("signInWithPassword"), 0u);
    EXPECT_EQ(identityCalls("signUp"), 0u);
    EXPECT_EQ(store->phase(), AuthenticationPhase::signedOut());
}

// Local files may go only after the backend has confirmed the deletion; otherwise a failed request
// would cost the user the local data of an account that still exists.
TEST_F(AuthenticationStoreTest, DeletionRefusedByTheBackendWipesNothing) {
    auto email = existingAccount("secret-1");
    auto store = makeStore();
    store->signIn(email, "secret-1");
    // The phase turns as the sign-in's listener reports, before its work is
    // finished; a deletion asked for while the store still works is ignored.
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedIn(); }));
    ASSERT_TRUE(settled(*store));

    // Answers one deletion only: the second attempt below gets through without `clearFaults`.
    backend_->addFault({{"path", "/account"}, {"method", "DELETE"}, {"status", 500}, {"body", "{}"}});
    store->deleteAccount();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(wipes_, 0);
    EXPECT_TRUE(store->errorMessage());
    // Lets any report still queued arrive first. Checked too early, the phase could look signed in
    // although a sign-out was on its way.
    actor_.runUntilIdle();
    EXPECT_EQ(store->phase(), AuthenticationPhase::signedIn());
    EXPECT_TRUE(identity_->currentUser());
    EXPECT_EQ(backend_->logFor("DELETE", "/account").size(), 1u);

    // The same store can try again: the old error is cleared, the wipe runs exactly once and the
    // sign-out follows.
    store->deleteAccount();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    EXPECT_EQ(wipes_, 1);
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedOut(); }));
    auto log = backend_->logFor("DELETE", "/account");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["status"], 204);
    EXPECT_EQ(log[1]["bodyBytes"], 0);
    EXPECT_FALSE(log[1]["headers"].contains("Content-Type"));
}

// After a confirmed deletion nothing of the old sign-in works any more: not
// the password, not the refresh token kept in the key ring, not an ID token
// that was handed out before.
TEST_F(AuthenticationStoreTest, DeletedAccountCanNoLongerSignInRefreshOrReachTheBackend) {
    auto email = existingAccount("secret-1");
    auto store = makeStore();
    store->signIn(email, "secret-1");
    // The phase turns as the sign-in's listener reports, before its work is
    // finished; a deletion asked for while the store still works is ignored.
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedIn(); }));
    ASSERT_TRUE(settled(*store));
    // Token and vault entry have to be taken before the deletion, as the store signs out
    // afterwards and the client then has no user to ask.
    const std::string oldIDToken = identity_->idToken(false);
    const auto oldSignIn = vault_->load(vaultAccount());
    ASSERT_TRUE(oldSignIn);

    store->deleteAccount();
    ASSERT_TRUE(settled(*store));
    EXPECT_EQ(store->errorMessage(), std::nullopt);
    ASSERT_TRUE(runUntil(actor_, [&] { return store->phase() == AuthenticationPhase::signedOut(); }));
    ASSERT_EQ(backend_->logFor("DELETE", "/account").back()["status"], 204);

    // A client with an empty vault, so nothing but the password could let it in. The expected code
    // says that the account is gone, not that the password is wrong.
    IdentityClient other(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared());
    configureFirebaseIfNeeded(configuration(emulatorSettings()), other);
    try {
        other.signIn(email, "secret-1");
        // Reached only if the call didn't throw. The failure is not fatal, so the checks of the
        // other credentials still run.
        ADD_FAILURE() << "the deleted account signed in";
    } catch (const IdentityServiceError& e) {
        EXPECT_EQ(e.serviceCode(), "EMAIL_NOT_FOUND");
    }

    // Puts the saved entry under the same account name in a new vault, as if the key ring had kept
    // it past the deletion. The client picks it up when configured and has to ask the service for
    // a new token.
    auto restoredVault = std::make_shared<MemorySignInVault>();
    restoredVault->save(vaultAccount(), *oldSignIn);
    IdentityClient restored(restoredVault, http::HttpClient::shared(), Clock::shared());
    configureFirebaseIfNeeded(configuration(emulatorSettings()), restored);
    try {
        restored.idToken(false);
        ADD_FAILURE() << "the deleted account's refresh token still refreshes";
    } catch (const IdentityServiceError& e) {
        EXPECT_EQ(e.serviceCode(), "INVALID_REFRESH_TOKEN");
    }

    // Hands the old token to each request without asking an identity client, so the refusal has to
    // come from the backend itself, as a 401.
    APIClient withOldToken(backend_->baseURL(),
                           APIClient::Dependencies{nullptr, [&](std::stop_token) { return std::optional(oldIDToken); }, {}});
    try {
        withOldToken.send("/books", "GET", std::nullopt, std::nullopt, APIClient::kRequestTimeout);
        ADD_FAILURE() << "the deleted account's ID token still reads books";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 401);
    }
}

// A blank value counts as missing. The test credentials are complete, so a store that accepted the
// configuration would try to sign in; instead it ends in the failed phase and the identity client
// stays unconfigured.
TEST_F(AuthenticationStoreTest, MissingConfigurationFailsForTheRun) {
    auto environment = emulatorSettings();
    environment["FIREBASE_API_KEY"] = "  ";
    environment["TOMELET_AUTH_TEST_EMAIL"] = "a@b.c";
    environment["TOMELET_AUTH_TEST_PASSWORD"] = "secret";
    auto store = makeStore(environment);
    actor_.runUntilIdle();
    EXPECT_EQ(store->phase(), AuthenticationPhase::failed("現在、ログイン機能を利用できません。しばらくしてから、もう一度お試しください。"));
    EXPECT_FALSE(identity_->isConfigured());
}

// Without any Firebase setting the store is signed in straight from construction, before the actor
// runs. Signing out changes nothing in this mode, even after all queued work is done, and reports
// no error.
TEST_F(AuthenticationStoreTest, DisabledModeAssumesTheLocalUser) {
    auto store = makeStore({{"TOMELET_AUTH_MODE", "disabled"}});
    EXPECT_EQ(store->phase(), AuthenticationPhase::signedIn());
    EXPECT_EQ(store->userID(), "local-development-user");
    EXPECT_TRUE(store->email());
    store->signOut();
    actor_.runUntilIdle();
    EXPECT_EQ(store->phase(), AuthenticationPhase::signedIn());
    EXPECT_EQ(store->errorMessage(), std::nullopt);
}

} // namespace
} // namespace tomelet
