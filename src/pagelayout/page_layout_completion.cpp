/*
 * Picks the model and effort for a run and sends single page requests, taking one path for Codex
 * and another for the other providers. The first talks to the Codex client directly; the second
 * goes through a structured completion provider obtained for the call. The settings methods check
 * that requests can work at all before they name a model. The methods share only context_, which
 * they read and don't change.
 */
#include "pagelayout/page_layout_completion.h"

#include "llm/codex_app_server.h"
#include "model/codex_app_server_error.h"
#include "model/llm_provider_error.h"
#include "pagelayout/page_layout_prompt_texts.h"

#include <algorithm>

namespace tomelet::pagelayout {

namespace {

// Stands in for a model name when the user selected none and the model list is empty or marks no
// default.
constexpr const char* kAccountDefaultModel = "account-default";
constexpr const char* kPreferredEffort = "high";

// Page assembly runs at "high" whenever the model offers it, whatever effort
// the settings name; otherwise at the selected effort when the model offers
// that, else at the model's own preference.
std::string effortFor(const llm::OpenAIModel& model, const std::optional<std::string>& selectedEffort) {
    const auto options = model.reasoningEffortOptions();
    auto offers = [&](const std::string& effort) {
        return std::any_of(options.begin(), options.end(),
                           [&](const auto& option) { return option.reasoningEffort == effort; });
    };
    // A model that lists no effort options gets "high" as well.
    if (options.empty() || offers(kPreferredEffort)) return kPreferredEffort;
    // With options low and medium, a selected "low" is kept, while a selected effort that isn't on
    // offer falls through to the model's preference.
    if (selectedEffort && offers(*selectedEffort)) return *selectedEffort;
    return model.preferredReasoningEffort();
}

} // namespace

SelectedProviderPageLayoutCompletion::SelectedProviderPageLayoutCompletion(llm::ProviderSelectionContext context)
    : context_(std::move(context)) {}

llm::CodexAppServer& SelectedProviderPageLayoutCompletion::codex() const {
    return context_.codex ? *context_.codex : llm::CodexAppServer::shared();
}

DoclingPageLayoutModelSettings SelectedProviderPageLayoutCompletion::modelSettings(std::stop_token stop) {
    const auto choice = llm::currentBookAnalysisProvider(context_.settings);
    if (choice == llm::BookAnalysisProvider::codex) return codexModelSettings(stop);

    auto provider = llm::selectedStructuredCompletionProvider(context_);
    // Comes before the image check and the identity, so a provider that isn't ready fails with its
    // own error.
    provider->ensureReady(stop);
    // Every page request carries the page image; a model that can't see it
    // would fail every page, so the run stops before sending any.
    if (!provider->supportsImageInput(stop)) throw LLMProviderError::imageInputUnsupported();
    const auto identity = provider->identity();
    // "default" is recorded when the provider names no effort.
    return {identity.model, identity.reasoningEffort.value_or("default"), identity.provider, llm::displayName(choice)};
}

DoclingPageLayoutModelSettings SelectedProviderPageLayoutCompletion::codexModelSettings(std::stop_token stop) const {
    auto& client = codex();
    // Checked before the list is fetched: errors from listModels() are swallowed below, so a
    // missing sign-in has to surface here.
    if (!client.readAccount(stop)) throw CodexAppServerError::signInRequired();
    std::vector<llm::OpenAIModel> models;
    try {
        models = client.listModels(false, stop);
    } catch (const CancellationError&) {
        // This handler has to stay ahead of the general one, or a cancelled run could carry on
        // with fallback settings.
        throw;
    } catch (const Error&) {
        // Without the list the settings fall back as for an empty one.
    }
    const auto selectedModel = llm::selectedOpenAIModel(context_.settings);
    const auto selectedEffort = llm::selectedOpenAIReasoningEffort(context_.settings);
    const auto fallbackEffort = selectedEffort.value_or(kPreferredEffort);

    // These starting values hold unless a case below replaces them. With an empty list, a selected
    // model keeps its name and the effort stays the selected one, or "high" if none is selected.
    std::string model = kAccountDefaultModel;
    std::string effort = fallbackEffort;
    if (models.empty()) {
        if (selectedModel) model = *selectedModel;
    } else if (selectedModel) {
        model = *selectedModel;
        // A selected model missing from the list is still used, but with the fallback effort,
        // since its options are unknown.
        auto listed = std::find_if(models.begin(), models.end(), [&](const auto& m) { return m.model == *selectedModel; });
        if (listed != models.end()) effort = effortFor(*listed, selectedEffort);
    } else {
        // Without a selection the first model marked as default is taken; an absent mark counts as
        // not default.
        auto preset = std::find_if(models.begin(), models.end(), [](const auto& m) { return m.isDefault.value_or(false); });
        if (preset != models.end()) {
            model = preset->model;
            effort = effortFor(*preset, selectedEffort);
        }
    }
    return {model, effort, kCodexProvider, kCodexProviderLabel};
}

PageLayoutCompletion SelectedProviderPageLayoutCompletion::complete(const std::filesystem::path& workingFolder,
                                                                    const std::string& prompt,
                                                                    const std::filesystem::path& image,
                                                                    const JSONValue& outputSchema,
                                                                    const std::string& reasoningEffort,
                                                                    std::stop_token stop) {
    const std::string instructions(developerInstructions());
    // Decided again for this request, independently of what modelSettings() returned earlier.
    if (llm::currentBookAnalysisProvider(context_.settings) == llm::BookAnalysisProvider::codex) {
        auto answer = codex().completeStructured(workingFolder, prompt, {image}, outputSchema, instructions,
                                                 reasoningEffort, stop);
        return {std::move(answer.text), answer.usage};
    }
    llm::StructuredCompletionRequest request;
    request.workingDirectory = workingFolder;
    request.prompt = prompt;
    request.imageURLs = {image};
    request.outputSchema = outputSchema;
    request.developerInstructions = instructions;
    // Only Codex takes the page-layout effort; other providers use their own.
    auto provider = llm::selectedStructuredCompletionProvider(context_);
    return {provider->complete(request, stop), std::nullopt};
}

} // namespace tomelet::pagelayout
