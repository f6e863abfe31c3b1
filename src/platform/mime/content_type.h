// The type of a file's content as the shared MIME database of the desktop
// names it (through GIO): by the file's name and, where the name says
// nothing, by its first bytes. Thread-safe; blocks on the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::mime {

inline constexpr std::string_view kPDFContentType = "application/pdf";

// The content type of `file` ("application/pdf", "text/plain",
// "inode/directory", …); nothing when it can't be read (no such file, no
// access) or the database knows none ("application/octet-stream").
std::optional<std::string> fileContentType(const std::filesystem::path& file);

// Whether `type` is `ancestor` or a subtype of it in the database
// ("application/x-pdf" is a PDF too).
bool contentTypeIsA(std::string_view type, std::string_view ancestor);

} // namespace tomelet::mime
