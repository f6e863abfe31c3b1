/*
 * Holds an exclusive flock for as long as the object owns its open descriptor. The constructor
 * waits for the lock, while tryTake gives up at once if it is taken. The destructor leaves the
 * lock file itself on disk.
 */
#include "platform/core/file_lock.h"

#include "platform/core/error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tomelet {

// The lock belongs to this one open of the file, so a second FileLock on the same path waits even
// within one process; a thread that already holds the lock would wait for itself forever.
FileLock::FileLock(const std::filesystem::path& lockFile) {
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw FileError::fromErrno(errno, lockFile.string(), true);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(fd_);
        throw FileError(FileErrorCode::locking, lockFile.string(), std::make_shared<PosixError>(e, "flock"));
    }
}

std::unique_ptr<FileLock> FileLock::tryTake(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(errno, lockFile.string(), true);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return nullptr;
        throw FileError(FileErrorCode::locking, lockFile.string(), std::make_shared<PosixError>(e, "flock"));
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

} // namespace tomelet
