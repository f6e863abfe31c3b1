/*
 * Finds an interpreter and the document script, builds the command line and environment of a child
 * process, runs it and turns its end into a return or an exception. DoclingRuntime keeps the
 * locations it was built with and looks at the disk anew on each lookup. launch() picks between a
 * Python interpreter and uv, and its result goes to runDoclingChild(). A caller takes the
 * environment from baseEnvironment(), adds its own variables and passes it to launch(), which does
 * not itself drop the withheld ones.
 */
#include "local/docling_runtime.h"

#include "model/tomelet_error.h"
#include "platform/core/environment.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/storage_paths.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/process/subprocess.h"

#include <unistd.h>

namespace tomelet {

namespace {

// Variables the application reads that must never reach a child.
constexpr const char* kWithheldVariables[] = {"TOMELET_AUTH_TEST_PASSWORD"};

} // namespace

// The development path comes from the compiled-in source path: two parent steps turn
// src/local/docling_runtime.cpp into src, and normalising src/../resources/local.py leaves
// resources/local.py.
DoclingRuntimeLocations DoclingRuntimeLocations::current() {
    DoclingRuntimeLocations locations;
    auto data = dataDirectory();
    // An empty path leaves the optional unset, so pythonURL() and scriptURL() skip their resource
    // lookup instead of probing a relative path.
    if (!data.empty()) locations.resourceDirectory = data;
    // The script sits in resources/ beside src/ in the source tree.
    locations.developmentScript =
        (fs::path(__FILE__).parent_path().parent_path() / ".." / "resources" / "local.py").lexically_normal();
    locations.environment = Environment::process().all();
    locations.supportBase = storage::applicationSupportDirectory();
    locations.cacheBase = storage::cachesDirectory();
    locations.temporaryBase = files::temporaryDirectory();
    return locations;
}

DoclingRuntime::DoclingRuntime(DoclingRuntimeLocations locations) : locations_(std::move(locations)) {}

std::optional<fs::path> DoclingRuntime::pythonURL() const {
    if (locations_.resourceDirectory) {
        auto shipped = *locations_.resourceDirectory / "DoclingRuntime" / "python" / "bin" / "python3.12";
        if (files::isExecutableFile(shipped)) return shipped;
    }
    if (files::isExecutableFile(locations_.systemPython)) return locations_.systemPython;
    return std::nullopt;
}

fs::path DoclingRuntime::uvExecutableURL() const {
    auto configured = locations_.environment.find("TOMELET_UV_PATH");
    // A path that is set but not executable counts the same as an unset one.
    if (configured != locations_.environment.end() && files::isExecutableFile(configured->second)) return configured->second;
    throw TomeletError::localDoclingRuntimeUnavailable();
}

fs::path DoclingRuntime::scriptURL() const {
    if (locations_.resourceDirectory) {
        auto script = *locations_.resourceDirectory / "local.py";
        // With an error code, a lookup that fails reads as "not there" and falls through to the
        // development script instead of throwing a filesystem error.
        std::error_code error;
        if (fs::exists(script, error)) return script;
    }
    std::error_code error;
    if (!locations_.developmentScript.empty() && fs::is_regular_file(locations_.developmentScript, error)) {
        return locations_.developmentScript;
    }
    throw TomeletError::localDoclingRuntimeUnavailable();
}

fs::path DoclingRuntime::supportDirectory() const {
    auto folder = locations_.supportBase / "DoclingRuntime";
    files::createDirectories(folder);
    return folder;
}

fs::path DoclingRuntime::cacheDirectory() const {
    auto folder = locations_.cacheBase / "DoclingRuntime";
    files::createDirectories(folder);
    return folder;
}

fs::path DoclingRuntime::makeTemporaryDirectory() const {
    auto folder = locations_.temporaryBase / ("Tomelet-Docling-" + makeUUID());
    // The folder is the owner's alone, and the UUID in its name keeps concurrent runs apart.
    files::createDirectories(folder, fs::perms(0700));
    files::markWorkFolder(folder);
    return folder;
}

std::map<std::string, std::string> DoclingRuntime::baseEnvironment() const {
    auto environment = locations_.environment;
    for (const char* name : kWithheldVariables) environment.erase(name);
    return environment;
}

// An interpreter wins over uv whenever pythonURL() finds one, and uvPackages and uvFolders are
// then ignored. The environment is taken by value, so the additions stay out of the caller's map.
DoclingLaunch DoclingRuntime::launch(const fs::path& script, const std::vector<std::string>& scriptArguments,
                                     std::map<std::string, std::string> environment,
                                     const std::vector<std::string>& uvPackages, bool uvFolders) const {
    DoclingLaunch launch;
    if (auto python = pythonURL()) {
        // Two steps up from the executable give the prefix: /usr/bin/python3 yields /usr, so PATH
        // starts with /usr/bin.
        auto home = python->parent_path().parent_path();
        environment["PYTHONHOME"] = home.string();
        environment["PYTHONNOUSERSITE"] = "1";
        environment["PYTHONDONTWRITEBYTECODE"] = "1";
        environment["PATH"] = (home / "bin").string() + ":/usr/bin:/bin";
        // The script's parent, named so that it ends at once when this
        // process is gone before it starts watching (uv's runs have uv as
        // their parent, and are not named).
        environment["TOMELET_PARENT_PID"] = std::to_string(::getpid());
        launch.executable = *python;
        launch.arguments.push_back(script.string());
    } else {
        launch.executable = uvExecutableURL();
        if (uvFolders) {
            environment["UV_CACHE_DIR"] = (cacheDirectory() / "uv").string();
            environment["UV_PYTHON_INSTALL_DIR"] = (supportDirectory() / "python").string();
        }
        // uv reads its own options first, then the command: one package p gives "run --no-project
        // --python 3.12 --with p python <script>", followed by the script's arguments.
        launch.arguments = {"run", "--no-project", "--python", "3.12"};
        for (const auto& package : uvPackages) {
            launch.arguments.push_back("--with");
            launch.arguments.push_back(package);
        }
        launch.arguments.push_back("python");
        launch.arguments.push_back(script.string());
    }
    launch.arguments.insert(launch.arguments.end(), scriptArguments.begin(), scriptArguments.end());
    launch.environment = std::move(environment);
    return launch;
}

// Invalid bytes are replaced before the cut, so that it counts whole characters; the end is kept
// because a Python traceback names its exception last.
std::string doclingFailureTail(std::string_view output) {
    return text::graphemeSuffix(text::sanitizeUTF8(output), kDoclingFailureTailLength);
}

void runDoclingChild(const DoclingLaunch& launch, std::stop_token stop, std::optional<std::chrono::seconds> timeLimit) {
    if (stop.stop_requested()) throw CancellationError();
    process::Options options;
    // The child's argument list starts with the executable itself, which launch.arguments leaves
    // out.
    options.arguments.push_back(launch.executable.string());
    options.arguments.insert(options.arguments.end(), launch.arguments.begin(), launch.arguments.end());
    options.environment = launch.environment;
    options.standardInput = process::Redirect::inherit;
    options.standardOutput = process::Redirect::pipe;
    // Error text lands in standardOutput too, which is why the failure reports below read only
    // that.
    options.mergeErrorIntoOutput = true;
    if (timeLimit) options.timeLimit = *timeLimit;
    process::Subprocess child(std::move(options), stop);
    auto output = child.communicate();
    // A stop that arrived while the child ran ends the run as cancelled, never
    // as a failure of the child.
    if (child.termination() == process::Termination::stopRequested || stop.stop_requested()) {
        throw CancellationError();
    }
    // Tested before the exit status, so that the error names the limit and not just an
    // unsuccessful end.
    if (child.termination() == process::Termination::timeLimit) {
        const std::string limit = "the document script was ended after its time limit of " +
                                  std::to_string(timeLimit->count()) + " s";
        std::string report = output.standardOutput;
        if (!report.empty() && report.back() != '\n') report += '\n';
        // The limit's line is joined on before the cut, so it survives: with 9000 characters of
        // output, the oldest ones are dropped.
        throw TomeletError::localDoclingFailed(doclingFailureTail(report + limit));
    }
    if (!output.status.success()) throw TomeletError::localDoclingFailed(doclingFailureTail(output.standardOutput));
}

} // namespace tomelet
