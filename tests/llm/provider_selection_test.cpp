/*
 * Checks which provider is built from an environment variable, the stored settings and the key
 * ring, and what the provider reads later. The tests go through one helper that fills a selection
 * context, then tell the results apart by casting to the concrete type. A null cast therefore
 * means that another provider was chosen.
 */
#include "llm/provider_selection.h"

#include "llm/claude_api_key.h"
#include "llm/codex_provider.h"
#include "llm/ollama_provider.h"
#include "model/llm_provider_error.h"

#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::llm {
namespace {

class ProviderSelectionTest : public ::testing::Test {
protected:
    tomelet::testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    std::shared_ptr<MemoryKeyRing> ring = std::make_shared<MemoryKeyRing>();

    // Each call makes a new context around the same settings and key ring, so a test can change
    // either one between calls or after a provider is built. A test that sends a Claude request
    // must pass its own endpoints, because the default is the real service.
    std::shared_ptr<StructuredCompletionProvider> select(Environment environment,
                                                         ClaudeEndpoints claude = ClaudeEndpoints::anthropic()) {
        ProviderSelectionContext context;
        context.settings = AISettingsSources{std::move(environment), settings};
        context.keyRing = ring;
        context.claudeEndpoints = std::move(claude);
        return selectedStructuredCompletionProvider(context);
    }
};

TEST_F(ProviderSelectionTest, TheEnvironmentChoosesExactlyAndEachCallBuildsAFreshSession) {
    settings->set(settingsKeys::provider, "claude");
    settings->set(settingsKeys::ollamaBaseURL, "http://127.0.0.1:9/ollama");
    // The variable beats the stored "claude", while the base URL still comes from the settings,
    // because the environment doesn't give one.
    auto first = std::dynamic_pointer_cast<OllamaStructuredCompletionProvider>(
        select(Environment({{"TOMELET_LLM_PROVIDER", "ollama"}})));
    auto second = std::dynamic_pointer_cast<OllamaStructuredCompletionProvider>(
        select(Environment({{"TOMELET_LLM_PROVIDER", "ollama"}})));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->baseURL(), "http://127.0.0.1:9/ollama");
    EXPECT_NE(first->session(), second->session());
    EXPECT_EQ(first->session()->configuration().requestTimeoutSeconds, 900);
    EXPECT_EQ(first->session()->configuration().resourceTimeoutSeconds, 900);

    // The value must match exactly: "Claude" and " claude" are neither case-folded nor trimmed.
    // They lead to Codex and not back to the stored "claude", so a variable that is set hides the
    // setting.
    for (const char* value : {"Claude", "", "codex", " claude"}) {
        EXPECT_TRUE(std::dynamic_pointer_cast<CodexStructuredCompletionProvider>(
            select(Environment({{"TOMELET_LLM_PROVIDER", value}}))))
            << "'" << value << "'";
    }
    // With no variable the stored "claude" decides, and once that is removed Codex is the default.
    EXPECT_TRUE(std::dynamic_pointer_cast<ClaudeStructuredCompletionProvider>(select(Environment::empty())));
    settings->remove(settingsKeys::provider);
    EXPECT_TRUE(std::dynamic_pointer_cast<CodexStructuredCompletionProvider>(select(Environment::empty())));
}

TEST_F(ProviderSelectionTest, AClaudeProviderBuiltBeforeTheKeyWasSavedFindsIt) {
    tomelet::testing::LoopbackServer server;
    server.on("POST", "/v1/messages", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"content": [{"type": "text", "text": "{}"}]})", "application/json");
    });
    auto claude = select(Environment({{"TOMELET_LLM_PROVIDER", "claude"}}), ClaudeEndpoints::at(server.baseURL()));
    EXPECT_THROW(claude->ensureReady(), LLMProviderError);
    // The same provider object must now find the key, so it has to look in the ring when used and
    // not keep what it saw when built.
    saveClaudeAPIKey("later", *ring);
    EXPECT_NO_THROW(claude->ensureReady());
    EXPECT_EQ(claude->complete({}), "{}");
    EXPECT_EQ(server.requests().back().header("x-api-key"), "later");
}

} // namespace
} // namespace tomelet::llm
