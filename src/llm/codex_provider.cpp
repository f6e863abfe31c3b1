/*
 * Turns structured-completion requests into calls on a Codex client and picks the agent's final
 * text out of turn results. The provider holds only a client pointer and its settings sources, and
 * looks the client up again on each use. The free functions work without a provider: one pair
 * measures a request's image bytes against a budget read from the environment, the other searches
 * turn items from the end.
 */
#include "llm/codex_provider.h"

#include "diagnostics/activity_log.h"
#include "llm/codex_app_server.h"
#include "model/codex_app_server_error.h"
#include "platform/core/configuration.h"
#include "platform/core/text.h"

#include <algorithm>

namespace tomelet::llm {

CodexStructuredCompletionProvider::CodexStructuredCompletionProvider(CodexAppServer* client, AISettingsSources settings)
    : client_(client), settings_(std::move(settings)) {}

// The pointer is borrowed, so a client passed to the constructor must outlive the provider; null
// falls back to the shared one.
CodexAppServer& CodexStructuredCompletionProvider::client() const {
    return client_ ? *client_ : CodexAppServer::shared();
}

// Settings are read on each call, so the identity follows a changed selection; unset values become
// "account-default" and "high".
ProviderIdentity CodexStructuredCompletionProvider::identity() const {
    return {"openai-codex-app-server", selectedOpenAIModel(settings_).value_or("account-default"),
            selectedOpenAIReasoningEffort(settings_).value_or("high")};
}

void CodexStructuredCompletionProvider::ensureReady(std::stop_token stop) {
    if (!client().readAccount(stop)) throw CodexAppServerError::signInRequired();
}

std::string CodexStructuredCompletionProvider::complete(const StructuredCompletionRequest& r, std::stop_token stop) {
    return client()
        .completeStructured(r.workingDirectory, r.prompt, r.imageURLs, r.outputSchema, r.developerInstructions,
                            r.reasoningEffort, stop)
        .text;
}

std::int64_t codexRequestImageByteBudget(const Environment& environment) {
    constexpr std::int64_t fallback = 8'000'000;
    auto raw = environment.get("TOMELET_CODEX_MAX_REQUEST_IMAGE_BYTES");
    if (!raw) return fallback;
    // Only blanks and tabs are trimmed; a line break makes the value unusable.
    auto b = raw->find_first_not_of(" \t");
    auto e = raw->find_last_not_of(" \t");
    // A value of blanks alone has no first character to keep; leaving here also keeps the substr
    // below from starting at npos.
    if (b == std::string::npos) return fallback;
    auto parsed = parseDecimalInteger(std::string_view(*raw).substr(b, e - b + 1));
    if (!parsed) return fallback;
    // A parsed number is pulled into range, not rejected: 500000 gives 1000000 and 20000000 gives
    // 12000000.
    return std::clamp<std::int64_t>(*parsed, 1'000'000, 12'000'000);
}

void checkCodexRequestSize(const std::string& prompt, std::int64_t images, std::int64_t imageBytes,
                           const Environment& environment, TomeletActivityLog* log) {
    // The budget itself is still allowed: with the fallback, 8000000 bytes log nothing and 8000001
    // do.
    if (imageBytes <= codexRequestImageByteBudget(environment)) return;
    auto& target = log ? *log : TomeletActivityLog::shared();
    target.log(TomeletLogLevel::warning, "codex", "request.large",
               "A Codex request attaches more image bytes than the request budget", std::nullopt, std::nullopt,
               {{"images", std::to_string(images)},
                {"imageBytes", std::to_string(imageBytes)},
                {"promptCharacters", std::to_string(text::graphemeCount(prompt))}});
}

std::optional<std::string> lastAgentMessageText(const JSONValue::Array& items) {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        auto* type = it->member("type");
        auto* text = it->member("text");
        if (type && type->string() && *type->string() == "agentMessage" && text && text->string() &&
            !text->string()->empty()) {
            return *text->string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> finalAgentMessageText(const JSONValue& result, const std::vector<std::string>& collected) {
    if (auto* turn = result.member("turn"); turn && turn->object()) {
        if (auto* items = turn->member("items"); items && items->array()) {
            // Items without a usable message don't end the search; control falls through to the
            // collected texts.
            if (auto text = lastAgentMessageText(*items->array())) return text;
        }
    }
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        if (!it->empty()) return *it;
    }
    return std::nullopt;
}

} // namespace tomelet::llm
