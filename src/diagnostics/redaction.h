// Removal of personal data and secrets from texts bound for logs and crash
// reports. Every scanner runs in time linear in the text's length.
#pragma once

#include <string>
#include <string_view>

namespace tomelet {

// Replaces the user part of home paths: "/Users/<name>" and "/home/<name>"
// keep their prefix and the name becomes "[REDACTED]"; "/root" and the real
// home folder ($HOME) count as home paths too ("/root" stays, the home folder
// becomes "[REDACTED_HOME]"). A path below the home becomes "/[REDACTED]", or
// "/[REDACTED].<ext>" when its last component has an extension of one to five
// letters or digits. Other text is unchanged.
std::string redactUserPaths(std::string_view text);
// The same with an explicit home folder (empty: none), for tests.
std::string redactUserPaths(std::string_view text, std::string_view homeFolder);

// Only the credential, token and key rules of redactSensitiveText (URL user
// parts included), without the cut: for logs, whose paths, numbers and
// names stay readable.
std::string redactSecrets(std::string_view text);

// redactUserPaths, then the credential, token, key, e-mail and
// telephone-number rules, then a cut to 4000 characters.
std::string redactSensitiveText(std::string_view text);

inline constexpr std::size_t kRedactedTextCharacters = 4000;

// A body or error text from another program or server (a model's, the
// backend's, the embedding program's), made fit to become a message, an
// issue or a log line: valid UTF-8, redacted, and cut to 1000 characters.
std::string redactOutsideText(std::string_view text);

inline constexpr std::size_t kOutsideTextCharacters = 1000;

} // namespace tomelet
