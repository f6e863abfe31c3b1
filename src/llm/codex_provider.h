// The default structured-completion provider: OpenAI models through the
// user's own `codex` program, driven by the shared Codex client.
#pragma once

#include "llm/structured_completion.h"
#include "model/json_value.h"
#include "platform/core/environment.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {
class TomeletActivityLog;
}

namespace tomelet::llm {

class CodexAppServer;

class CodexStructuredCompletionProvider final : public StructuredCompletionProvider {
public:
    // `client` defaults to the shared Codex client.
    explicit CodexStructuredCompletionProvider(CodexAppServer* client = nullptr, AISettingsSources settings = {});
    ProviderIdentity identity() const override;
    void ensureReady(std::stop_token stop = {}) override;
    bool supportsImageInput(std::stop_token = {}) override { return true; }
    std::string complete(const StructuredCompletionRequest& request, std::stop_token stop = {}) override;

private:
    CodexAppServer& client() const;
    CodexAppServer* client_;
    AISettingsSources settings_;
};

// Image bytes one request may carry before a warning is logged
// (TOMELET_CODEX_MAX_REQUEST_IMAGE_BYTES, 8,000,000 within 1,000,000…12,000,000).
std::int64_t codexRequestImageByteBudget(const Environment& environment);
// Logs "request.large" when the images exceed the budget; never fails and
// never changes the request.
void checkCodexRequestSize(const std::string& prompt, std::int64_t images, std::int64_t imageBytes,
                           const Environment& environment = Environment::process(),
                           TomeletActivityLog* log = nullptr);
// The text of the last agent message with a non-empty text.
std::optional<std::string> lastAgentMessageText(const JSONValue::Array& items);
// From a turn result's items, else the last non-empty collected text.
std::optional<std::string> finalAgentMessageText(const JSONValue& result, const std::vector<std::string>& collected);

} // namespace tomelet::llm
