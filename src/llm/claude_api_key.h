// The Anthropic API key in the key ring: read at every use, saved trimmed,
// deleted on request.
#pragma once

#include "llm/key_ring.h"

#include <optional>
#include <string>
#include <string_view>

namespace tomelet::llm {

inline constexpr const char* kClaudeKeyRingService = "app.tomelet.claude";
inline constexpr const char* kClaudeKeyRingAccount = "anthropic-api-key";

// The stored key, trimmed; none when nothing (or only blanks) is stored.
// The key ring's errors pass on.
std::optional<std::string> readClaudeAPIKey(KeyRing& ring = *KeyRing::system());
// Trims; a text of blanks only deletes the stored key.
void saveClaudeAPIKey(std::string_view key, KeyRing& ring = *KeyRing::system());
// Deleting when nothing is stored is fine.
void deleteClaudeAPIKey(KeyRing& ring = *KeyRing::system());

} // namespace tomelet::llm
