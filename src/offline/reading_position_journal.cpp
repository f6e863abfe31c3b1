#include "offline/reading_position_journal.h"

#include "model/json_writer.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tomelet::reading_position_journal {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileKey = "journalOf";

std::string headerLine(std::string_view fileDigest) {
    return json::write(json::ObjectWriter().set(kFileKey, std::string(fileDigest)).result()) + "\n";
}

std::string lineText(const Line& line) {
    return json::write(json::ObjectWriter().set("bookId", line.first).set("position", line.second).result()) + "\n";
}

} // namespace

fs::path pathFor(const fs::path& file) {
    auto journal = file;
    journal += ".journal";
    return journal;
}

std::optional<std::vector<Line>> lines(std::string_view journal, std::string_view fileDigest) {
    if (!journal.starts_with(headerLine(fileDigest))) return std::nullopt;
    std::vector<Line> out;
    for (auto at = journal.find('\n') + 1; at < journal.size();) {
        auto next = journal.find('\n', at);
        // A line without its end is a write cut short: never acknowledged.
        if (next == std::string_view::npos) break;
        auto text = journal.substr(at, next - at);
        at = next + 1;
        if (text.empty()) continue;
        try {
            auto value = json::parse(text);
            json::Reader r(value);
            r.requireObject();
            out.emplace_back(r.required<std::string>("bookId"), r.required<StoredReadingPosition>("position"));
        } catch (const Error&) {
            // Cut short by a crash and followed by a later append.
        }
    }
    return out;
}

files::FileIdentity append(const fs::path& file, std::string_view fileDigest, const std::vector<Line>& lines) {
    auto path = pathFor(file);
    const bool existed = files::fileIdentity(path).has_value();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(errno, path.string(), true);
    auto fail = [&](int e) {
        ::close(fd);
        throw FileError::fromErrno(e, path.string(), true);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    const auto header = headerLine(fileDigest);
    std::string data;
    bool fresh = st.st_size == 0;
    if (!fresh) {
        std::string start(header.size(), '\0');
        auto n = ::pread(fd, start.data(), start.size(), 0);
        if (n < 0) fail(errno);
        if (static_cast<std::size_t>(n) != header.size() || start != header) {
            // On top of a file replaced since: its positions are in the file.
            if (::ftruncate(fd, 0) != 0) fail(errno);
            fresh = true;
        } else {
            char last = '\n';
            if (::pread(fd, &last, 1, st.st_size - 1) != 1) fail(errno);
            if (last != '\n') data.push_back('\n');
        }
    }
    if (fresh) data = header;
    for (const auto& line : lines) data += lineText(line);
    for (std::string_view left = data; !left.empty();) {
        auto n = ::write(fd, left.data(), left.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            if (::ftruncate(fd, fresh ? 0 : st.st_size) != 0) {}
            fail(e);
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fdatasync(fd) != 0 || ::fstat(fd, &st) != 0) fail(errno);
    ::close(fd);
    if (!existed) {
        int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) throw FileError::fromErrno(errno, path.string(), true);
        int synced = ::fsync(dir);
        int e = errno;
        ::close(dir);
        if (synced != 0) throw FileError::fromErrno(e, path.string(), true);
    }
    return files::FileIdentity{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                               static_cast<std::uintmax_t>(st.st_size),
                               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

} // namespace tomelet::reading_position_journal
