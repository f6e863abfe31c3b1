/*
 * Turns environment variables into settings, with two policies for bad values: batch limits
 * quietly fall back to their defaults, while a wrong maximum-token value throws.
 */
#include "embed-sidecar/sidecar_settings.h"

#include "embed-sidecar/embedding_contract.h"
#include "embed-sidecar/runtime_error.h"
#include "platform/core/configuration.h"

namespace tomelet::embed {

std::int64_t positiveIntEnv(const Environment& env, std::string_view name, std::int64_t fallback) {
    auto raw = env.get(name);
    if (!raw) return fallback;
    auto value = parseDecimalInteger(*raw);
    // A number that parses can still be refused: "-5" or "0" as the batch size gives the fallback
    // of 32.
    if (!value || *value < 1) return fallback;
    return *value;
}

std::string modelIdentifier(const Environment& env) {
    return env.get(kModelIDVariable).value_or(std::string(defaultModelID));
}

bool offlineLock(const Environment& env) { return env.get(kOfflineLockVariable) == "1"; }
bool localFilesOnly(const Environment& env) { return env.get(kLocalFilesOnlyVariable) == "1"; }

EmbedderSettings readEmbedderSettings(const Environment& env) {
    EmbedderSettings settings;
    settings.maxBatchSize = positiveIntEnv(env, kBatchSizeVariable, 32);
    settings.maxBatchTokens = positiveIntEnv(env, kBatchTokensVariable, 32768);
    settings.maxTokenCount = BgeM3EmbeddingContract::defaultMaximumTokenCount;
    // The comparison is between strings, not numbers, so "08192" throws too; an unset variable
    // passes and keeps the contract's default.
    if (auto maximum = env.get(kMaxTokensVariable); maximum && *maximum != "8192") {
        throw RuntimeError("BGE-M3 corpus policy requires exactly 8192 maximum tokens");
    }
    return settings;
}

} // namespace tomelet::embed
