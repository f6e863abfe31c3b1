/*
 * Drives the OpenAI settings store against a scripted Codex and checks which models it offers,
 * what it selects and what it saves. Each test scripts the replies with `start`, builds a store
 * over the fixture's client and settings, runs an operation to its end and then reads the store's
 * state. `start` comes before `makeStore`, because the store is given the client's plain pointer
 * as it is at that moment.
 */
#include "llm/ai_settings_store.h"

#include "codex_test_fixture.h"

#include <gtest/gtest.h>

namespace tomelet::llm::testing {
namespace {

class OpenAISettingsStoreTest : public CodexFixture {
protected:
    ManualMainActor actor;

    // Background work runs inline, while work for the main actor waits until the test drains it.
    std::shared_ptr<OpenAISettingsStore> makeStore() {
        OpenAISettingsStore::Dependencies d;
        d.mainActor = &actor;
        d.settings = AISettingsSources{Environment::empty(), settings};
        d.keyRing = std::make_shared<MemoryKeyRing>();
        d.codex = client.get();
        d.findCodex = [] { return std::optional<CodexExecutable>(CodexExecutable{"/usr/bin/codex", "1.0.0"}); };
        d.background = [](std::function<void()> work) { work(); };
        return OpenAISettingsStore::make(std::move(d));
    }

    // Draining the actor before returning is required: the callback refers to the local
    // `finished`, and results may be set by work queued there.
    void run(const std::function<void(OpenAISettingsStore::Done)>& operation) {
        bool finished = false;
        operation([&] { finished = true; });
        actor.runUntilIdle();
        EXPECT_TRUE(finished);
    }

    // Without modalities the field is left out entirely, which the store treats differently from a
    // list lacking "image".
    static json::Json model(const char* id, std::optional<std::vector<std::string>> modalities, bool isDefault = false) {
        json::Json m{{"id", id},
                     {"model", id},
                     {"displayName", std::string("Model ") + id},
                     {"supportedReasoningEfforts",
                      {{{"reasoningEffort", "low"}, {"description", "fast"}},
                       {{"reasoningEffort", "high"}, {"description", "deep"}}}}};
        if (modalities) m["inputModalities"] = *modalities;
        if (isDefault) m["isDefault"] = true;
        return m;
    }
};

TEST_F(OpenAISettingsStoreTest, LoadsImageModelsChoosesTheDefaultAndSavesIt) {
    // A saved model that is no longer offered, so the refresh has to choose the default and
    // overwrite this value.
    settings->set(settingsKeys::openAIModel, "gone");
    start({{"account", signedIn()},
           {"modelPages",
            json::Json::array({{{"data",
                                 {model("text-only", std::vector<std::string>{"text"}),
                                  model("unknown", std::nullopt), model("vision", std::vector<std::string>{"text", "image"}, true)}}}})}});
    auto store = makeStore();
    run([&](auto done) { store->refresh(done); });
    EXPECT_EQ(store->account()->email, "reader@example.com");
    // "text-only" is dropped; "unknown" stays, because a model that doesn't state its inputs is
    // still offered.
    ASSERT_EQ(store->models().size(), 2u);
    EXPECT_EQ(store->selectedModel(), "vision");
    EXPECT_EQ(settings->string(settingsKeys::openAIModel), "vision");
    EXPECT_EQ(store->selectedReasoningEffort(), "high");
    EXPECT_EQ(store->message(), "");
    EXPECT_FALSE(store->isBusy());
    EXPECT_TRUE(store->isCodexAvailable());

    // Efforts and models that aren't on the list are ignored, leaving the selection as it was.
    store->selectReasoningEffort("extreme");
    EXPECT_EQ(store->selectedReasoningEffort(), "high");
    store->selectReasoningEffort("low");
    EXPECT_EQ(store->selectedReasoningEffort(), "low");
    EXPECT_EQ(settings->string(settingsKeys::openAIReasoningEffort), "low");
    EXPECT_EQ(store->selectedReasoningEffortOption()->description, "fast");
    store->selectModel("missing");
    EXPECT_EQ(store->selectedModel(), "vision");
    store->selectModel("unknown");
    EXPECT_EQ(store->message(), "書籍の構造解析にModel unknownを使用します。");
    EXPECT_EQ(settings->string(settingsKeys::openAIModel), "unknown");
}

TEST_F(OpenAISettingsStoreTest, TextOnlyModelsAndSigningOut) {
    settings->set(settingsKeys::openAIModel, "kept");
    start({{"account", signedIn()},
           {"modelPages", json::Json::array({{{"data", {model("t", std::vector<std::string>{"text"})}}}})}});
    auto store = makeStore();
    run([&](auto done) { store->refresh(done); });
    EXPECT_TRUE(store->models().empty());
    EXPECT_EQ(store->selectedModel(), "");
    EXPECT_EQ(store->message(), "画像入力に対応するOpenAIモデルが見つかりません。");
    // With nothing to select, the saved choice must not be replaced by the empty selection.
    EXPECT_EQ(settings->string(settingsKeys::openAIModel), "kept");

    run([&](auto done) { store->signOut(done); });
    EXPECT_FALSE(store->account());
    EXPECT_EQ(store->message(), "OpenAIからログアウトしました。");
    EXPECT_EQ(receivedWithMethod("account/logout").size(), 1u);

    // Scripts a session with nobody signed in; a new store is built to go with it.
    start({{"account", nullptr}});
    auto signedOut = makeStore();
    run([&](auto done) { signedOut->refresh(done); });
    EXPECT_EQ(signedOut->message(), "OpenAIへのサインインが必要です。");
    EXPECT_FALSE(signedOut->isBusy());
}

} // namespace
} // namespace tomelet::llm::testing
