// File URLs in the text form stored files use ("file:///path/with%20space.pdf"):
// an absolute path, percent-encoded where needed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

// The file URL of a path; a relative path is taken from the current folder.
std::string fileURLString(const std::filesystem::path& path);
// The path of a "file:" URL ("file:///p" or "file://localhost/p"); no value
// for any other text or a malformed escape.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

} // namespace tomelet
