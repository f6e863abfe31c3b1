/*
 * Builds the completion provider the settings currently name. Each call makes a new provider, and
 * for Claude and Ollama a new HTTP session, so a changed choice takes effect on the next call.
 */
#include "llm/provider_selection.h"

#include "llm/claude_api_key.h"
#include "llm/codex_provider.h"
#include "llm/ollama_provider.h"

namespace tomelet::llm {

std::shared_ptr<StructuredCompletionProvider> selectedStructuredCompletionProvider(
    const ProviderSelectionContext& context) {
    switch (currentBookAnalysisProvider(context.settings)) {
    case BookAnalysisProvider::claude: {
        auto ring = context.keyRing ? context.keyRing : KeyRing::system();
        // The lambda holds its own share of the ring, which keeps it alive after the context is
        // gone.
        return std::make_shared<ClaudeStructuredCompletionProvider>(
            ProviderHTTPSession::makeEphemeral(context.httpClient), [ring] { return readClaudeAPIKey(*ring); },
            context.settings, context.claudeEndpoints);
    }
    case BookAnalysisProvider::ollama:
        return std::make_shared<OllamaStructuredCompletionProvider>(
            ollamaBaseURL(context.settings), ProviderHTTPSession::makeEphemeral(context.httpClient), context.settings);
    case BookAnalysisProvider::codex: break;
    }
    // A null codex client is fine here: the provider then uses the shared one.
    return std::make_shared<CodexStructuredCompletionProvider>(context.codex, context.settings);
}

} // namespace tomelet::llm
