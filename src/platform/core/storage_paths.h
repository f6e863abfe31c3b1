// The folders the application owns: its data folder (the design's
// "Application Support/Tomelet"), its caches folder and its settings folder.
#pragma once

#include "platform/core/environment.h"

#include <filesystem>

namespace tomelet::storage {

// $XDG_DATA_HOME/Tomelet, else ~/.local/share/Tomelet. Creates nothing.
std::filesystem::path applicationSupportDirectory(const Environment& env = Environment::process());
// $XDG_CACHE_HOME/Tomelet, else ~/.cache/Tomelet. Creates nothing.
std::filesystem::path cachesDirectory(const Environment& env = Environment::process());
// $XDG_CONFIG_HOME/Tomelet, else ~/.config/Tomelet. Creates nothing.
std::filesystem::path configDirectory(const Environment& env = Environment::process());
// The user's home folder ($HOME, else the password database); empty if unknown.
std::filesystem::path homeDirectory(const Environment& env = Environment::process());

} // namespace tomelet::storage
