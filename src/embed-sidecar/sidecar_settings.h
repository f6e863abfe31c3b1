// The settings the embedding program reads from its environment, with their
// exact reading rules.
#pragma once

#include "platform/core/environment.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tomelet::embed {

inline constexpr std::string_view kModelIDVariable = "TOMELET_MLX_EMBEDDING_MODEL_ID";
inline constexpr std::string_view kBatchSizeVariable = "TOMELET_MLX_EMBEDDING_BATCH_SIZE";
inline constexpr std::string_view kBatchTokensVariable = "TOMELET_MLX_EMBEDDING_BATCH_TOKENS";
inline constexpr std::string_view kMaxTokensVariable = "TOMELET_MLX_EMBEDDING_MAX_TOKENS";
inline constexpr std::string_view kModelPathVariable = "TOMELET_MLX_EMBEDDING_MODEL_PATH";
inline constexpr std::string_view kOfflineLockVariable = "TOMELET_MLX_OFFLINE_LOCK";
inline constexpr std::string_view kLocalFilesOnlyVariable = "TOMELET_MLX_LOCAL_FILES_ONLY";

// The raw value (not trimmed) as a decimal integer with an optional sign;
// missing, malformed, out of range or below 1 gives the default.
std::int64_t positiveIntEnv(const Environment& env, std::string_view name, std::int64_t fallback);

// The model identifier: the variable unchanged when present (even empty),
// else the contract's local model.
std::string modelIdentifier(const Environment& env);

// On only for exactly "1".
bool offlineLock(const Environment& env);
bool localFilesOnly(const Environment& env);

struct EmbedderSettings {
    std::int64_t maxBatchSize = 32;
    std::int64_t maxBatchTokens = 32768;
    std::int64_t maxTokenCount = 8192;
};

// Reads the batch settings; throws RuntimeError when the maximum-token
// variable is present with any value but "8192".
EmbedderSettings readEmbedderSettings(const Environment& env);

} // namespace tomelet::embed
