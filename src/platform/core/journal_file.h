// An append-only journal beside a file that a store writes whole now and
// then: a first line that names the file the journal goes on top of, then
// one line per change made since that file was written. A journal whose
// first line names another file is left over from a whole write stopped
// before it removed the journal; what it holds is in the file already.
//
// Only for a caller that holds the lock every writer of the journal holds.
#pragma once

#include "platform/core/files.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tomelet::journal_file {

// The lines after `header` (which ends with '\n') when the journal starts
// with it; none when it starts otherwise. A last line without its end, a
// write cut short, was never acknowledged and is left out; so are empty
// lines.
std::optional<std::vector<std::string_view>> lines(std::string_view journal, std::string_view header);

struct Appended {
    // Open, written but not yet synced: the caller syncs (makeDurable, or
    // its own batch) and closes it.
    int fd = -1;
    files::FileIdentity identity;
    // Whether the append made the journal: its folder needs a sync too.
    bool created = false;
};
// Appends `body` (whole lines) to the journal at `path`. An empty journal,
// or one that starts with another header, is started anew with `header`; a
// last line cut short by a crash (never acknowledged) is cut off first, so
// the new lines stand on their own and no line is left that was never
// written whole. A failed write is cut off again, so no part of it is ever
// read. `opened` runs once the file is open (a test stops the process
// there). Throws FileError.
Appended append(const std::filesystem::path& path, std::string_view header, std::string_view body,
                const std::function<void()>& opened = {});

// Syncs what `append` wrote to the disk (with the folder when the journal
// is new) and closes the descriptor. Throws FileError.
void makeDurable(const Appended& appended, const std::filesystem::path& path);

} // namespace tomelet::journal_file
