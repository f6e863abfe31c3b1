/*
 * Trims the key both when saving and when reading, so a blank stored text counts as no key.
 */
#include "llm/claude_api_key.h"

#include "platform/core/text.h"

namespace tomelet::llm {

std::optional<std::string> readClaudeAPIKey(KeyRing& ring) {
    auto stored = ring.load(kClaudeKeyRingService, kClaudeKeyRingAccount);
    if (!stored) return std::nullopt;
    auto key = text::trimmed(*stored);
    if (key.empty()) return std::nullopt;
    return key;
}

void saveClaudeAPIKey(std::string_view key, KeyRing& ring) {
    auto trimmed = text::trimmed(key);
    if (trimmed.empty()) {
        deleteClaudeAPIKey(ring);
        // Without this return, the empty text would be saved right after the removal.
        return;
    }
    ring.save(kClaudeKeyRingService, kClaudeKeyRingAccount, trimmed);
}

void deleteClaudeAPIKey(KeyRing& ring) { ring.remove(kClaudeKeyRingService, kClaudeKeyRingAccount); }

} // namespace tomelet::llm
