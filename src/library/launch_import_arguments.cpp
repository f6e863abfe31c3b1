/*
 * Turns a command line into at most one import request. The shared instance reads the process's
 * arguments and UITEST_RUN_ID once, on first use. Its take() parses them under a mutex and gives
 * the result to the first caller only.
 */
#include "library/launch_import_arguments.h"

#include "platform/core/environment.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tomelet {

std::optional<LaunchImport> launchImportFromArguments(const std::vector<std::string>& arguments,
                                                      const std::string& runID) {
    if (std::find(arguments.begin(), arguments.end(), "--uitest-import-fixture") != arguments.end())
        return LaunchImport{LaunchImport::Kind::fixture, runID};
    auto flag = std::find(arguments.begin(), arguments.end(), "--import-path");
    // The end check comes first because std::next may not be applied to end().
    if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
    return LaunchImport{LaunchImport::Kind::path, *std::next(flag)};
}

LaunchImportArguments::LaunchImportArguments(std::vector<std::string> arguments,
                                             std::optional<std::string> uiTestRunID)
    : arguments_(std::move(arguments)), uiTestRunID_(std::move(uiTestRunID)) {}

namespace {
std::vector<std::string> processArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    // A NUL ends each argument, so "a\0b\0" gives "a" and "b". An empty argument between two NULs
    // is kept, and an unreadable file gives an empty list.
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}
} // namespace

LaunchImportArguments& LaunchImportArguments::shared() {
    static LaunchImportArguments instance(processArguments(), Environment::process().get("UITEST_RUN_ID"));
    return instance;
}

std::optional<LaunchImport> LaunchImportArguments::take() {
    std::lock_guard lock(mutex_);
    if (taken_) return std::nullopt;
    // Set before parsing, so a launch that names no file uses up the one chance too.
    taken_ = true;
    return launchImportFromArguments(arguments_, uiTestRunID_ ? *uiTestRunID_ : makeUUID());
}

} // namespace tomelet
