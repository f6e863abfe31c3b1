// The links and files a windowed launch was given, as URIs a running
// instance can open: file paths made absolute (file:// URIs), links as
// written, and the file after the first "--import-path".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tomelet::dbus {

// `arguments` excludes the program path. Other options ("--…") are skipped.
std::vector<std::string> launchURIs(const std::vector<std::string>& arguments,
                                    const std::filesystem::path& workingDirectory = std::filesystem::current_path());

// "file://" and the absolute, normalised path, each segment percent-encoded.
std::string fileURI(const std::filesystem::path& absolutePath);

} // namespace tomelet::dbus
