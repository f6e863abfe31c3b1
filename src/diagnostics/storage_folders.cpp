#include "diagnostics/storage_folders.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"

#include <cerrno>
#include <system_error>

namespace tomelet {

namespace fs = std::filesystem;

fs::path offlineBooksDirectory(std::string_view name, const Environment& env) {
    // applicationSupportDirectory falls back to the temporary folder when
    // there is no home folder at all.
    return storage::applicationSupportDirectory(env) / "OfflineBooks" / fs::path(std::string(name));
}

void createDirectoryExcludedFromBackup(const fs::path& folder) {
    // Create first and look after: another run may make the folder at any
    // moment, so "it exists" only means "in the way" when it is not a folder.
    // createDirectories counts a folder made meanwhile as success and fails
    // on a regular file in the way.
    files::createDirectories(folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw FileError::fromErrno(EEXIST, folder.string(), true);
    files::markExcludedFromBackup(folder);
}

} // namespace tomelet
