// The phrase test that tells a passing failure of a language-model request
// (overload, rate limit, dropped connection) from a lasting one by its text.
#pragma once

#include <array>
#include <string_view>

namespace tomelet {

// Phrases that mean retrying can't help; they win over the retry phrases.
inline constexpr std::array<std::string_view, 12> kNeverRetryPhrases{
    "unauthorized", "401", "403", "forbidden", "sign in", "sign-in", "login", "log in", "authentication", "api key",
    "invalid_request", "schema"};

// Phrases of failures that pass.
inline constexpr std::array<std::string_view, 29> kRetryPhrases{
    "at capacity",       "capacity",          "rate limit",     "rate_limit",      "ratelimit",
    "too many requests", "429",               "overloaded",     "server error",    "internal error",
    "bad gateway",       "service unavailable", "gateway timeout", "500",           "502",
    "503",               "504",               "temporarily",    "try again",       "connection reset",
    "connection closed", "connection lost",   "network",        "stream disconnected", "stream error",
    "econnreset",        "broken pipe",       "websocket closed", "before response.completed"};

// True when the lower-cased text holds a retry phrase and no never-retry phrase.
bool transientErrorMessageMatches(std::string_view text);

} // namespace tomelet
