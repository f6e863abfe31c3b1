/*
 * Throwing helpers report trouble as FileError naming the caller's path, while the noexcept ones
 * return an empty or false result or ignore the failure. An atomic write ties several helpers
 * together in a fixed order: parent folders, a temporary file, the bytes and their sync, the
 * rename, a sweep of leftovers, then the folder's sync. WorkFolder owns a directory through one
 * path, and an empty path means it owns nothing. The free functions share no state but the disk.
 */
#include "platform/core/files.h"

#include "platform/core/error.h"
#include "platform/core/stale_temporary_files.h"
#include "platform/core/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tomelet::files {

std::string readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError::fromErrno(errno, path.string(), false);
    struct stat st {};
    // Opening a directory read-only succeeds, so it is refused here with EISDIR before any read is
    // tried.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw FileError::fromErrno(EISDIR, path.string(), false);
    }
    std::string out;
    // The size is only a hint that saves reallocations. Some files report 0 (those in /proc, say)
    // and a file may grow meanwhile, so the loop below reads until the end whatever was reserved.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may overwrite errno.
            int e = errno;
            ::close(fd);
            throw FileError::fromErrno(e, path.string(), false);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void createDirectories(const fs::path& path, fs::perms mode) {
    std::error_code ec;
    if (path.empty() || fs::is_directory(path, ec)) return;
    // The umask can only narrow what mkdir grants: each new folder is made
    // with the mode already narrowed to what we want, then set to exactly it,
    // so no folder is ever wider than asked, not even for a moment.
    const auto wanted = static_cast<mode_t>(mode & fs::perms::mask);
    fs::path partial;
    // Goes down from the top: for "/a/b/c", `partial` becomes "/", "/a", "/a/b" and "/a/b/c", so
    // each parent exists before its child is made.
    for (const auto& part : path) {
        partial /= part;
        if (fs::is_directory(partial, ec)) continue;
        if (::mkdir(partial.c_str(), wanted) != 0) {
            const int error = errno;
            // Another process or thread made it meanwhile.
            if (error == EEXIST && fs::is_directory(partial, ec)) continue;
            // A plain file standing where a folder is needed also ends here: mkdir gives EEXIST,
            // but the path is no directory.
            throw FileError::fromErrno(error, path.string(), true);
        }
        ::chmod(partial.c_str(), wanted);
    }
}

// Once the rename is done there is no way back: if the folder sync at the end throws, `path`
// already holds the new content. A failure before the rename leaves the old file untouched.
void writeFileAtomically(const fs::path& path, std::string_view data, fs::perms mode) {
    if (path.has_parent_path()) createDirectories(path.parent_path());
    fs::path tmp;
    // Fills `tmp` with the chosen name and returns the open descriptor. It lies in the same folder
    // as the target because a rename replaces a file in one step only within one file system.
    int fd = createTemporaryFileBeside(path, tmp, mode);
    if (fd < 0) throw FileError::fromErrno(errno, path.string(), true);
    // The error number comes in by value, so unlink and close can't change it before it is thrown.
    const auto fail = [&](int e) {
        ::unlink(tmp.c_str());
        ::close(fd);
        throw FileError::fromErrno(e, path.string(), true);
    };
    // The bytes must reach the disk before the rename does. Otherwise a power loss could leave the
    // new name on a file whose content never arrived.
    if (!writeAll(fd, data) || ::fsync(fd) != 0) fail(errno);
    // Renamed while still open, so the lock that tells a sweep this write
    // is under way lasts until the temporary name is gone. The bytes are
    // synced already: closing can't lose them.
    if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno);
    ::close(fd);
    // What a write of this file killed before its rename left beside it.
    sweepStaleTemporaryFiles(path.has_parent_path() ? path.parent_path() : fs::path("."), path.filename().string());
    // The rename lives in the folder: until the folder is synced, a power
    // loss may undo it.
    syncFolderOf(path);
}

bool writeAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of what it is given: if 4 of 10 bytes went, the next round
        // starts at the fifth with 6 left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void syncFolderOf(const fs::path& path) {
    // A bare name such as "notes.json" has no parent path, and an empty folder name can't be
    // opened, so the current folder stands in.
    auto folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw FileError::fromErrno(errno, path.string(), true);
    int synced = ::fsync(dir);
    // Taken before close, which may change errno.
    int e = errno;
    ::close(dir);
    if (synced != 0) throw FileError::fromErrno(e, path.string(), true);
}

namespace {

// Folds seconds and nanoseconds into one number: 2 s and 5 ns give 2,000,000,005.
FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                        static_cast<std::uintmax_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace

std::optional<FileIdentity> fileIdentity(const fs::path& path) noexcept {
    struct stat st {};
    // stat follows links, so a link to a regular file yields the identity of its target.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> fileIdentity(int fd) noexcept {
    struct stat st {};
    // Unlike the path version, this one doesn't check the kind of file: a descriptor on a folder
    // gets an identity too.
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return identityOf(st);
}

void removeStaleTemporaryFiles(const fs::path& path) noexcept {
    std::error_code ec;
    auto prefix = path.filename().string() + ".tmp-";
    auto folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // Stepping with `ec` ends the loop on a listing error instead of throwing out of a noexcept
    // function.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        // For "a.json" this matches "a.json.tmp-" followed by at least one more character;
        // "a.json" itself doesn't match.
        if (name.size() > prefix.size() && name.starts_with(prefix)) {
            // A separate code, so that one file that can't be removed doesn't stop the walk
            // through `ec`.
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

bool isExecutableFile(const fs::path& path) noexcept {
    std::error_code error;
    // The regular-file test is needed because X_OK on a folder means it may be searched, not run.
    return !path.empty() && fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

void removeQuietly(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    // Only a move between file systems falls through to the copy; any other failure is final.
    if (ec != std::errc::cross_device_link) throw FileError::fromErrno(ec.value(), to.string(), true);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw FileError::fromErrno(ec.value(), to.string(), true);
    // The source goes only after the copy succeeded. If it can't be removed the move still counts
    // as done, and both files remain.
    removeQuietly(from);
}

void markExcludedFromBackup(const fs::path& folder) noexcept {
    try {
        auto tag = folder / "CACHEDIR.TAG";
        std::error_code ec;
        // The folder must exist already, since the write below would otherwise create it as the
        // tag's parent. A tag that is there is kept as it is.
        if (!fs::is_directory(folder, ec) || fs::exists(tag, ec)) return;
        // Backup tools recognise the tag by this exact first line, so it must stay byte for byte.
        // The write can throw, and the catch keeps that from ending the process in a noexcept
        // function.
        writeFileAtomically(tag, "Signature: 8a477f597d28d172789f06886806bc55\n"
                                 "# This folder holds regenerable data; backups may skip it.\n");
    } catch (...) {
    }
}

fs::path temporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    // A TMPDIR set to nothing counts as unset.
    if (t && *t) return fs::path(t);
    return fs::path("/tmp");
}

WorkFolder::WorkFolder(std::string_view purpose, std::string_view prefix) {
    auto base = temporaryDirectory();
    path_ = base / (std::string(prefix) + std::string(purpose) + "-" + makeUUID());
    // mkdir fails on a name that exists, so the folder is surely new. When this throws, the object
    // was never completed and its destructor doesn't run, so nothing is removed.
    if (::mkdir(path_.c_str(), 0700) != 0) throw FileError::fromErrno(errno, path_.string(), true);
    markWorkFolder(path_);
}

// The adopted folder is removed on destruction like one made here, but it isn't marked for the
// sweep.
WorkFolder WorkFolder::adopt(fs::path existing) {
    WorkFolder folder;
    folder.path_ = std::move(existing);
    return folder;
}

WorkFolder::~WorkFolder() {
    if (!path_.empty()) removeQuietly(path_);
}

// A moved-from path has no guaranteed value. Clearing it makes sure that only one object removes
// the folder.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
    // Without this test, assigning an object to itself would delete the folder it still holds.
    if (this != &other) {
        if (!path_.empty()) removeQuietly(path_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

fs::path WorkFolder::release() {
    // Copied before the member is cleared; the empty member then makes the destructor leave the
    // folder alone.
    auto p = path_;
    path_.clear();
    return p;
}

} // namespace tomelet::files
