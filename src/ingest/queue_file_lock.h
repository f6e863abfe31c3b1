// An exclusive advisory lock (flock) on a file beside the queue file, held by
// every read-modify-write of the queue file in any process: the window app's
// saves and the command line's edits. The queue file itself is replaced by
// renaming, so it can't carry the lock.
#pragma once

#include <filesystem>

namespace tomelet {

class QueueFileLock {
public:
    // Blocks until the lock on `lockFile` (created 0600 when missing) is
    // ours. Throws FileError when the file can't be opened or locked.
    explicit QueueFileLock(const std::filesystem::path& lockFile);
    ~QueueFileLock();
    QueueFileLock(const QueueFileLock&) = delete;
    QueueFileLock& operator=(const QueueFileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace tomelet
