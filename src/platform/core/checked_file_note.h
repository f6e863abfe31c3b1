// A note kept beside a large stored file saying its bytes were found whole
// (their digest, and whatever else the store checks before noting) and which
// version of the file that was, so a later read of that same version needs
// no second pass over the bytes: "<file>.checked" holding the digest and the
// file's stamp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <ctime>

namespace tomelet::files {

// What tells one version of a file from any other without reading it: the
// file itself (device and inode), its size, and its modification and change
// times to the nanosecond, as text. Writing into the file in place changes
// its change time, which no program can set back, so a copy altered with its
// size and modification time kept still differs. None when there is no such
// regular file.
std::optional<std::string> fileStamp(const std::filesystem::path& file) noexcept;

// Whether a note written at `noted` can tell the version of a file last
// modified at `modified` and changed at `changed` by its stamp: only when
// both came strictly before. A file system clock that ticks coarsely (the
// kernel's tick of 1 to 10 ms, as file systems have it without fine-grained
// timestamps, Linux before 6.13 among them) gives a write in place later in
// the same tick the very same times and size, so a note made in the tick of
// the file's last change could vouch for bytes that were never checked.
bool stampPredatesNote(const timespec& modified, const timespec& changed, const timespec& noted) noexcept;

// The note's path beside `file`.
std::filesystem::path checkedNoteFile(const std::filesystem::path& file);
// Whether the note beside `file` names this digest and this stamp, and was
// written after the file's last change (stampPredatesNote).
bool noteSaysChecked(const std::filesystem::path& file, std::string_view digest, std::string_view stamp) noexcept;
// Notes `file` as checked with this digest, when the file is still the
// version `stamp` names. Failures are ignored: the next read checks again.
void noteChecked(const std::filesystem::path& file, std::string_view digest, std::string_view stamp) noexcept;

} // namespace tomelet::files
