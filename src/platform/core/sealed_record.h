// A sealed file: its first line names its kind and its last 16 bytes are
// the XXH3 of all before them, so a file cut short, damaged or of another
// kind reads as nothing instead of as a wrong value. What every store keeps
// beside the user's files and takes as it stands on a later read (the
// reader's page list and search index, the agent listing's index) is sealed
// this way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tomelet::binary {

// `kind` (one line, no line feed), a line feed, the body and the checksum.
std::string seal(std::string_view kind, std::string_view body);
// The body of a sealed file of `kind`; nothing for any other bytes.
std::optional<std::string_view> unseal(std::string_view file, std::string_view kind);

} // namespace tomelet::binary
