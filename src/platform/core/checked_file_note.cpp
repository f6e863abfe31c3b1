#include "platform/core/checked_file_note.h"

#include "platform/core/files.h"

#include <charconv>

#include <sys/stat.h>

namespace tomelet::files {

namespace {

// The note is about a user's file: as private as it is.
constexpr fs::perms kNoteMode = fs::perms(0600);

std::string noteText(std::string_view digest, std::string_view stamp) {
    return std::string(digest) + "\n" + std::string(stamp);
}

} // namespace

std::optional<std::string> fileStamp(const fs::path& file) noexcept {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto ns = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + static_cast<long long>(t.tv_nsec);
    };
    std::string stamp;
    for (const unsigned long long n : {static_cast<unsigned long long>(st.st_dev),
                                       static_cast<unsigned long long>(st.st_ino),
                                       static_cast<unsigned long long>(st.st_size)}) {
        char digits[24];
        stamp.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
        stamp.push_back(' ');
    }
    for (const long long n : {ns(st.st_mtim), ns(st.st_ctim)}) {
        char digits[24];
        stamp.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
        stamp.push_back(' ');
    }
    return stamp;
}

bool stampPredatesNote(const timespec& modified, const timespec& changed, const timespec& noted) noexcept {
    const auto before = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    return before(modified, noted) && before(changed, noted);
}

fs::path checkedNoteFile(const fs::path& file) {
    fs::path note = file;
    note += ".checked";
    return note;
}

bool noteSaysChecked(const fs::path& file, std::string_view digest, std::string_view stamp) noexcept {
    try {
        const fs::path note = checkedNoteFile(file);
        // A note from the tick of the file's last change is not believed:
        // the bytes are checked again and noted afresh, a tick later. Both
        // times come from the file system's one clock. A note put in its
        // place after this looks is newer still, so its words hold as well
        // as these times do.
        struct stat noted {}, current {};
        if (::stat(note.c_str(), &noted) != 0 || ::stat(file.c_str(), &current) != 0) return false;
        if (!stampPredatesNote(current.st_mtim, current.st_ctim, noted.st_mtim)) return false;
        return readFile(note) == noteText(digest, stamp);
    } catch (...) {
        return false;
    }
}

void noteChecked(const fs::path& file, std::string_view digest, std::string_view stamp) noexcept {
    try {
        if (fileStamp(file) != std::optional<std::string>(stamp)) return;
        writeFileAtomically(checkedNoteFile(file), noteText(digest, stamp), kNoteMode);
    } catch (...) {
    }
}

} // namespace tomelet::files
