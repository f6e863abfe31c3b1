/*
 * Makes the queue folder before trying the lock, because the lock file is created inside it.
 */
#include "library/import_queue_runner.h"

#include "platform/core/files.h"

namespace tomelet {

std::unique_ptr<FileLock> claimImportQueueRunner(const std::filesystem::path& queueFolder) {
    files::createDirectories(queueFolder, std::filesystem::perms(0700));
    return FileLock::tryTake(queueFolder / kImportQueueRunnerLockName);
}

} // namespace tomelet
