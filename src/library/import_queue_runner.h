// The one process that runs a library's import queue. The queue file is
// shared by every process on the library, but only one of them may take its
// jobs: a second runner would take the same queued jobs again (two books of
// one file), and its start would take the first runner's live jobs for ones
// a killed process left, deleting the books they are making. The window app
// and the development import driver claim the library before their queue
// starts; the command line never runs jobs and never claims it.
#pragma once

#include "platform/core/file_lock.h"

#include <filesystem>
#include <memory>

namespace tomelet {

// The lock file beside the queue file. Held by an open descriptor, so a
// killed runner lets go of it with its last breath.
inline constexpr const char* kImportQueueRunnerLockName = "runner.lock";

// Claims the library whose queue file lies in `queueFolder` (made private
// when missing) for this process: null when another process holds it.
// Throws FileError when the folder or the lock file can't be made.
std::unique_ptr<FileLock> claimImportQueueRunner(const std::filesystem::path& queueFolder);

} // namespace tomelet
