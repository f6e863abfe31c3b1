// Runs one test of this program again inside a private session bus with a
// fresh, unlocked key ring (dbus-run-session and gnome-keyring-daemon).
#pragma once

#include <optional>
#include <string>

namespace tomelet::testing {

// Runs `innerTest` (a gtest name) with `resultVariable` naming a file the
// inner test writes its verdict to; gives that verdict's first line, or none
// when the tools are missing or the key ring could not be started.
std::optional<std::string> runInPrivateKeyRing(const std::string& innerTest, const std::string& resultVariable);

} // namespace tomelet::testing
