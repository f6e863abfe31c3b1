// Structured completions from a model of an Ollama server (by default on this
// computer, so text and images stay here); also its model list and the
// image capability of a model.
#pragma once

#include "llm/provider_http_session.h"
#include "llm/structured_completion.h"
#include "model/json_codec.h"

#include <memory>
#include <string>
#include <vector>

namespace tomelet::llm {

inline constexpr int kOllamaContextTokens = 32768;

class OllamaStructuredCompletionProvider final : public StructuredCompletionProvider {
public:
    // The model is read from `settings` at each use; the address is fixed here.
    OllamaStructuredCompletionProvider(std::string baseURL, std::shared_ptr<ProviderHTTPSession> session,
                                       AISettingsSources settings = {});

    ProviderIdentity identity() const override;
    // A selected model that the server has installed.
    void ensureReady(std::stop_token stop = {}) override;
    bool supportsImageInput(std::stop_token stop = {}) override;
    std::string complete(const StructuredCompletionRequest& request, std::stop_token stop = {}) override;

    std::vector<std::string> installedModelNames(std::stop_token stop = {}) const;
    bool supportsVision(const std::string& model, std::stop_token stop = {}) const;
    std::string postJSON(const std::string& path, const json::Json& object, std::stop_token stop = {},
                         double timeoutSeconds = kProviderQuickCallTimeoutSeconds) const;
    std::string send(const http::Request& request, std::stop_token stop = {}) const;

    const std::string& baseURL() const { return baseURL_; }
    const std::shared_ptr<ProviderHTTPSession>& session() const { return session_; }

    // The chat body: system and user messages, "images" only when there are any.
    static json::Json makeChatBody(const std::string& model, const std::string& developerInstructions,
                                   const std::string& prompt, const std::vector<std::string>& base64Images,
                                   const JSONValue& outputSchema);

private:
    std::string endpoint(const std::string& path) const;
    std::string requireModel() const;
    std::string baseURL_;
    std::shared_ptr<ProviderHTTPSession> session_;
    AISettingsSources settings_;
};

// A selected model matches an installed name that equals it or that begins
// with it followed directly by ":" ("qwen3-vl" matches "qwen3-vl:latest").
bool ollamaModelMatches(const std::string& selected, const std::string& installed);
// The base address with the path's components appended (a base path stays).
std::string ollamaEndpointURL(const std::string& baseURL, const std::string& path);

std::vector<std::string> parseOllamaModelNames(const std::string& body);
bool parseOllamaVisionCapability(const std::string& body);
std::string parseOllamaChatContent(const std::string& body);

} // namespace tomelet::llm
