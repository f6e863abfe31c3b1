// Where the document script and its Python runtime are, the environment and
// command line of the child that runs it, and running that child: merged
// output, cancellation of its whole process group, the failure tail.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

namespace fs = std::filesystem;

// The places the runtime is looked up in; `current()` reads this process's.
struct DoclingRuntimeLocations {
    // The application's data folder (share/tomelet): holds "local.py" and,
    // when one is shipped, the runtime "DoclingRuntime/python/bin/python3.12".
    std::optional<fs::path> resourceDirectory;
    // Debian's interpreter, used when no runtime is shipped.
    fs::path systemPython = "/usr/bin/python3";
    // The script in the source tree, for builds that run from it.
    fs::path developmentScript;
    // The process environment a child starts from.
    std::map<std::string, std::string> environment;
    // Bases of the runtime's support and cache folders, and of work folders.
    fs::path supportBase;
    fs::path cacheBase;
    fs::path temporaryBase;

    static DoclingRuntimeLocations current();
};

// What runs the script: the interpreter, or `uv` with its own arguments.
struct DoclingLaunch {
    fs::path executable;
    std::vector<std::string> arguments;  // behind the executable
    std::map<std::string, std::string> environment;
};

// The most characters (grapheme clusters) of a failed child's output that
// its error carries.
inline constexpr std::size_t kDoclingFailureTailLength = 8000;

class DoclingRuntime {
public:
    explicit DoclingRuntime(DoclingRuntimeLocations locations = DoclingRuntimeLocations::current());

    // The interpreter: the shipped runtime when it is an executable file,
    // else Debian's, else none.
    std::optional<fs::path> pythonURL() const;
    // `uv`, only where TOMELET_UV_PATH names an executable file: a uv found by
    // searching would download and run packages nobody chose. Throws
    // TomeletError.localDoclingRuntimeUnavailable otherwise.
    fs::path uvExecutableURL() const;
    // "local.py" among the resources, else the development copy when it
    // exists; throws TomeletError.localDoclingRuntimeUnavailable.
    fs::path scriptURL() const;
    // <support base>/DoclingRuntime and <cache base>/DoclingRuntime, created.
    fs::path supportDirectory() const;
    fs::path cacheDirectory() const;
    // A new work folder "Tomelet-Docling-<UUID>" in the temporary folder.
    fs::path makeTemporaryDirectory() const;

    // The environment every child starts from: ours, without secrets.
    std::map<std::string, std::string> baseEnvironment() const;
    // Interpreter or uv, with the variables that go with each. `uvPackages`
    // are the "--with" requirements of a uv run.
    DoclingLaunch launch(const fs::path& script, const std::vector<std::string>& scriptArguments,
                         std::map<std::string, std::string> environment, const std::vector<std::string>& uvPackages,
                         bool uvFolders) const;

    const DoclingRuntimeLocations& locations() const { return locations_; }

private:
    DoclingRuntimeLocations locations_;
};

// Runs the child to its end, its stdout and stderr on one pipe. Throws
// CancellationError when `stop` fires before the launch (nothing starts) or
// while it runs (its process group is terminated and reaped first), the
// launch error, and TomeletError.localDoclingFailed with the output's last
// 8000 characters when it exits unsuccessfully or is killed by a signal. A
// child still running after `timeLimit` is ended the same way and fails as
// localDoclingFailed, its output's tail followed by a line naming the limit.
void runDoclingChild(const DoclingLaunch& launch, std::stop_token stop = {},
                     std::optional<std::chrono::seconds> timeLimit = std::nullopt);

// The last `kDoclingFailureTailLength` characters of a child's output, the
// bytes read as UTF-8 with invalid sequences replaced.
std::string doclingFailureTail(std::string_view output);

} // namespace tomelet
