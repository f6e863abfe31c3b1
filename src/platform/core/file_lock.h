// An exclusive advisory lock (flock) on a file beside a data file, held by
// every read-modify-write of that data file in any process. A data file that
// is replaced by renaming can't carry the lock itself: each rename makes a
// new file.
#pragma once

#include <filesystem>
#include <memory>

namespace tomelet {

class FileLock {
public:
    // Blocks until the lock on `lockFile` (created 0600 when missing) is
    // ours. Throws FileError when the file can't be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    // The lock without waiting: null when another holder has it. Throws
    // FileError when the file can't be opened or locked for another reason.
    static std::unique_ptr<FileLock> tryTake(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace tomelet
