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
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        // A regular file in the way must fail, not count as an existing folder.
        if (fs::exists(folder, ec)) throw FileError::fromErrno(EEXIST, folder.string(), true);
        files::createDirectories(folder);
    }
    files::markExcludedFromBackup(folder);
}

} // namespace tomelet
