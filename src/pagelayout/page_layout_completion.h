// How page layout reaches the language model: which model and reasoning
// effort a run uses, and one page request to the provider chosen in the AI
// settings. The choice is read at every call, so a changed setting applies to
// the next page request.
#pragma once

#include "llm/provider_selection.h"
#include "model/codex_token_usage.h"
#include "model/json_value.h"
#include "model/page_layout_records.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet::pagelayout {

// The answer of one page request.
struct PageLayoutCompletion {
    std::string text;
    // Only the Codex path reports the turn's token counts.
    std::optional<CodexTokenUsage> tokenUsage;
};

// The seam between a page-layout run and the model. Blocking calls; `complete`
// is called by several page workers at once.
class DoclingPageLayoutCompleting {
public:
    virtual ~DoclingPageLayoutCompleting() = default;

    // The model, effort, provider and its label a run records. Throws when the
    // provider isn't ready, can't take images, or (Codex) nobody is signed in.
    virtual DoclingPageLayoutModelSettings modelSettings(std::stop_token stop = {}) = 0;

    // One page request with the page image as the only image. `reasoningEffort`
    // is sent only to Codex. Provider errors pass on unchanged.
    virtual PageLayoutCompletion complete(const std::filesystem::path& workingFolder, const std::string& prompt,
                                          const std::filesystem::path& image, const JSONValue& outputSchema,
                                          const std::string& reasoningEffort, std::stop_token stop = {}) = 0;
};

// The production completion over the provider selected in the AI settings.
// Codex requests go straight to the Codex client with the page-layout effort;
// other providers get a fresh provider per call.
class SelectedProviderPageLayoutCompletion final : public DoclingPageLayoutCompleting {
public:
    inline static const std::string kCodexProvider = "openai-codex-app-server";
    inline static const std::string kCodexProviderLabel = "Codex app-server";

    // `context` says where the settings, keys and peers come from; its
    // `codex` is the Codex client (the application's when null).
    explicit SelectedProviderPageLayoutCompletion(llm::ProviderSelectionContext context = {});

    DoclingPageLayoutModelSettings modelSettings(std::stop_token stop = {}) override;
    PageLayoutCompletion complete(const std::filesystem::path& workingFolder, const std::string& prompt,
                                  const std::filesystem::path& image, const JSONValue& outputSchema,
                                  const std::string& reasoningEffort, std::stop_token stop = {}) override;

private:
    llm::CodexAppServer& codex() const;
    DoclingPageLayoutModelSettings codexModelSettings(std::stop_token stop) const;

    llm::ProviderSelectionContext context_;
};

} // namespace tomelet::pagelayout
