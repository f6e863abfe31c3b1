// The temporary file a write keeps beside the file it replaces until its
// rename ("<name>.tmp-<UUID>"). Its writer holds a lock on it from its
// making to after the rename, so a write killed before its rename leaves a
// file nobody holds; the next write of that file, or the opening of a
// folder that is only ever ours, removes it, so nothing left grows forever.
// The copies our caches make before a rename are swept with them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tomelet::files {

// Whether `name` is the name our writers give a temporary file: a name, then
// ".tmp-" and a version 4 UUID in the upper-case form makeUUID writes; of
// the file named `target` only, when one is given. Another program's file
// ("notes.tmp", "x.tmp-12345", a lower-case UUID) never matches.
bool isOwnTemporaryFileName(std::string_view name, std::string_view target = {});

// Whether `name` is the name our caches give the copy they make of a
// downloaded or stored file before renaming it into place: "<UUID>.download",
// the UUID as makeUUID writes it or lower-cased. Those writers hold no lock:
// the age alone tells a copy under way from one a kill left.
bool isOwnDownloadFileName(std::string_view name);

// Makes "<target>.tmp-<UUID>" for writing with `mode`, locked for as long as
// the descriptor stays open: its writer renames it before closing it, so a
// sweep never takes the file of a write under way. -1 (errno set) when it
// can't be made.
int createTemporaryFileBeside(const std::filesystem::path& target, std::filesystem::path& temporary,
                              std::filesystem::perms mode);

// What tells a temporary file left by a write that ended from one a write
// is still making, in one place.
struct StaleTemporaryFileRule {
    // Unwritten for this long besides unlocked. The lock alone tells a live
    // writer of this version; the age covers the writers that hold none: a
    // write of the version before locks (still running during an upgrade),
    // the annotation store's write prepared and not yet committed, and the
    // moment between a file's making and its lock. The longest a live write
    // leaves its file unwritten is the sync after its last write: 240 MB (a
    // 1,000-page book's read index) took 0.2-0.3 s to sync on the
    // development machine's disk, and would take 12 s on a USB 2 stick at
    // 20 MB/s. Ten minutes is far beyond either, and still makes a file left
    // by a kill go on the first write or open after them.
    static constexpr std::chrono::seconds kMinimumUnwritten{600};
};
// Whether a temporary file of our naming that no writer `held` and that
// was last written `sinceLastWrite` ago is left over (a negative age, a
// clock set back, is not).
bool temporaryFileIsStale(bool held, std::chrono::nanoseconds sinceLastWrite) noexcept;

// Removes the stale temporary files of our naming in `folder` (of the file
// named `target` only, when one is given; else also the caches' stale
// "<UUID>.download" copies): regular files of this user that
// temporaryFileIsStale calls stale; links, folders and anything else stay.
// Returns how many went. Never throws.
std::size_t sweepStaleTemporaryFiles(const std::filesystem::path& folder, std::string_view target = {}) noexcept;

} // namespace tomelet::files
