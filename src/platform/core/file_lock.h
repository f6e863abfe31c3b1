// An exclusive advisory lock (flock) on a file beside a data file, held by
// every read-modify-write of that data file in any process. A data file that
// is replaced by renaming can't carry the lock itself: each rename makes a
// new file.
#pragma once

#include <filesystem>

namespace tomelet {

class FileLock {
public:
    // Blocks until the lock on `lockFile` (created 0600 when missing) is
    // ours. Throws FileError when the file can't be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace tomelet
