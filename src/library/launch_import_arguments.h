// The file a launch names for import: "--uitest-import-fixture" (the fixture
// PDF of an end-to-end run) or the path after the first "--import-path".
// A launch's file is queued once per process, for the first account that
// signs in; a later account in the same process doesn't inherit it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct LaunchImport {
    enum class Kind { fixture, path };
    Kind kind = Kind::path;
    std::string value{};  // the fixture's run identifier, or the file path

    friend bool operator==(const LaunchImport&, const LaunchImport&) = default;
};

// What the arguments ask to import; `runID` is the fixture's run identifier
// when the fixture is asked for. The fixture wins over "--import-path"; only
// the first "--import-path" counts, and as the last argument it names nothing.
std::optional<LaunchImport> launchImportFromArguments(const std::vector<std::string>& arguments,
                                                      const std::string& runID);

// Thread-safe.
class LaunchImportArguments {
public:
    LaunchImportArguments(std::vector<std::string> arguments, std::optional<std::string> uiTestRunID);
    // This process's command line and its UITEST_RUN_ID.
    static LaunchImportArguments& shared();

    // The launch import the first time it is asked for; nothing afterwards.
    // Without UITEST_RUN_ID the fixture's run identifier is a fresh UUID.
    std::optional<LaunchImport> take();

private:
    std::mutex mutex_;
    std::vector<std::string> arguments_;
    std::optional<std::string> uiTestRunID_;
    bool taken_ = false;
};

} // namespace tomelet
