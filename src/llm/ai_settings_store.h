// The state behind the analysis-AI section of the settings window: which
// provider is chosen, the OpenAI account and models through Codex, the Claude
// key and models, the Ollama address and models. It lives on the main actor,
// writes every choice to the settings or the key ring, and reports each
// outcome in one message with a busy flag.
#pragma once

#include "llm/claude_provider.h"
#include "llm/codex_executable.h"
#include "llm/codex_messages.h"
#include "llm/key_ring.h"
#include "llm/structured_completion.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::llm {

class CodexAppServer;

// What the settings store talks to; the application's own by default.
struct OpenAISettingsStoreDependencies {
    // The shared main actor when null.
    MainActor* mainActor = nullptr;
    AISettingsSources settings;
    // The system key ring when null.
    std::shared_ptr<KeyRing> keyRing;
    // The shared Codex client when null.
    CodexAppServer* codex = nullptr;
    // CodexExecutable::current when empty (it blocks: run off the main actor).
    std::function<std::optional<CodexExecutable>()> findCodex;
    ClaudeEndpoints claudeEndpoints = ClaudeEndpoints::anthropic();
    // The shared HTTP client when null.
    http::HttpClient* httpClient = nullptr;
    // Runs blocking work off the main actor; a detached thread when empty.
    std::function<void(std::function<void()>)> background;
};

class OpenAISettingsStore : public std::enable_shared_from_this<OpenAISettingsStore> {
public:
    enum class Property {
        account,
        models,
        selectedModel,
        selectedReasoningEffort,
        isBusy,
        message,
        codexExecutable,
        provider,
        ollamaModels,
        selectedOllamaModel,
        ollamaBaseURL,
        ollamaSupportsVision,
        claudeModels,
        selectedClaudeModel,
        hasClaudeAPIKey,
        claudeAPIKeyDraft,
    };

    using Dependencies = OpenAISettingsStoreDependencies;

    // Reads the settings only; loading starts with refresh().
    static std::shared_ptr<OpenAISettingsStore> make(Dependencies dependencies = {});

    // Emitted on the main actor after a published property changed.
    Signal<Property> changed;

    const std::optional<OpenAIAccount>& account() const { return account_; }
    const std::vector<OpenAIModel>& models() const { return models_; }
    const std::string& selectedModel() const { return selectedModel_; }
    const std::string& selectedReasoningEffort() const { return selectedReasoningEffort_; }
    bool isBusy() const { return isBusy_; }
    const std::string& message() const { return message_; }
    const std::optional<CodexExecutable>& codexExecutable() const { return codexExecutable_; }
    BookAnalysisProvider provider() const { return provider_; }
    // The value of TOMELET_LLM_PROVIDER when the environment sets it: the
    // environment then decides the provider (a choice snaps back to it).
    std::optional<std::string> providerPinnedByEnvironment() const;
    const std::vector<std::string>& ollamaModels() const { return ollamaModels_; }
    const std::string& selectedOllamaModel() const { return selectedOllamaModel_; }
    const std::string& ollamaBaseURL() const { return ollamaBaseURL_; }
    std::optional<bool> ollamaSupportsVision() const { return ollamaSupportsVision_; }
    const std::vector<ClaudeModel>& claudeModels() const { return claudeModels_; }
    const std::string& selectedClaudeModel() const { return selectedClaudeModel_; }
    bool hasClaudeAPIKey() const { return hasClaudeAPIKey_; }
    const std::string& claudeAPIKeyDraft() const { return claudeAPIKeyDraft_; }

    // The two fields the view edits directly.
    void setClaudeAPIKeyDraft(std::string draft);
    void setOllamaBaseURL(std::string address);

    bool isCodexAvailable() const { return codexExecutable_.has_value(); }
    const OpenAIModel* selectedModelRecord() const;
    std::optional<OpenAIReasoningEffortOption> selectedReasoningEffortOption() const;

    // The asynchronous operations return at once; `done` runs on the main
    // actor when the operation has written its results.
    using Done = std::function<void()>;
    void refresh(Done done = {});
    void signIn(Done done = {});
    void refreshModels(Done done = {});
    void signOut(Done done = {});
    void selectModel(const std::string& model);
    void selectReasoningEffort(const std::string& effort);
    void selectProvider(BookAnalysisProvider choice);
    void refreshClaude(Done done = {});
    void selectClaudeModel(const std::string& id);
    void saveClaudeKey();
    void deleteClaudeKey();
    void refreshOllama(Done done = {});
    void connectOllama();
    void selectOllamaModel(const std::string& name);

    explicit OpenAISettingsStore(Dependencies dependencies);

private:
    template <class T>
    struct Outcome {
        std::optional<T> value;
        std::shared_ptr<const Error> error;
    };
    // Runs `work` off the main actor, then `then` with its outcome on it.
    template <class T>
    void offMain(std::function<T()> work, std::function<void(Outcome<T>)> then);
    // Starts an operation as its own main-actor task.
    void startTask(std::function<void(Done)> operation);

    template <class T>
    void publish(T& field, T value, Property property);
    void setBusy(bool busy) { publish(isBusy_, busy, Property::isBusy); }
    void setMessage(std::string message) { publish(message_, std::move(message), Property::message); }
    void report(const Error& error, const char* fallback);

    void refreshOpenAI(Done done);
    // Fills `models`, chooses and saves a model; throws the no-image-model error.
    void applyModels(std::vector<OpenAIModel> listed);
    void loadModels(std::function<void(std::shared_ptr<const Error>)> then);
    void refreshOllamaVision(const std::string& name);

    Settings& settings() const;
    CodexAppServer& codex() const;
    KeyRing& keyRing() const;
    MainActor& mainActor() const;

    Dependencies dependencies_;

    std::optional<OpenAIAccount> account_;
    std::vector<OpenAIModel> models_;
    std::string selectedModel_;
    std::string selectedReasoningEffort_;
    bool isBusy_ = false;
    std::string message_;
    std::optional<CodexExecutable> codexExecutable_;
    BookAnalysisProvider provider_;
    std::vector<std::string> ollamaModels_;
    std::string selectedOllamaModel_;
    std::string ollamaBaseURL_;
    std::optional<bool> ollamaSupportsVision_;
    std::vector<ClaudeModel> claudeModels_;
    std::string selectedClaudeModel_;
    bool hasClaudeAPIKey_ = false;
    std::string claudeAPIKeyDraft_;
};

} // namespace tomelet::llm
