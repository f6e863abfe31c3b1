// Token counts of one language-model thread, kept in the run logs and caches
// in a stored snake-case form.
#pragma once

#include "model/json_codec.h"
#include "model/json_value.h"

#include <cstdint>
#include <optional>

namespace tomelet {

struct CodexTokenUsage {
    std::int64_t inputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t reasoningOutputTokens = 0;
    std::int64_t totalTokens = 0;
    friend bool operator==(const CodexTokenUsage&, const CodexTokenUsage&) = default;

    // From the "tokenUsage" member of a "thread/tokenUsage/updated"
    // notification (its "total" object); none when unusable. Missing or
    // non-numeric counts are 0; fractions are dropped.
    static std::optional<CodexTokenUsage> fromThreadTokenUsage(const JSONValue& value);
    // The stored form: all five snake-case members, required.
    static CodexTokenUsage fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
