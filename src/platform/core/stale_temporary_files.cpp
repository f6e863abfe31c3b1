#include "platform/core/stale_temporary_files.h"

#include "platform/core/uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace tomelet::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfix = ".tmp-";
constexpr std::string_view kDownloadSuffix = ".download";
constexpr std::size_t kUUIDLength = 36;

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", as makeUUID writes it, or all in
// lower case when `lower`.
bool isMadeUUID(std::string_view text, bool lower = false) {
    if (text.size() != kUUIDLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !(lower ? isLowerHex(text[i]) : isUpperHex(text[i]))) return false;
    }
    const char variant = text[19];
    return text[14] == '4' && (variant == '8' || variant == '9' || variant == (lower ? 'a' : 'A') ||
                               variant == (lower ? 'b' : 'B'));
}

std::chrono::nanoseconds sinceLastWrite(const struct stat& info) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto at = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    return at(now) - at(info.st_mtim);
}

} // namespace

bool isOwnTemporaryFileName(std::string_view name, std::string_view target) {
    if (name.size() <= kInfix.size() + kUUIDLength) return false;
    const auto stem = name.substr(0, name.size() - kInfix.size() - kUUIDLength);
    if (name.substr(stem.size(), kInfix.size()) != kInfix || !isMadeUUID(name.substr(name.size() - kUUIDLength)))
        return false;
    return target.empty() ? true : stem == target;
}

bool isOwnDownloadFileName(std::string_view name) {
    if (name.size() != kUUIDLength + kDownloadSuffix.size() || !name.ends_with(kDownloadSuffix)) return false;
    const auto uuid = name.substr(0, kUUIDLength);
    return isMadeUUID(uuid) || isMadeUUID(uuid, true);
}

int createTemporaryFileBeside(const fs::path& target, fs::path& temporary, fs::perms mode) {
    temporary = target;
    temporary += std::string(kInfix) + makeUUID();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          static_cast<mode_t>(mode & fs::perms::mask));
    if (fd < 0) return -1;
    // A file just made that nobody else holds: taken at once. Where the file
    // system has no locks, the age alone tells the sweep it is live.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

bool temporaryFileIsStale(bool held, std::chrono::nanoseconds sinceLastWrite) noexcept {
    return !held && sinceLastWrite >= StaleTemporaryFileRule::kMinimumUnwritten;
}

std::size_t sweepStaleTemporaryFiles(const fs::path& folder, std::string_view target) noexcept {
    std::size_t removed = 0;
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    // Read through a descriptor of its own: closedir closes it, and `dir`
    // stays for the lookups below.
    const int listed = ::dup(dir);
    DIR* entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!entries) {
        if (listed >= 0) ::close(listed);
        ::close(dir);
        return 0;
    }
    const uid_t user = ::geteuid();
    // Run after every write, in folders of tens of thousands of files (a
    // cache): each name is measured before anything is made of it.
    const std::size_t ownLength = target.size() + kInfix.size() + kUUIDLength;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (!target.empty() && (name.size() != ownLength || name.substr(0, target.size()) != target)) continue;
        if (!isOwnTemporaryFileName(name, target) && !(target.empty() && isOwnDownloadFileName(name))) continue;
        // Not blocking, not followed: a pipe or a link under our name is
        // looked at without waiting and left.
        const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user) {
            // Held by its writer while the write is under way; where the
            // file system has no locks, the age alone tells.
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            struct stat named {};
            // Still the file under that name: the writer that held it may
            // have renamed it to its own name meanwhile.
            if (temporaryFileIsStale(held, sinceLastWrite(info)) &&
                ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == info.st_dev &&
                named.st_ino == info.st_ino && ::unlinkat(dir, entry->d_name, 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(entries);
    ::close(dir);
    return removed;
}

} // namespace tomelet::files
