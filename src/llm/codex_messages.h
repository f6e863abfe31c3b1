// The records read from the Codex app-server's JSON lines, and the small rules
// derived from its model and account records.
#pragma once

#include "llm/structured_completion.h"
#include "model/codex_token_usage.h"
#include "model/json_codec.h"
#include "model/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::llm {

struct RPCFailure {
    std::optional<std::int64_t> code;
    std::string message;
    static RPCFailure fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One line from the app-server: a response (id + result/error) or a notification.
struct RPCIncoming {
    std::optional<std::int64_t> id;
    std::optional<JSONValue> result;  // JSON null counts as absent
    std::optional<RPCFailure> error;
    std::optional<std::string> method;
    std::optional<JSONValue> params;
    static RPCIncoming fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct LoginStartResponse {
    std::string type;
    std::string authUrl;
    std::string loginId;
    static LoginStartResponse fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct OpenAIAccount {
    std::string type;
    std::optional<std::string> email;
    std::optional<std::string> planType;
    friend bool operator==(const OpenAIAccount&, const OpenAIAccount&) = default;
    // The account line of the settings section.
    std::string displayLabel() const;
    static OpenAIAccount fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct AccountReadResponse {
    std::optional<OpenAIAccount> account;
    bool requiresOpenaiAuth = false;
    static AccountReadResponse fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct OpenAIReasoningEffortOption {
    std::string reasoningEffort;
    std::string description;
    friend bool operator==(const OpenAIReasoningEffortOption&, const OpenAIReasoningEffortOption&) = default;
    static OpenAIReasoningEffortOption fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct OpenAIModel {
    std::string id;
    std::string model;
    std::string displayName;
    std::optional<std::string> description;
    std::optional<bool> hidden;
    std::optional<std::string> defaultReasoningEffort;
    std::optional<std::vector<OpenAIReasoningEffortOption>> supportedReasoningEfforts;
    std::optional<std::vector<std::string>> inputModalities;
    std::optional<bool> isDefault;
    friend bool operator==(const OpenAIModel&, const OpenAIModel&) = default;

    std::vector<OpenAIReasoningEffortOption> reasoningEffortOptions() const;
    std::string preferredReasoningEffort() const;
    // Saves this model as the selection with a fitting effort.
    void saveSelection(const AISettingsSources& sources = {}) const;
    // Saves this model and `effort` when the model offers it; else nothing.
    void saveReasoningEffort(const std::string& effort, Settings& settings = *Settings::shared()) const;

    static OpenAIModel fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct OpenAIModelListResponse {
    std::vector<OpenAIModel> data;
    std::optional<std::string> nextCursor;
    static OpenAIModelListResponse fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

using tomelet::CodexTokenUsage;

// The Japanese label of a reasoning-effort value ("high" → "高精度").
std::string reasoningEffortLabel(const std::string& effort);

} // namespace tomelet::llm
