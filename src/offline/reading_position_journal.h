// The reading positions' journal: "reading-positions.json.journal" beside
// the file, one compact JSON line per position saved since the file was last
// written whole, so that a save appends a line instead of rewriting the table
// of every book. The file is written whole again when the journal grows long
// and when the store goes away, and the journal removed, so at rest the
// positions are the one file.
//
// The first line names the file the journal goes on top of, by the SHA-256
// of its bytes ("" when there was no file yet); a journal naming another file
// is left from a whole write stopped before it removed the journal, and its
// positions are in the file already. As the digest names bytes, not a write,
// a whole write never puts in place bytes a journal there names: one on top
// of another file goes first, and a table whose bytes the file has already
// is not written again (the journal just goes). A line that doesn't decode (the last one
// of a write cut short) is skipped.
#pragma once

#include "offline/reading_position_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tomelet::reading_position_journal {

std::filesystem::path pathFor(const std::filesystem::path& file);

using Line = std::pair<std::string, StoredReadingPosition>;

// The journal's lines, in the order saved, when it goes on top of the file
// with `fileDigest`; none otherwise.
std::optional<std::vector<Line>> lines(std::string_view journal, std::string_view fileDigest);

// Appends the lines to the journal of the file with `fileDigest`, starting
// it anew when it goes on top of another file, and syncs them to the disk
// (with the folder when the journal is new). Only under the file's lock.
// Gives the journal's identity afterwards; throws FileError.
files::FileIdentity append(const std::filesystem::path& file, std::string_view fileDigest, const std::vector<Line>& lines);

} // namespace tomelet::reading_position_journal
