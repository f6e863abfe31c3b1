/*
 * Keeps a journal whose first line, the header, ties it to one version of another file, and splits
 * it back into lines. append first repairs what it finds: a journal with another header is
 * emptied, and a torn last line is cut off. It returns an open descriptor whose data isn't synced
 * yet; makeDurable syncs and closes it, and only then are the new lines sure to outlast a power
 * loss.
 */
#include "platform/core/journal_file.h"

#include "platform/core/error.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tomelet::journal_file {

namespace fs = std::filesystem;

std::optional<std::vector<std::string_view>> lines(std::string_view journal, std::string_view header) {
    // Every journal starts with an empty header, so an empty one is refused rather than matched.
    if (header.empty() || !journal.starts_with(header)) return std::nullopt;
    std::vector<std::string_view> out;
    for (auto at = header.size(); at < journal.size();) {
        auto next = journal.find('\n', at);
        if (next == std::string_view::npos) break;
        auto line = journal.substr(at, next - at);
        at = next + 1;
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

Appended append(const fs::path& path, std::string_view header, std::string_view body,
                const std::function<void()>& opened) {
    Appended out;
    // Must be asked before the open, which creates a missing file.
    out.created = !files::fileIdentity(path).has_value();
    // O_APPEND puts each write at the current end, also after a truncation, whatever pread has
    // read.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(errno, path.string(), true);
    auto fail = [&](int e) {
        ::close(fd);
        throw FileError::fromErrno(e, path.string(), true);
    };
    if (opened) opened();
    auto before = files::fileIdentity(fd);
    if (!before) fail(errno);
    std::string data;
    bool fresh = before->size == 0;
    if (!fresh) {
        std::string start(header.size(), '\0');
        auto n = ::pread(fd, start.data(), start.size(), 0);
        if (n < 0) fail(errno);
        // A count below the header's size means that the file is shorter than the header, so it
        // can't be a journal for it.
        if (static_cast<std::size_t>(n) != header.size() || start != header) {
            // On top of a file that has been replaced since: what it holds
            // is in the file already.
            if (::ftruncate(fd, 0) != 0) fail(errno);
            fresh = true;
        } else {
            char last = '\n';
            if (::pread(fd, &last, 1, static_cast<off_t>(before->size - 1)) != 1) fail(errno);
            // The end of a line cut short by a crash, never acknowledged: it
            // goes, so that every whole line a reader finds was written
            // whole, and one that doesn't decode is damage.
            if (last != '\n') {
                std::string all(before->size, '\0');
                auto n = ::pread(fd, all.data(), all.size(), 0);
                if (n < 0) fail(errno);
                all.resize(static_cast<std::size_t>(n));
                auto end = all.rfind('\n');
                // Keeps the cut from reaching into the header. With a 10-byte header followed by
                // "abc\nde", the last newline is at 13 and the file is cut to 14 bytes, which
                // drops "de".
                if (end == std::string::npos || end + 1 < header.size()) end = header.size() - 1;
                if (::ftruncate(fd, static_cast<off_t>(end + 1)) != 0) fail(errno);
                // The rollback below cuts back to this size, so it has to follow the truncation.
                before->size = end + 1;
            }
        }
    }
    if (fresh) data = header;
    data += body;
    if (!files::writeAll(fd, data)) {
        int e = errno;
        // Goes back to the whole lines from before, or to an empty file if the journal was started
        // anew. A failure here is passed over so that the caller gets the error of the write.
        if (::ftruncate(fd, fresh ? 0 : static_cast<off_t>(before->size)) != 0) {}
        fail(e);
    }
    auto after = files::fileIdentity(fd);
    if (!after) fail(errno);
    out.fd = fd;
    out.identity = *after;
    return out;
}

void makeDurable(const Appended& appended, const fs::path& path) {
    // fdatasync also writes the new file size, without which the appended bytes couldn't be read
    // back. The descriptor is closed even when the sync fails, so the caller must not close it
    // again.
    int synced = ::fdatasync(appended.fd);
    int e = errno;
    ::close(appended.fd);
    if (synced != 0) throw FileError::fromErrno(e, path.string(), true);
    if (appended.created) files::syncFolderOf(path);
}

} // namespace tomelet::journal_file
