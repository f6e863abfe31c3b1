// Work folders outliving a killed process: each marked folder names the
// process that made it by its id and its start time (the kernel's clock tick
// count since boot), which together name one process for good, as an id
// alone, reused after its process ended, does not. A sweep removes a folder
// whose process no longer runs and leaves one a live process still uses (a
// second instance, an agent run); an unmarked folder is never its to judge.
#include "platform/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>

namespace tomelet::files {

namespace {

constexpr const char* kOwnerMark = ".tomelet-owner";

// The start time of process `pid` from /proc/<pid>/stat (its 22nd field,
// counted after the name in parentheses, which may hold anything); nothing
// when the process doesn't exist.
std::optional<unsigned long long> startTime(long pid) {
    std::string stat;
    try {
        stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (...) {
        return std::nullopt;
    }
    auto at = stat.rfind(')');
    if (at == std::string::npos) return std::nullopt;
    // After ") ": state is field 3, start time field 22.
    int field = 2;
    std::size_t position = at + 1;
    while (position < stat.size() && field < 22) {
        while (position < stat.size() && stat[position] == ' ') ++position;
        ++field;
        if (field == 22) break;
        while (position < stat.size() && stat[position] != ' ') ++position;
    }
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(stat.data() + position, stat.data() + stat.size(), value);
    if (error != std::errc{} || end == stat.data() + position) return std::nullopt;
    return value;
}

// "<pid> <start time>" of this process, read once.
const std::string& ownMark() {
    static const std::string mark = [] {
        const long pid = static_cast<long>(::getpid());
        const auto started = startTime(pid);
        return started ? std::to_string(pid) + " " + std::to_string(*started) : std::string();
    }();
    return mark;
}

// Whether the process a mark names has ended; false when the mark can't be
// read, so nothing is removed on a doubt.
bool ownerEnded(const std::string& mark) {
    long pid = 0;
    unsigned long long started = 0;
    const char* begin = mark.data();
    const char* end = begin + mark.size();
    auto [afterPid, pidError] = std::from_chars(begin, end, pid);
    if (pidError != std::errc{} || pid <= 0 || afterPid == end || *afterPid != ' ') return false;
    auto [afterStart, startError] = std::from_chars(afterPid + 1, end, started);
    if (startError != std::errc{} || afterStart != end) return false;
    const auto running = startTime(pid);
    return !running || *running != started;
}

bool ownedDirectory(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

} // namespace

void markWorkFolder(const fs::path& folder) noexcept {
    try {
        const auto& text = ownMark();
        if (text.empty()) return;
        const fs::path mark = folder / kOwnerMark;
        const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!whole) ::unlink(mark.c_str());
    } catch (...) {
    }
}

std::size_t sweepAbandonedWorkFolders() noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(temporaryDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
            const auto path = it->path();
            const auto name = path.filename().string();
            if (!(name.starts_with("tomelet") || name.starts_with("Tomelet")) || !ownedDirectory(path)) continue;
            std::string mark;
            try {
                mark = readFile(path / kOwnerMark);
            } catch (...) {
                continue; // not a marked work folder, or not marked yet
            }
            if (!ownerEnded(mark)) continue;
            removeQuietly(path);
            ++removed;
        }
    } catch (...) {
    }
    return removed;
}

} // namespace tomelet::files
