// Structured completions from Claude models through the Anthropic Messages
// API, with the key from the key ring; also the model list of the settings.
#pragma once

#include "llm/provider_http_session.h"
#include "llm/structured_completion.h"
#include "model/json_codec.h"
#include "model/json_value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::llm {

struct ClaudeModel {
    std::string id;
    std::string displayName;
    friend bool operator==(const ClaudeModel&, const ClaudeModel&) = default;

    static ClaudeModel fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The two endpoints: /v1/messages and /v1/models?limit=100 under one host.
struct ClaudeEndpoints {
    std::string messagesURL;
    std::string modelsURL;

    // The Anthropic API over HTTPS.
    static ClaudeEndpoints anthropic();
    // The same paths under another origin ("http://127.0.0.1:1234" in tests).
    static ClaudeEndpoints at(const std::string& origin);
};

inline constexpr const char* kClaudeAPIVersion = "2023-06-01";
inline constexpr const char* kClaudeFallbackBeta = "server-side-fallback-2026-07-01";
inline constexpr int kClaudeMaxTokens = 32000;

// Models that may hand an overloaded request to a fallback model.
bool isFallbackCapableClaudeModel(const std::string& model);
const std::vector<std::string>& claudeUnsupportedSchemaKeywords();

// A copy without the keywords the API refuses; property names stay.
JSONValue claudeCompatibleSchema(const JSONValue& schema);

// Reads the key at every use; none when no key is stored.
using ClaudeAPIKeyReader = std::function<std::optional<std::string>()>;

class ClaudeStructuredCompletionProvider final : public StructuredCompletionProvider {
public:
    ClaudeStructuredCompletionProvider(std::shared_ptr<ProviderHTTPSession> session, ClaudeAPIKeyReader apiKey,
                                       AISettingsSources settings = {},
                                       ClaudeEndpoints endpoints = ClaudeEndpoints::anthropic());

    ProviderIdentity identity() const override;
    void ensureReady(std::stop_token stop = {}) override;
    bool supportsImageInput(std::stop_token) override { return true; }
    std::string complete(const StructuredCompletionRequest& request, std::stop_token stop = {}) override;

    const std::shared_ptr<ProviderHTTPSession>& session() const { return session_; }

    static json::Json makeRequestBody(const std::string& model, const std::string& developerInstructions,
                                      const std::string& prompt, const std::vector<std::string>& base64Images,
                                      const JSONValue& outputSchema);
    static http::Request makeRequest(const std::string& key, const std::string& model, const json::Json& body,
                                     const ClaudeEndpoints& endpoints = ClaudeEndpoints::anthropic());
    // The answer's text; refusals, truncation and replies without text fail.
    static std::string parseResponse(const std::string& body);

private:
    std::string requireKey() const;
    std::shared_ptr<ProviderHTTPSession> session_;
    ClaudeAPIKeyReader apiKey_;
    AISettingsSources settings_;
    ClaudeEndpoints endpoints_;
};

// Sends on the session; a non-2xx status is LLMProviderError.httpFailure("Claude", …).
std::string sendClaudeRequest(const http::Request& request, const ProviderHTTPSession& session,
                              std::stop_token stop = {});
http::Request makeClaudeModelListRequest(const std::string& key,
                                         const ClaudeEndpoints& endpoints = ClaudeEndpoints::anthropic());
std::vector<ClaudeModel> parseClaudeModelList(const std::string& body);

} // namespace tomelet::llm
