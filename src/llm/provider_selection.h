// Builds the provider chosen in the AI settings, anew at every call, so a
// changed choice takes effect with the next task.
#pragma once

#include "llm/claude_provider.h"
#include "llm/key_ring.h"
#include "llm/structured_completion.h"

#include <memory>

namespace tomelet::llm {

class CodexAppServer;

// Where the providers' settings, keys and peers come from; the application's
// own by default.
struct ProviderSelectionContext {
    AISettingsSources settings;
    // The system key ring when null.
    std::shared_ptr<KeyRing> keyRing;
    ClaudeEndpoints claudeEndpoints = ClaudeEndpoints::anthropic();
    // The shared HTTP client when null.
    http::HttpClient* httpClient = nullptr;
    // The shared Codex client when null.
    CodexAppServer* codex = nullptr;
};

// Never fails. Each Claude or Ollama provider gets a session of its own.
std::shared_ptr<StructuredCompletionProvider> selectedStructuredCompletionProvider(
    const ProviderSelectionContext& context = {});

} // namespace tomelet::llm
