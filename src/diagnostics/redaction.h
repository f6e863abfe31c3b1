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

// redactUserPaths, then the credential, token, key, e-mail and
// telephone-number rules, then a cut to 4000 characters.
std::string redactSensitiveText(std::string_view text);

inline constexpr std::size_t kRedactedTextCharacters = 4000;

} // namespace tomelet
