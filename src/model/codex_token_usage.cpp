/*
 * Reads token counts from two JSON shapes and writes one of them. The live camel-case shape is
 * read leniently, so a bad count becomes 0, while the stored snake-case shape demands all five
 * members. toJSON writes the keys that fromJSON requires, so the two must change together.
 */
#include "model/codex_token_usage.h"

#include <cmath>

namespace tomelet {

namespace {
std::int64_t count(const JSONValue& total, const char* key) {
    auto* v = total.member(key);
    if (!v || !v->number()) return 0;
    double d = std::trunc(*v->number());
    // Out-of-range counts become 0 rather than overflowing.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
    // The cast is defined only because of the range check before it. 2^63 fits a double but not an
    // int64, hence the excluded upper bound.
    return static_cast<std::int64_t>(d);
}
} // namespace

std::optional<CodexTokenUsage> CodexTokenUsage::fromThreadTokenUsage(const JSONValue& value) {
    auto* total = value.member("total");
    // Only a missing or non-object "total" gives none; an empty object gives five zeros.
    if (!total || !total->object()) return std::nullopt;
    return CodexTokenUsage{count(*total, "inputTokens"), count(*total, "cachedInputTokens"), count(*total, "outputTokens"),
                           count(*total, "reasoningOutputTokens"), count(*total, "totalTokens")};
}

CodexTokenUsage CodexTokenUsage::fromJSON(const json::Reader& r) {
    return {r.required<std::int64_t>("input_tokens"), r.required<std::int64_t>("cached_input_tokens"),
            r.required<std::int64_t>("output_tokens"), r.required<std::int64_t>("reasoning_output_tokens"),
            r.required<std::int64_t>("total_tokens")};
}

json::Json CodexTokenUsage::toJSON() const {
    return json::ObjectWriter()
        .set("input_tokens", inputTokens)
        .set("cached_input_tokens", cachedInputTokens)
        .set("output_tokens", outputTokens)
        .set("reasoning_output_tokens", reasoningOutputTokens)
        .set("total_tokens", totalTokens)
        .result();
}

} // namespace tomelet
