/*
 * Checks what the page-layout completion reports and sends for each provider. A test stores its
 * choice of provider and model in the fixture's settings, starts a scripted client if it needs
 * Codex, and then asks a newly built completion for its model settings or for an answer. Requests
 * are checked through what the peers kept: the request lists of the two HTTP servers and the log
 * file of the fake app-server. For Codex, the client must be started before the completion is
 * built, because the completion gets a plain pointer to it.
 */
#include "pagelayout/page_layout_completion.h"

#include "diagnostics/activity_log.h"
#include "llm/claude_api_key.h"
#include "llm/codex_app_server.h"
#include "model/codex_app_server_error.h"
#include "model/json_codec.h"
#include "model/llm_provider_error.h"
#include "pagelayout/page_layout_prompt_texts.h"
#include "platform/core/files.h"

#include "fake_ollama.h"
#include "loopback_server.h"
#include "fake_codex.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet::pagelayout {
namespace {

using json::Json;

// The page-layout completion against real peers: a loopback Ollama and
// Anthropic server and the scripted Codex app-server, all configured through
// settings of the test's own.
class PageLayoutCompletionTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the settings, the activity log and the fake Codex all
    // work with paths in this directory.
    tomelet::testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    std::shared_ptr<llm::MemoryKeyRing> ring = std::make_shared<llm::MemoryKeyRing>();
    tomelet::testing::FakeOllama ollama;
    tomelet::testing::LoopbackServer claude;
    TomeletActivityLog activityLog{dir / "events.ndjson"};
    // Null until startCodex runs. As the last member it is destroyed before the settings and the
    // activity log that its options were built from.
    std::unique_ptr<llm::CodexAppServer> codex;

    void SetUp() override {
        claude.on("POST", "/v1/messages", [](const httplib::Request&, httplib::Response& response) {
            // The answer is JSON inside a JSON string, hence the escaped quotes. Unwrapped, it is
            // {"page": 1} with its space, which the Claude check compares exactly.
            response.set_content(R"({"content": [{"type": "text", "text": "{\"page\": 1}"}], "stop_reason": "end_turn"})",
                                 "application/json");
        });
        settings->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        // No real picture is needed, since the peers only pass the bytes or the path along. The
        // Ollama test finds these same bytes again in base64.
        files::writeFileAtomically(dir / "page-00001.jpg", "jpeg bytes");
    }

    // Changes the shared settings, so it also decides the provider for completions built later in
    // the same test.
    void choose(llm::BookAnalysisProvider provider) { settings->set(llm::settingsKeys::provider, llm::rawValue(provider)); }

    // A fresh Codex client whose fake app-server follows `script`.
    void startCodex(const Json& script) {
        // Ends the old client before the new one is made. Assigning alone would construct the new
        // client first, and both would be alive in the same directory for a moment.
        codex.reset();
        codex = std::make_unique<llm::CodexAppServer>(
            tomelet::testing::fakeCodexOptions(dir, script, activityLog, settings));
    }

    // Built anew at each call, but over the same settings and key ring, so a test can change those
    // between calls. The Codex pointer is borrowed: calling startCodex again leaves an earlier
    // completion with a dangling pointer.
    SelectedProviderPageLayoutCompletion completion() {
        llm::ProviderSelectionContext context;
        // The empty environment keeps variables of the machine running the tests from influencing
        // the choice of provider or model.
        context.settings = llm::AISettingsSources{Environment::empty(), settings};
        context.keyRing = ring;
        context.claudeEndpoints = llm::ClaudeEndpoints::at(claude.baseURL());
        context.codex = codex.get();
        return SelectedProviderPageLayoutCompletion(context);
    }

    // What the fake app-server received with `method`, in order.
    std::vector<Json> codexReceived(const std::string& method) const {
        std::vector<Json> out;
        // Read afresh at each call, so it shows what had been logged by then; call it after the
        // completion has returned.
        auto log = files::readFile(dir / "fake.log");
        std::size_t start = 0;
        while (start < log.size()) {
            auto end = log.find('\n', start);
            auto line = Json::parse(log.substr(start, end - start));
            // Each log line is a JSON value of its own. Records without "received" are passed
            // over, and a received message without a method counts as having an empty one.
            if (line.contains("received") && line["received"].value("method", "") == method) out.push_back(line["received"]);
            start = end + 1;
        }
        return out;
    }
};

// An entry for a scripted model listing, with the one name serving as id, model and display name.
// The options start as an array so that a model without efforts is sent with [] and not null.
Json model(const std::string& name, std::vector<std::string> efforts, bool isDefault = false) {
    Json options = Json::array();
    for (const auto& e : efforts) options.push_back({{"reasoningEffort", e}, {"description", e}});
    return {{"id", name}, {"model", name}, {"displayName", name}, {"supportedReasoningEfforts", options}, {"isDefault", isDefault}};
}

Json signedIn() { return {{"type", "chatgpt"}, {"email", "reader@example.com"}}; }

TEST_F(PageLayoutCompletionTest, ClaudeAndOllamaRecordTheProvidersIdentity) {
    choose(llm::BookAnalysisProvider::claude);
    EXPECT_THROW(completion().modelSettings(), LLMProviderError);  // no key yet
    // The completion's context shares this ring, so the next completion finds the key without
    // anything being set up again.
    llm::saveClaudeAPIKey("key", *ring);
    settings->set(llm::settingsKeys::claudeModel, "claude-test");
    // The identity joins the provider and the model, so two models of one provider are told apart.
    // The effort is "high" although no effort was set.
    EXPECT_EQ(completion().modelSettings(),
              (DoclingPageLayoutModelSettings{"claude-test", "high", "anthropic:claude-test",
                                              llm::displayName(llm::BookAnalysisProvider::claude)}));

    choose(llm::BookAnalysisProvider::ollama);
    settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
    // For Ollama the effort is reported as "default", and the model keeps the name that was
    // stored, with no tag added.
    EXPECT_EQ(completion().modelSettings(),
              (DoclingPageLayoutModelSettings{"qwen3-vl", "default", "ollama:qwen3-vl",
                                              llm::displayName(llm::BookAnalysisProvider::ollama)}));

    // A model that can't see the page stops the run before any page is sent.
    ollama.setModels({{"llama3:latest", {"completion"}}});
    // The name without a tag must match the listed llama3:latest. If it didn't, the error would be
    // ollamaModelNotFound instead of the missing image support.
    settings->set(llm::settingsKeys::ollamaModel, "llama3");
    try {
        completion().modelSettings();
        FAIL();
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.errorCase(), LLMProviderError::Case::imageInputUnsupported);
    }
    // A model the server doesn't have fails its readiness.
    settings->set(llm::settingsKeys::ollamaModel, "missing");
    try {
        completion().modelSettings();
        FAIL();
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.errorCase(), LLMProviderError::Case::ollamaModelNotFound);
    }
    // Covers the whole test, including the lookup that succeeded: working out the model settings
    // must not cost a chat request.
    EXPECT_TRUE(ollama.chatRequests().empty());
}

TEST_F(PageLayoutCompletionTest, CodexModelAndEffortFollowTheListedModels) {
    choose(llm::BookAnalysisProvider::codex);
    // One row: what the listing offers, what the user selected, and the model and effort that must
    // come out. An empty selection means that the settings key is absent.
    struct Case {
        const char* name;
        Json models;  // null: the listing fails
        std::optional<std::string> selectedModel;
        std::optional<std::string> selectedEffort;
        std::string model;
        std::string effort;
    };
    // The model is the selected one, listed or not, then the listed default, then
    // "account-default". If that model is listed, "high" wins when it is offered or when no
    // efforts are given, then the selected effort if offered, then the model's own preference. If
    // it isn't listed, the selected effort is taken, or else "high". So m1 with low and high runs
    // at high although low is selected, while m2 with low and medium falls back to low when xhigh
    // is selected.
    const std::vector<Case> cases = {
        {"nothing listed or selected", Json::array(), {}, {}, "account-default", "high"},
        {"nothing listed", Json::array(), "gpt-x", "low", "gpt-x", "low"},
        {"a failing listing counts as empty", nullptr, {}, "medium", "account-default", "medium"},
        {"high is taken whenever offered", Json::array({model("m1", {"low", "high"})}), "m1", "low", "m1", "high"},
        {"a model without options runs at high", Json::array({model("m1", {})}), "m1", "low", "m1", "high"},
        {"the selected effort when offered", Json::array({model("m2", {"low", "medium"})}), "m2", "low", "m2", "low"},
        {"else the model's preferred effort", Json::array({model("m2", {"low", "medium"})}), "m2", "xhigh", "m2", "low"},
        {"a selected model not listed", Json::array({model("m1", {"low"})}), "gpt-x", {}, "gpt-x", "high"},
        {"the listed default model", Json::array({model("m1", {"low"}), model("m3", {"minimal", "medium"}, true)}), {},
         "medium", "m3", "medium"},
        {"no default model", Json::array({model("m1", {"low"})}), {}, "low", "account-default", "low"},
    };
    for (const auto& c : cases) {
        Json script{{"account", signedIn()}};
        // A failing listing is scripted as an error answer to that one method, while the account
        // stays signed in. The row then tests the fallback and not the sign-in check.
        if (c.models.is_null()) script["methods"] = {{"model/list", {{"error", "listing failed"}}}};
        else script["modelPages"] = Json::array({{{"data", c.models}}});
        startCodex(script);
        // The settings outlive the row, so a key that isn't selected has to be removed; otherwise
        // the previous row's choice would carry over.
        if (c.selectedModel) settings->set(llm::settingsKeys::openAIModel, *c.selectedModel);
        else settings->remove(llm::settingsKeys::openAIModel);
        if (c.selectedEffort) settings->set(llm::settingsKeys::openAIReasoningEffort, *c.selectedEffort);
        else settings->remove(llm::settingsKeys::openAIReasoningEffort);
        // Unlike with Claude and Ollama, the identity doesn't name the model: it is the same in
        // each row.
        EXPECT_EQ(completion().modelSettings(),
                  (DoclingPageLayoutModelSettings{c.model, c.effort, "openai-codex-app-server", "Codex app-server"}))
            << c.name;
    }

    // A null account means nobody is signed in. Unlike a failed listing, this is an error and has
    // no fallback.
    startCodex({{"account", nullptr}});
    try {
        completion().modelSettings();
        FAIL();
    } catch (const CodexAppServerError& e) {
        EXPECT_EQ(e.errorCase(), CodexAppServerError::Case::signInRequired);
    }
}

TEST_F(PageLayoutCompletionTest, CodexCompletionSendsTheEffortAndReturnsTheTurnsUsage) {
    choose(llm::BookAnalysisProvider::codex);
    // Differs on purpose from the "xhigh" passed to complete, so the check of turn/start can tell
    // which of the two was sent.
    settings->set(llm::settingsKeys::openAIReasoningEffort, "low");
    // The scripted turn reports its usage before the agent's message. The 200 cached tokens are
    // part of the 1200 input tokens, so the total is 1200 + 80 = 1280.
    startCodex({{"account", signedIn()},
                {"turn",
                 {{"notifications",
                   Json::array({{{"method", "thread/tokenUsage/updated"},
                                 {"params",
                                  {{"threadId", "$THREAD"},
                                   {"tokenUsage", {{"total", {{"inputTokens", 1200}, {"cachedInputTokens", 200},
                                                              {"outputTokens", 80}, {"totalTokens", 1280}}}}}}}}})},
                  {"items", Json::array({{{"type", "agentMessage"}, {"text", R"({"page":1})"}}})}}}});
    const auto schema = json::decode<JSONValue>(Json{{"type", "object"}});
    auto answer = completion().complete(dir.path(), "ページの指示", dir / "page-00001.jpg", schema, "xhigh");
    EXPECT_EQ(answer.text, R"({"page":1})");
    ASSERT_TRUE(answer.tokenUsage);
    EXPECT_EQ(answer.tokenUsage->inputTokens, 1200);
    EXPECT_EQ(answer.tokenUsage->cachedInputTokens, 200);
    EXPECT_EQ(answer.tokenUsage->totalTokens, 1280);

    // The fixed instructions travel once with the thread, while the page's prompt, image, schema
    // and effort belong to the turn.
    auto thread = codexReceived("thread/start");
    ASSERT_EQ(thread.size(), 1u);
    EXPECT_EQ(thread[0]["params"]["developerInstructions"], std::string(developerInstructions()));
    auto turn = codexReceived("turn/start");
    ASSERT_EQ(turn.size(), 1u);
    EXPECT_EQ(turn[0]["params"]["effort"], "xhigh");  // the run's effort, not the settings'
    EXPECT_EQ(turn[0]["params"]["outputSchema"], (Json{{"type", "object"}}));
    const auto& input = turn[0]["params"]["input"];
    ASSERT_EQ(input.size(), 2u);
    EXPECT_EQ(input[0]["text"], "ページの指示");
    // Codex gets the path of the image and not its bytes, so the file must still exist while the
    // turn runs.
    EXPECT_EQ(input[1]["path"], (dir / "page-00001.jpg").string());
}

TEST_F(PageLayoutCompletionTest, OtherProvidersGetOneImageAndNoEffort) {
    choose(llm::BookAnalysisProvider::ollama);
    settings->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
    // Message 0 is the system message and message 1 the page prompt. Echoing the prompt shows with
    // one comparison that it went out whole and that the answer came back unchanged.
    ollama.setChatHandler([](const Json& request) {
        return tomelet::testing::FakeOllamaReply::answer("answer for " + request["messages"][1]["content"].get<std::string>());
    });
    const auto schema = json::decode<JSONValue>(Json{{"type", "object"}, {"required", {"page"}}});
    auto answer = completion().complete(dir.path(), "ページの指示", dir / "page-00001.jpg", schema, "high");
    EXPECT_EQ(answer.text, "answer for ページの指示");
    EXPECT_FALSE(answer.tokenUsage);
    auto requests = ollama.chatRequests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent["messages"][0], (Json{{"role", "system"}, {"content", std::string(developerInstructions())}}));
    // The base64 form of "jpeg bytes", the content that SetUp wrote to the page file.
    EXPECT_EQ(sent["messages"][1]["images"], Json::array({"anBlZyBieXRlcw=="}));
    EXPECT_EQ(sent["format"], (Json{{"type", "object"}, {"required", {"page"}}}));
    // Searches the whole serialized request, so the effort would be found under whatever field
    // name it was sent.
    EXPECT_EQ(sent.dump().find("high"), std::string::npos);

    // A provider error passes on unchanged.
    ollama.setChatHandler([](const Json&) { return tomelet::testing::FakeOllamaReply::failure(503, "busy"); });
    try {
        completion().complete(dir.path(), "p", dir / "page-00001.jpg", schema, "high");
        FAIL();
    } catch (const LLMProviderError& e) {
        EXPECT_EQ(e.errorCase(), LLMProviderError::Case::httpFailure);
        EXPECT_EQ(e.status(), 503);
    }

    // The choice is read at each call.
    choose(llm::BookAnalysisProvider::claude);
    llm::saveClaudeAPIKey("key", *ring);
    // Ollama would still answer 503 here, so getting an answer at all shows that the new choice
    // was followed.
    auto fromClaude = completion().complete(dir.path(), "p", dir / "page-00001.jpg", schema, "high");
    EXPECT_EQ(fromClaude.text, R"({"page": 1})");
    auto body = Json::parse(claude.requests().back().body);
    std::size_t images = 0;
    // The comparison counts as 1 for an image part and as 0 for the others.
    for (const auto& part : body["messages"][0]["content"]) images += part["type"] == "image";
    EXPECT_EQ(images, 1u);
}

} // namespace
} // namespace tomelet::pagelayout
