/*
 * Turns launch arguments into URIs, keeping their order. An argument that isn't an option is
 * looked up on disk before its shape is considered, so an existing file named "note:1" is opened
 * as a file, not a link.
 */
#include "platform/dbus/launch_uris.h"

#include "platform/http/url.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace tomelet::dbus {

namespace fs = std::filesystem;

namespace {

// "scheme:" with a scheme of two or more characters (RFC 3986), so a plain
// file name is never taken for a link.
bool looksLikeLink(const std::string& argument) {
    auto colon = argument.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(argument[0]))) return false;
    return std::all_of(argument.begin(), argument.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::string pathURI(const std::string& argument, const fs::path& workingDirectory) {
    fs::path path(argument);
    if (path.is_relative()) path = workingDirectory / path;
    // Works on the text alone: "../b.txt" in "/home/a" becomes "/home/b.txt", with no symlink
    // resolved.
    return fileURI(path.lexically_normal());
}

} // namespace

std::string fileURI(const fs::path& absolutePath) {
    std::string uri = "file://";
    // relative_path() drops the root, so "/a/b" yields "a" and "b", each adding its own slash. "/"
    // yields no parts and gets its slash below.
    for (const fs::path& part : absolutePath.relative_path()) {
        uri += "/";
        uri += http::percentEncodePathSegment(part.string());
    }
    if (uri == "file://") uri += "/";
    return uri;
}

std::vector<std::string> launchURIs(const std::vector<std::string>& arguments, const fs::path& workingDirectory) {
    std::vector<std::string> uris;
    bool importTaken = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--import-path" && !importTaken) {
            importTaken = true;
            // Takes the next argument even if it starts with "-", and steps past it so it isn't
            // added twice.
            if (i + 1 < arguments.size()) uris.push_back(pathURI(arguments[++i], workingDirectory));
            continue;
        }
        if (argument.empty() || argument.front() == '-') continue;
        std::error_code error;
        // With the error code, a path that can't be examined counts as absent instead of throwing.
        bool isFile = fs::exists(fs::path(argument).is_relative() ? workingDirectory / argument : fs::path(argument),
                                 error);
        if (!isFile && looksLikeLink(argument)) {
            uris.push_back(argument);
        } else {
            uris.push_back(pathURI(argument, workingDirectory));
        }
    }
    return uris;
}

} // namespace tomelet::dbus
