/*
 * Checks what the settings store shows after loading, saving and deleting a key, with a scripted
 * API in place of the backend. An action given to the store's perform starts work on a second
 * thread, where the fake API returns or throws its next reply; the outcome comes back through the
 * manual main actor and takes effect only when the test's thread runs that actor. Tests must
 * therefore pump the actor before they read results, and join the workers before the objects they
 * use go away.
 */
#include "embeddings/query_embedding_settings_store.h"

#include "model/json_codec.h"
#include "model/tomelet_error.h"
#include "platform/core/localization.h"
#include "run_until.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace tomelet {
namespace {

using Reply = std::function<QueryEmbeddingSettings()>;

// Answers each call with the next queued reply (a value or a thrown error)
// and records what it was sent.
class FakeSettingsAPI final : public QueryEmbeddingSettingsAPI {
public:
    // Needs one entry for each call a test sets off, in call order: next takes the front without
    // checking for an empty queue.
    std::deque<Reply> replies;
    std::vector<std::string> calls;

    QueryEmbeddingSettings fetchQueryEmbeddingSettings() override { return next("GET"); }
    QueryEmbeddingSettings saveQueryEmbeddingSettings(QueryEmbeddingProvider provider, const std::string& key) override {
        return next("PUT " + queryEmbeddingSaveBody(provider, key));
    }
    QueryEmbeddingSettings deleteQueryEmbeddingSettings() override { return next("DELETE"); }

private:
    // The call is recorded before the reply runs, so a call whose reply throws still appears in
    // calls.
    QueryEmbeddingSettings next(std::string call) {
        calls.push_back(std::move(call));
        // Copied because pop_front destroys the queued element. It is popped before it runs, so a
        // throwing reply is used up too.
        auto reply = replies.front();
        replies.pop_front();
        return reply();
    }
};

Reply settingsReply(const std::string& body) {
    // Decoding waits until the reply is called, so a malformed body throws inside the API call and
    // not while the test is being set up. The body is captured by value because the string_view
    // needs a living string behind it.
    return [body] { return json::decode<QueryEmbeddingSettings>(std::string_view(body)); };
}
Reply httpFailure(std::int64_t status) {
    // The return type is spelled out because a lambda that only throws would deduce void and not
    // convert to Reply.
    return [status]() -> QueryEmbeddingSettings { throw TomeletError::http(status, "secret body"); };
}

// The background work runs on a second thread; the test's thread is the
// main actor and runs what comes back.
struct StoreFixture {
    // Members are built in this order and destroyed in reverse: the actor outlives the store that
    // was given it, and workers exists before the runner that appends to it.
    ManualMainActor actor;
    std::shared_ptr<FakeSettingsAPI> api = std::make_shared<FakeSettingsAPI>();
    // Background work runs on threads joined before the actor goes, so no
    // worker is still letting go of the store when the test ends.
    std::vector<std::thread> workers;
    std::shared_ptr<QueryEmbeddingSettingsStore> store =
        QueryEmbeddingSettingsStore::make(api, actor, [this](std::function<void()> work) {
            workers.emplace_back(std::move(work));
        });

    // Joining comes first, since destroying a joinable thread ends the process and since a joined
    // worker can post nothing more. The last pump then runs completions still queued, with the
    // fixture's own hold on the store already gone.
    ~StoreFixture() {
        for (auto& worker : workers) worker.join();
        store.reset();
        actor.runUntilIdle();
    }

    // The store must be busy, with the previous message cleared, as soon as its perform returns.
    // These checks are free of races because the completion waits for this thread to pump the
    // actor, which starts only afterwards.
    void perform(const std::function<void()>& action) {
        store->perform(action);
        EXPECT_TRUE(store->isBusy());
        EXPECT_EQ(store->message(), "");
        while (store->isBusy()) actor.runUntilIdle();
    }
};

const std::string kConfigured =
    R"({"available":true,"configured":true,"provider":"huggingface","model":"m","dimension":1024,"validatedAt":"2026-01-01T00:00:00.5Z"})";
const std::string kNoProvider = R"({"available":true,"configured":false,"provider":null,"model":"m","dimension":3})";

TEST(QueryEmbeddingSettingsStore, RepliesSetTheSettingAndTheProviderOnlyWhenTheyCarryOne) {
    StoreFixture f;
    // Used in order by the load, the save and the delete below.
    f.api->replies = {settingsReply(kNoProvider), settingsReply(kConfigured), settingsReply(kNoProvider)};
    f.store->setProvider(QueryEmbeddingProvider::huggingface);
    f.perform([&] { f.store->load(); });
    // The reply's provider is null, so the choice made before the load survives.
    EXPECT_EQ(f.store->provider(), QueryEmbeddingProvider::huggingface);
    EXPECT_EQ(f.store->settings()->dimension, 3);
    EXPECT_EQ(f.store->message(), "");

    // Set to differ from the provider in the next reply, so the check after the save shows that
    // the reply's provider wins over the one sent.
    f.store->setProvider(QueryEmbeddingProvider::deepinfra);
    f.store->setAPIKey("typed");
    // The argument is what gets sent, not the text in the field. The two differ here, and success
    // still empties the field.
    f.perform([&] { f.store->saveAPIKey("sk-key"); });
    EXPECT_EQ(f.api->calls[1], R"(PUT {"apiKey":"sk-key","provider":"deepinfra"})");
    EXPECT_EQ(f.store->provider(), QueryEmbeddingProvider::huggingface);
    EXPECT_EQ(f.store->apiKey(), "");
    EXPECT_EQ(f.store->message(), "keyを確認して保存しました。");
    EXPECT_EQ(f.store->settings()->validatedAt, "2026-01-01T00:00:00.5Z");

    f.store->setAPIKey("still typed");
    f.perform([&] { f.store->deleteAPIKey(); });
    EXPECT_EQ(f.store->message(), "keyを削除しました。");
    // Unlike a save, a delete leaves a half-typed key in the field.
    EXPECT_EQ(f.store->apiKey(), "still typed");
    EXPECT_FALSE(f.store->settings()->configured);
}

TEST(QueryEmbeddingSettingsStore, FailuresBecomeTheirTextsAndChangeNothingElse) {
    const std::string shared = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";
    struct Case {
        Reply reply;
        std::string message;
    };
    // The first three replies fail by HTTP status. The last two arrive but do not decode, one for
    // an unknown provider and one for a missing dimension, and share the general text.
    const std::vector<Case> cases{
        {httpFailure(400), "keyを確認できませんでした。サービスとkeyを確かめてください。"},
        {httpFailure(502), "サービスから正しい結果が返りませんでした。しばらくしてから、もう一度お試しください。"},
        {httpFailure(503), "このサーバーでは、まだ意味検索の設定を使えません。"},
        {settingsReply(R"({"available":true,"configured":true,"provider":"openai","model":"m","dimension":1})"), shared},
        {settingsReply(R"({"available":true,"configured":true,"model":"m"})"), shared},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.store->setAPIKey("typed");
        f.api->replies = {c.reply};
        f.perform([&] { f.store->saveAPIKey("typed"); });
        EXPECT_EQ(f.store->message(), c.message);
        EXPECT_EQ(f.store->settings(), std::nullopt);
        // The typed key stays after a failed save, so the user can correct it and try again.
        EXPECT_EQ(f.store->apiKey(), "typed");
        EXPECT_EQ(f.store->message().find("secret body"), std::string::npos);
    }
    // Other statuses get the shared texts of their group, never the body.
    for (std::int64_t status : {500, 504}) {
        StoreFixture f;
        f.api->replies = {httpFailure(status)};
        f.perform([&] { f.store->load(); });
        EXPECT_NE(f.store->message(), "");
        EXPECT_EQ(f.store->message().find("secret body"), std::string::npos);
    }
}

TEST(QueryEmbeddingSettingsStore, AStoreReleasedDuringASlowLoadIsKeptForTheLoadAndItsCompletionDropped) {
    ManualMainActor actor;
    auto api = std::make_shared<FakeSettingsAPI>();
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    // The reply blocks the worker until the test sets the promise, which holds the load open for
    // as long as the test needs.
    api->replies = {[answered] {
        answered.wait();
        return json::decode<QueryEmbeddingSettings>(std::string_view(kConfigured));
    }};
    std::thread worker;
    auto store = QueryEmbeddingSettingsStore::make(api, actor, [&](std::function<void()> work) {
        worker = std::thread(std::move(work));
    });
    std::weak_ptr<QueryEmbeddingSettingsStore> watch = store;
    // The action captures a raw pointer: a shared_ptr here could keep the store alive by itself
    // and hide whether the running load does so.
    store->perform([s = store.get()] { s->load(); });

    store.reset();  // the settings section closes while the backend is slow
    // The test has dropped its only strong reference, so whatever still holds the store belongs to
    // the load.
    EXPECT_FALSE(watch.expired());
    answer.set_value();
    EXPECT_TRUE(testing::runUntil(actor, [&] { return watch.expired(); }));
    worker.join();
    actor.runUntilIdle();  // the completion finds no store and does nothing
    EXPECT_TRUE(watch.expired());
}

TEST(QueryEmbeddingSettings, CodingLeavesOutAbsentMembers) {
    const auto settings = json::decode<QueryEmbeddingSettings>(std::string_view(kNoProvider));
    // Both a null provider and a validatedAt missing from the input are left out of the output,
    // not written as null.
    EXPECT_EQ(json::encode(settings), json::parse(R"({"available":true,"configured":false,"model":"m","dimension":3})"));
    EXPECT_EQ(displayName(QueryEmbeddingProvider::huggingface), "Hugging Face");
}

} // namespace
} // namespace tomelet
