/*
 * Translates the app-server's JSON messages to structs and back, and decides which reasoning
 * effort goes with a model. Decoding insists on the fields read with required and leaves the
 * others empty when absent. The effort methods build on reasoningEffortOptions(): the preferred
 * effort, the saved selection and the check of a user's choice all start from that list. The two
 * save methods write model and effort to the settings together.
 */
#include "llm/codex_messages.h"

#include "platform/core/localization.h"


namespace tomelet::llm {

// Only the message is required, since it is the part CodexLineChannel passes on in its rpc error;
// the code may be absent.
RPCFailure RPCFailure::fromJSON(const json::Reader& r) {
    RPCFailure v;
    v.code = r.optional<std::int64_t>("code");
    v.message = r.required<std::string>("message");
    return v;
}

json::Json RPCFailure::toJSON() const { return json::ObjectWriter().set("code", code).set("message", message).result(); }

// One type covers three kinds of line, so each field is optional: a response has an id with a
// result or error, a notification a method without an id, and a server request both id and method.
// Successful decoding doesn't tell which it is; the receiver must check.
RPCIncoming RPCIncoming::fromJSON(const json::Reader& r) {
    RPCIncoming v;
    v.id = r.optional<std::int64_t>("id");
    v.result = r.optional<JSONValue>("result");
    v.error = r.optional<RPCFailure>("error");
    v.method = r.optional<std::string>("method");
    v.params = r.optional<JSONValue>("params");
    return v;
}

json::Json RPCIncoming::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("result", result)
        .set("error", error)
        .set("method", method)
        .set("params", params)
        .result();
}

LoginStartResponse LoginStartResponse::fromJSON(const json::Reader& r) {
    // The values are matched to members by position. All three are strings, so a changed order
    // here or in the struct would still compile and mix them up.
    return {r.required<std::string>("type"), r.required<std::string>("authUrl"), r.required<std::string>("loginId")};
}

json::Json LoginStartResponse::toJSON() const {
    return json::ObjectWriter().set("type", type).set("authUrl", authUrl).set("loginId", loginId).result();
}

// An account type not known here still gets a general label, so callers can show the result
// directly.
std::string OpenAIAccount::displayLabel() const {
    if (type == "chatgpt") return email ? *email : std::string("ChatGPT");
    if (type == "apiKey") return "OpenAI API key";
    return "OpenAI";
}

OpenAIAccount OpenAIAccount::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("type"), r.optional<std::string>("email"), r.optional<std::string>("planType")};
}

json::Json OpenAIAccount::toJSON() const {
    return json::ObjectWriter().set("type", type).set("email", email).set("planType", planType).result();
}

// A reply without an account still decodes, but one without requiresOpenaiAuth doesn't.
AccountReadResponse AccountReadResponse::fromJSON(const json::Reader& r) {
    AccountReadResponse v;
    v.account = r.optional<OpenAIAccount>("account");
    v.requiresOpenaiAuth = r.required<bool>("requiresOpenaiAuth");
    return v;
}

json::Json AccountReadResponse::toJSON() const {
    return json::ObjectWriter().set("account", account).set("requiresOpenaiAuth", requiresOpenaiAuth).result();
}

OpenAIReasoningEffortOption OpenAIReasoningEffortOption::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("reasoningEffort"), r.required<std::string>("description")};
}

json::Json OpenAIReasoningEffortOption::toJSON() const {
    return json::ObjectWriter().set("reasoningEffort", reasoningEffort).set("description", description).result();
}

// The id, model and display name must be there. The rest stays optional, and the effort methods
// below supply fallbacks for what is absent.
OpenAIModel OpenAIModel::fromJSON(const json::Reader& r) {
    OpenAIModel v;
    v.id = r.required<std::string>("id");
    v.model = r.required<std::string>("model");
    v.displayName = r.required<std::string>("displayName");
    v.description = r.optional<std::string>("description");
    v.hidden = r.optional<bool>("hidden");
    v.defaultReasoningEffort = r.optional<std::string>("defaultReasoningEffort");
    v.supportedReasoningEfforts = r.optional<std::vector<OpenAIReasoningEffortOption>>("supportedReasoningEfforts");
    v.inputModalities = r.optional<std::vector<std::string>>("inputModalities");
    v.isDefault = r.optional<bool>("isDefault");
    return v;
}

json::Json OpenAIModel::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("model", model)
        .set("displayName", displayName)
        .set("description", description)
        .set("hidden", hidden)
        .set("defaultReasoningEffort", defaultReasoningEffort)
        .set("supportedReasoningEfforts", supportedReasoningEfforts)
        .set("inputModalities", inputModalities)
        .set("isDefault", isDefault)
        .result();
}

// An empty list counts the same as a missing one. In both cases a known default becomes the single
// option, with a localized description in place of the server's; with no default either, the
// result is empty.
std::vector<OpenAIReasoningEffortOption> OpenAIModel::reasoningEffortOptions() const {
    if (supportedReasoningEfforts && !supportedReasoningEfforts->empty()) return *supportedReasoningEfforts;
    if (defaultReasoningEffort && !defaultReasoningEffort->empty()) {
        return {{*defaultReasoningEffort, localized("モデルの既定値")}};
    }
    return {};
}

// An offered "high" beats the model's own default: low and high with default low gives high.
// Without "high" the default is used, even if the list lacks it, then the first option. Low and
// medium with no default gives low; a model that names no efforts gives medium.
std::string OpenAIModel::preferredReasoningEffort() const {
    auto options = reasoningEffortOptions();
    for (const auto& o : options) {
        if (o.reasoningEffort == "high") return "high";
    }
    if (defaultReasoningEffort && !defaultReasoningEffort->empty()) return *defaultReasoningEffort;
    if (!options.empty()) return options.front().reasoningEffort;
    return "medium";
}

void OpenAIModel::saveSelection(const AISettingsSources& sources) const {
    // Both old values must be read before the model is set below, or the comparison would see the
    // new model and keep an effort chosen for another one.
    auto previousModel = selectedOpenAIModel(sources);
    auto previousEffort = selectedOpenAIReasoningEffort(sources);
    auto options = reasoningEffortOptions();
    sources.settings->set(settingsKeys::openAIModel, model);
    std::string effort = preferredReasoningEffort();
    // Saving the same model again keeps the user's effort if it is still offered: a stored low
    // stays low although high is preferred. A different model starts from its preferred effort.
    // With no options nothing can match, so a stored low becomes medium.
    if (previousModel == model && previousEffort) {
        for (const auto& o : options) {
            if (o.reasoningEffort == *previousEffort) effort = *previousEffort;
        }
    }
    sources.settings->set(settingsKeys::openAIReasoningEffort, effort);
}

// An effort the model doesn't offer changes nothing, not even the stored model. An accepted one is
// saved with its model, so the stored pair belongs together.
void OpenAIModel::saveReasoningEffort(const std::string& effort, Settings& settings) const {
    for (const auto& o : reasoningEffortOptions()) {
        if (o.reasoningEffort == effort) {
            settings.set(settingsKeys::openAIModel, model);
            settings.set(settingsKeys::openAIReasoningEffort, effort);
            return;
        }
    }
}

// nextCursor may be absent, so a page without one decodes normally; the data list is required but
// may be empty.
OpenAIModelListResponse OpenAIModelListResponse::fromJSON(const json::Reader& r) {
    return {r.required<std::vector<OpenAIModel>>("data"), r.optional<std::string>("nextCursor")};
}

json::Json OpenAIModelListResponse::toJSON() const {
    return json::ObjectWriter().set("data", data).set("nextCursor", nextCursor).result();
}

// Matching is exact and case-sensitive. An effort name not listed here, such as one added by the
// server later, gets the last label instead of failing.
std::string reasoningEffortLabel(const std::string& effort) {
    if (effort == "none") return localized("標準");
    if (effort == "low") return localized("軽量");
    if (effort == "medium") return localized("バランス");
    if (effort == "high") return localized("高精度");
    if (effort == "xhigh") return localized("より高精度");
    if (effort == "max") return localized("最高精度");
    return localized("自動");
}

} // namespace tomelet::llm
