/*
 * Runs identity clients against one live backend that demands ID tokens, and checks what each user
 * can do and see. A test creates a client, configures it from settings(), signs up, then passes it
 * to apiFor(), whose API client asks it for a token for its requests. Results are read from the
 * answers, the thrown error types and the backend's own request log. The backend lives as long as
 * the suite, so accounts, log and faults carry over between tests: addresses must be fresh, and a
 * test that adds faults clears them. The refresh tests use a clock moved by hand and hold or delay
 * the backend's answer to fix the order of events.
 */
#include "backend/api_client.h"
#include "backend/authentication.h"
#include "backend/backend_path.h"
#include "backend/identity_service_error.h"
#include "dev_backend_fixture.h"
#include "model/authentication_error.h"
#include "model/book.h"
#include "model/tomelet_error.h"
#include "platform/crypto/digest.h"

#include "platform/core/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace tomelet {
namespace {

using testing::DevBackendProcess;

// A backend that refuses requests without a valid ID token, reached through
// the emulator form of the identity endpoints.
class IdentityClientTest : public ::testing::Test {
protected:
    // The key given here must equal FIREBASE_API_KEY in settings(), which the clients are
    // configured with.
    static void SetUpTestSuite() { backend_ = std::make_unique<DevBackendProcess>(DevBackendProcess::Options{true, 8388608, "dev-key"}); }
    static void TearDownTestSuite() { backend_.reset(); }

    // Reads the port from the running backend, so it works only between SetUpTestSuite() and
    // TearDownTestSuite(). The spaces around the host are deliberate input: the sign-out test
    // looks up a vault entry whose address has none.
    Configuration settings() const {
        return Configuration(Environment{{"TOMELET_AUTH_MODE", "emulator"},
                                         {"FIREBASE_PROJECT_ID", "demo"},
                                         {"FIREBASE_API_KEY", "dev-key"},
                                         {"FIREBASE_GOOGLE_APP_ID", "app"},
                                         {"FIREBASE_GCM_SENDER_ID", "sender"},
                                         {"FIREBASE_AUTH_EMULATOR_HOST", " 127.0.0.1 "},
                                         {"FIREBASE_AUTH_EMULATOR_PORT", std::to_string(backend_->port())}},
                             std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr);
    }

    // The default argument is evaluated on each call, so clients made without a vault share no
    // session. Passing the same vault to two calls is how a test imitates a later run of the
    // program. The client is configured before it is returned, since the sign-in calls need the
    // endpoints and key.
    std::unique_ptr<IdentityClient> makeClient(std::shared_ptr<SignInVault> vault = std::make_shared<MemorySignInVault>()) {
        auto client = std::make_unique<IdentityClient>(std::move(vault), http::HttpClient::shared(), Clock::shared());
        configureFirebaseIfNeeded(settings(), *client);
        return client;
    }

    // Keeps a reference to `identity`, which must outlive the returned client. The token is asked
    // of `identity` through the callback, not fixed here, so a later sign-out or new sign-in takes
    // effect on an API client that already exists.
    APIClient apiFor(IdentityClient& identity) {
        auto configuration = std::make_shared<Configuration>(settings());
        return APIClient(backend_->baseURL(), APIClient::Dependencies{nullptr,
                                                                      [configuration, &identity](std::stop_token stop) {
                                                                          return currentIDToken(*configuration, identity, stop);
                                                                      },
                                                                      {}});
    }

    static std::string uniqueEmail(const std::string& name) {
        static int counter = 0;
        return name + std::to_string(++counter) + "-" + std::to_string(::getpid()) + "@example.com";
    }

    static std::unique_ptr<DevBackendProcess> backend_;
};

std::unique_ptr<DevBackendProcess> IdentityClientTest::backend_;

TEST_F(IdentityClientTest, SignedInUsersSendTheirTokenAndSeeOnlyTheirOwnBooks) {
    auto alice = makeClient();
    auto bob = makeClient();
    std::vector<std::optional<IdentityUser>> reports;
    alice->addStateListener([&](const std::optional<IdentityUser>& user) { reports.push_back(user); });
    auto aliceUser = alice->createUser(uniqueEmail("alice"), "password-1");
    bob->createUser(uniqueEmail("bob"), "password-2");
    EXPECT_EQ(currentUserID(settings(), *alice), aliceUser.uid);
    // Adding a listener reports the current state at once, here signed out, and the sign-up adds
    // the second report.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::nullopt);
    EXPECT_EQ(reports[1], aliceUser);

    auto aliceAPI = apiFor(*alice);
    auto created = aliceAPI.requestJSON<CreatedBook>("/books", "POST", std::string(R"({"title":"A"})"));
    auto path = "/books/" + encodePathSegment(created.id);
    EXPECT_EQ(aliceAPI.requestJSON<Book>(path, "GET").title, "A");
    auto token = currentIDToken(settings(), *alice);
    ASSERT_TRUE(token);
    auto log = backend_->logFor("GET", path);
    ASSERT_FALSE(log.empty());
    // The log keeps a digest of the whole header value, so "Bearer " is part of what is hashed.
    // The comparison works because the token fetched above is the cached one the request has just
    // carried.
    EXPECT_EQ(log.back()["authorizationSHA256"], crypto::sha256Hex("Bearer " + *token));
    EXPECT_EQ(log.back()["user"], aliceUser.uid);

    // Bob's token is valid, yet he gets 404, the answer for a book that does not exist. The
    // request without a token below gets 401 instead, so the two refusals stay distinguishable.
    try {
        apiFor(*bob).requestJSON<Book>(path, "GET");
        FAIL() << "another user's book must be refused";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 404);
    }
    auto anonymous = APIClient(backend_->baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    try {
        anonymous.send(path, "GET", std::nullopt, std::nullopt, 180);
        FAIL() << "a request without a token must be refused";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.number(), 401);
    }
}

TEST_F(IdentityClientTest, SignInRefreshAndSignOutFollowTheStoredSession) {
    auto vault = std::make_shared<MemorySignInVault>();
    auto email = uniqueEmail("carol");
    {
        // The inner block destroys this client before the next is made, so only the vault carries
        // the session over.
        auto first = makeClient(vault);
        first->createUser(email, "password-3");
        EXPECT_NO_THROW(first->sendPasswordReset(email));
    }
    // A later run finds the user in the vault and refreshes its token.
    auto second = makeClient(vault);
    ASSERT_TRUE(second->currentUser());
    EXPECT_EQ(second->currentUser()->email, email);
    auto refreshed = second->idToken(false);
    EXPECT_FALSE(refreshed.empty());
    EXPECT_EQ(second->idToken(false), refreshed);  // cached while valid
    auto api = apiFor(*second);
    EXPECT_NO_THROW(api.send("/books", "GET", std::nullopt, std::nullopt, 180));

    second->signOut();
    EXPECT_EQ(vault->load("demo@http://127.0.0.1:" + std::to_string(backend_->port())), std::nullopt);
    // The error must come from the token callback, as an AuthenticationError. A 401 from the
    // backend would be a TomeletError, which is not caught here and would fail the test.
    try {
        api.send("/books", "GET", std::nullopt, std::nullopt, 180);
        FAIL() << "signed out";
    } catch (const AuthenticationError& e) {
        EXPECT_EQ(e.errorCase(), AuthenticationError::Case::signInRequired);
    }

    // Deleting needs a signed-in user, hence the new sign-in. The deletion must also end the local
    // session, not just remove the account.
    auto user = second->signIn(email, "password-3");
    EXPECT_EQ(second->currentUser(), user);
    second->deleteUser();
    EXPECT_EQ(second->currentUser(), std::nullopt);
    try {
        second->signIn(email, "password-3");
        FAIL() << "the account was deleted";
    } catch (const IdentityServiceError& e) {
        EXPECT_EQ(e.serviceCode(), "EMAIL_NOT_FOUND");
    }
}

// The real clock moved ahead by hand, so a cached ID token can be made stale;
// it can also report the moment the client looks at it while deciding to
// refresh (which it does holding the session it is about to refresh).
class AheadClock final : public Clock {
public:
    // The exchange disarms the clock in the same step, so one arm() gives one count_down() even if
    // several threads ask the time. The latch starts at 1 and cannot be reset, so arm a given
    // clock only once. The members are mutable because now() is const.
    TimePoint now() const override {
        if (armed_.exchange(false)) looked_.count_down();
        return std::chrono::steady_clock::now() + ahead_.load();
    }
    // Wall time is not moved: only code that measures with now() sees the token age.
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
    bool sleepFor(Duration d, std::stop_token stop) override { return SystemClock().sleepFor(d, stop); }

    // Load and store are separate steps, so only one thread may move the clock.
    void moveAhead(Duration d) { ahead_ = ahead_.load() + d; }
    void arm() { armed_ = true; }
    // Blocks until now() is called after arm(), without a timeout.
    void waitUntilLooked() { looked_.wait(); }

private:
    std::atomic<Duration> ahead_{Duration::zero()};
    mutable std::atomic<bool> armed_{false};
    mutable std::latch looked_{1};
};

// Counts from the last clearLog(), so clear the log first when earlier tests' refreshes must not
// be included.
std::size_t refreshRequests(DevBackendProcess& backend) { return backend.logFor("POST", "/securetoken.googleapis.com/").size(); }

// A refresh that fails for a sign-in that has meanwhile been replaced must
// not end the new one.
TEST_F(IdentityClientTest, AStaleRefreshFailureLeavesTheNewSignInAlone) {
    auto clock = std::make_shared<AheadClock>();
    IdentityClient client(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), clock);
    configureFirebaseIfNeeded(settings(), client);
    auto email = uniqueEmail("frank");
    client.createUser(email, "password-6");
    std::vector<std::optional<IdentityUser>> reports;
    std::mutex reportsMutex;
    // Added after the sign-up, so the first report already has a user and any empty report means a
    // sign-out. The mutex is there because the refresher thread may report as well as the test's
    // thread.
    client.addStateListener([&](const std::optional<IdentityUser>& user) {
        std::lock_guard lock(reportsMutex);
        reports.push_back(user);
    });

    backend_->addFault({{"path", "/securetoken.googleapis.com/v1/token"},
                        {"status", 400},
                        {"body", R"({"error":{"code":400,"message":"TOKEN_EXPIRED"}})"}});
    // The refresh is answered only once the new sign-in is done, however slow
    // the machine: a failure that came back first would rightly sign out.
    auto held = backend_->hold({{"path", "/securetoken.googleapis.com/v1/token"}, {"count", 1}});
    clock->moveAhead(std::chrono::hours(1));
    // Armed after the sign-up and before the thread starts, so the look that is waited for belongs
    // to the refresh.
    clock->arm();
    std::optional<std::string> staleFailure;
    auto refresher = spawnThread([&] {
        try {
            client.idToken(false);
        } catch (const IdentityServiceError& e) {
            staleFailure = e.serviceCode();
        }
    });
    clock->waitUntilLooked();  // the refresh has taken the old refresh token
    ASSERT_TRUE(backend_->waitUntilHeld(held));
    auto user = client.signIn(email, "password-6");
    // Must come before the join: the refresher is waiting for this answer and would never end.
    backend_->release(held);
    refresher.join();
    backend_->clearFaults();

    // The late caller still gets its own failure; only the session is spared. Reading the variable
    // without a lock is fine after the join.
    EXPECT_EQ(staleFailure, "TOKEN_EXPIRED");
    EXPECT_EQ(client.currentUser(), user);
    std::lock_guard lock(reportsMutex);
    for (const auto& report : reports) EXPECT_TRUE(report) << "a signed-out report";
    EXPECT_FALSE(client.idToken(false).empty());
}

// Callers that find the token stale at the same time share one refresh.
TEST_F(IdentityClientTest, ConcurrentCallersOnAStaleTokenShareOneRefresh) {
    auto clock = std::make_shared<AheadClock>();
    IdentityClient client(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), clock);
    configureFirebaseIfNeeded(settings(), client);
    client.createUser(uniqueEmail("grace"), "password-7");
    client.idToken(false);
    clock->moveAhead(std::chrono::minutes(56));  // inside the five-minute margin
    // Drops the refreshes of earlier tests, so the count below covers these callers alone.
    backend_->clearLog();
    // Slow enough that every caller asks while the first refresh is in flight.
    backend_->addFault({{"path", "/securetoken.googleapis.com/v1/token"}, {"delayMilliseconds", 500}, {"count", 16}});

    constexpr int kCallers = 16;
    std::latch start(kCallers);
    // Sized before the threads start: each writes its own element, so nothing reallocates and no
    // lock is needed.
    std::vector<std::string> tokens(kCallers);
    {
        // Leaving this block joins the callers, so the tokens are complete and the fault stays in
        // place until the last one is answered.
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.push_back(spawnThread([&, i] {
                start.arrive_and_wait();
                tokens[static_cast<std::size_t>(i)] = client.idToken(false);
            }));
    }
    backend_->clearFaults();
    EXPECT_EQ(refreshRequests(*backend_), 1u);
    for (const auto& token : tokens) EXPECT_EQ(token, tokens.front());
}

TEST_F(IdentityClientTest, RefusalsCarryTheServiceCode) {
    auto client = makeClient();
    auto email = uniqueEmail("dave");
    client->createUser(email, "password-4");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {email, "wrong-password", "INVALID_PASSWORD"},
        {uniqueEmail("nobody"), "password", "EMAIL_NOT_FOUND"},
        {"not-an-address", "password", "INVALID_EMAIL"},
    };
    for (const auto& [address, password, code] : cases) {
        try {
            client->signIn(address, password);
            ADD_FAILURE() << code;
        } catch (const IdentityServiceError& e) {
            EXPECT_EQ(e.serviceCode(), code);
            // The search is case-sensitive, so a description containing the code INVALID_PASSWORD
            // does not match "wrong-password".
            EXPECT_EQ(e.description().find(password), std::string::npos);
        }
    }
    try {
        // A different password makes no difference: the address alone decides that the account
        // exists.
        client->createUser(email, "password-5");
        ADD_FAILURE() << "duplicate";
    } catch (const IdentityServiceError& e) {
        EXPECT_EQ(e.serviceCode(), "EMAIL_EXISTS");
    }
    try {
        client->createUser(uniqueEmail("erin"), "short");
        ADD_FAILURE() << "weak";
    } catch (const IdentityServiceError& e) {
        EXPECT_EQ(e.serviceCode(), "WEAK_PASSWORD");
    }
}

} // namespace
} // namespace tomelet

namespace tomelet {
namespace {

TEST_F(IdentityClientTest, AnnotationsAndPositionsBelongToTheirUser) {
    auto alice = makeClient();
    auto bob = makeClient();
    alice->createUser(uniqueEmail("annotations-a"), "password-1");
    bob->createUser(uniqueEmail("annotations-b"), "password-2");
    auto aliceAPI = apiFor(*alice);
    auto bobAPI = apiFor(*bob);
    auto book = aliceAPI.createBook("A", "A.pdf");
    UpsertHighlightBody highlight{1, HighlightColor::blue, {}, "本文"};
    aliceAPI.upsertHighlight(book, "h", highlight);
    aliceAPI.putReadingPosition(book, PutReadingPositionBody{"alice-mac", std::nullopt, 4, std::nullopt});

    // Gives the number of the TomeletError thrown, or 0 when the call succeeds, so a 0 in a
    // failure message means the access was allowed. Other exceptions pass through and fail the
    // test.
    auto status = [](auto&& f) -> std::int64_t {
        try {
            f();
        } catch (const TomeletError& e) {
            return e.number();
        }
        return 0;
    };
    EXPECT_EQ(status([&] { bobAPI.annotations(book); }), 404);
    EXPECT_EQ(status([&] { bobAPI.annotationChanges(book, std::nullopt, 500); }), 404);
    EXPECT_EQ(status([&] { bobAPI.readingPosition(book, std::nullopt); }), 404);
    EXPECT_EQ(status([&] { bobAPI.deleteHighlight(book, "h"); }), 404);
    EXPECT_EQ(status([&] { bobAPI.upsertHighlight(book, "h", highlight); }), 404);
    // Bob's own book with the same ids is his alone.
    auto bobBook = bobAPI.createBook("B", "B.pdf");
    // Highlight "h" and device "alice-mac" exist on Alice's book, so finding neither here shows
    // that such ids are looked up within a book.
    EXPECT_TRUE(bobAPI.annotations(bobBook).highlights.empty());
    EXPECT_TRUE(bobAPI.readingPosition(bobBook, std::string("alice-mac")).devices.empty());
    EXPECT_EQ(status([&] { bobAPI.deleteHighlight(bobBook, "h"); }), 404);

    // Bob's refused delete and upsert must leave no trace: the history still holds just Alice's
    // one change, not marked deleted.
    auto page = aliceAPI.annotationChanges(book, std::nullopt, 500);
    ASSERT_EQ(page.changes.size(), 1u);
    EXPECT_FALSE(page.changes[0].deleted);
    EXPECT_EQ(aliceAPI.annotations(book).highlights.size(), 1u);
    EXPECT_EQ(aliceAPI.readingPosition(book, std::nullopt).devices.size(), 1u);
}

} // namespace
} // namespace tomelet
