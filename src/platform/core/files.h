// File helpers every store uses: whole-file reads, atomic replacement, private
// temporary work folders and the "excluded from backups" mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::files {

namespace fs = std::filesystem;

// Reads a whole file; throws FileError.
std::string readFile(const fs::path& path);
// Writes `data` to a temporary file beside `path` ("<path>.tmp-<UUID>"), syncs
// it, renames it over `path` and syncs the folder, so readers see the old or
// the new content, never a mix, and a power loss after the return can't bring
// the old content back. Creates the parent folders (private, as
// createDirectories does). What we write is the user's, so it is private
// unless asked otherwise. The temporary file is locked until it is renamed;
// those that writes of `path` killed before their rename left beside it go
// (sweepStaleTemporaryFiles). Throws FileError.
void writeFileAtomically(const fs::path& path, std::string_view data, fs::perms mode = fs::perms(0600));
// What tells one version of a file from another that replaced it: a file
// written anew (renamed over it, say) differs in one of these.
struct FileIdentity {
    std::uintmax_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// None when there is no such regular file.
std::optional<FileIdentity> fileIdentity(const fs::path& path) noexcept;
// The open file's; none when it can't be read (errno set).
std::optional<FileIdentity> fileIdentity(int fd) noexcept;
// Writes all of `data` at the descriptor's place; false (errno set) when it
// can't.
bool writeAll(int fd, std::string_view data) noexcept;
// Syncs the folder that holds `path`, so that a rename or a file made in it
// outlasts a power loss. Throws FileError naming `path`.
void syncFolderOf(const fs::path& path);
// Removes the temporary files that writes of `path` killed before their
// rename left beside it. Only for a caller that holds the lock every writer
// of `path` holds, so no live write's file is taken. Never throws.
void removeStaleTemporaryFiles(const fs::path& path) noexcept;
// Creates `path` and the parents it lacks, each with exactly `mode` from the
// moment it exists, whatever the umask; folders already there are left as they
// are. Throws FileError.
void createDirectories(const fs::path& path, fs::perms mode = fs::perms(0700));
// Removes a file or folder tree; never throws (a failure is ignored).
void removeQuietly(const fs::path& path) noexcept;
// Moves a file over `to`, copying it when the two lie on different file
// systems (a download in the temporary folder, say); throws FileError.
void moveFile(const fs::path& from, const fs::path& to);
// Whether `path` is a regular file (after links) that we may execute.
bool isExecutableFile(const fs::path& path) noexcept;
// Marks a folder as a regenerable cache that backups skip (a CACHEDIR.TAG
// file). Failure is ignored.
void markExcludedFromBackup(const fs::path& folder) noexcept;

// Marks a work folder in the temporary folder as this process's, so a later
// sweep leaves it while the process runs and removes it once the process has
// ended, however it ended. Failure is ignored (the folder is then never swept).
void markWorkFolder(const fs::path& folder) noexcept;
// Removes the marked work folders ("tomelet…" or "Tomelet…") in the
// temporary folder whose process has ended. Lists the temporary folder once;
// never throws. Returns how many folders went.
std::size_t sweepAbandonedWorkFolders() noexcept;

// A folder "tomelet-<purpose>-<UUID>" (mode 0700) in the temporary folder,
// marked as this process's work folder, removed with its content when the
// object goes away.
class WorkFolder {
public:
    explicit WorkFolder(std::string_view purpose, std::string_view prefix = "tomelet-");
    // Takes charge of a folder made elsewhere (nothing for an empty path).
    static WorkFolder adopt(fs::path existing);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&& other) noexcept;

    const fs::path& path() const { return path_; }
    // Keeps the folder on disk after destruction.
    fs::path release();

private:
    WorkFolder() = default;
    fs::path path_;
};

// The temporary folder ($TMPDIR, else /tmp).
fs::path temporaryDirectory();

} // namespace tomelet::files
