// Where the offline stores live: one folder per store under
// <data folder>/Tomelet/OfflineBooks, created on demand and kept out of backups.
#pragma once

#include "platform/core/environment.h"

#include <filesystem>
#include <string_view>

namespace tomelet {

// The folder of the store `name` (one path component) inside the OfflineBooks
// folder of the application's data folder. Creates nothing.
std::filesystem::path offlineBooksDirectory(std::string_view name,
                                            const Environment& env = Environment::process());

// Creates `folder` with its parents (an existing folder is fine) and marks the
// folder itself as excluded from backups; a failure to mark it is ignored.
// Throws FileError when the folder can't be created.
void createDirectoryExcludedFromBackup(const std::filesystem::path& folder);

} // namespace tomelet
