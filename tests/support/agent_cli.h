// Black-box driver of the agent command line: runs the built `tomelet
// --agent-cli …` as a child with empty standard input, HOME and every XDG
// folder inside a temporary folder, the locale pinned and the backend URL
// chosen by the test. Every command test checks its streams the same way.
#pragma once

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

struct AgentCLIResult {
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;
    int signal = 0;  // the signal that ended the program, 0 when it exited
};

class AgentCLI {
public:
    // The backend at `apiURL`; without one, a loopback port nothing listens on.
    explicit AgentCLI(std::optional<std::string> apiURL = std::nullopt);

    const std::filesystem::path& home() const { return home_.path(); }
    // $XDG_DATA_HOME/Tomelet of the child.
    std::filesystem::path applicationSupport() const;
    // The document cache the command line reads by default.
    std::filesystem::path doclingRoot() const;
    // The activity log file of the child.
    std::filesystem::path activityLogPath() const;

    // Sets (or, with nullopt, removes) a variable of the child's environment.
    void setEnvironment(const std::string& name, std::optional<std::string> value);
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // Another copy of the program to run (the built one by default).
    void setProgram(std::filesystem::path program) { program_ = std::move(program); }
    // How long a run may take before it is ended (60 s by default).
    void setTimeout(std::chrono::seconds timeout) { timeout_ = timeout; }

    // Runs `tomelet --agent-cli <arguments…>` to its end.
    AgentCLIResult run(const std::vector<std::string>& arguments) const;
    // The full argument list of the child, program first.
    std::vector<std::string> commandLine(const std::vector<std::string>& arguments) const;

private:
    TemporaryDirectory home_;
    std::map<std::string, std::string> environment_;
    std::optional<std::filesystem::path> program_;
    std::chrono::seconds timeout_{60};
};

// A loopback URL whose port refuses connections.
std::string closedPortURL();

// Standard output is exactly one JSON document and a final "\n"; returns it.
// Adds a test failure (and returns null) otherwise.
nlohmann::json expectOneJSONDocument(const std::string& standardOutput);
// Standard output is one compact JSON document per line; returns them.
std::vector<nlohmann::json> expectJSONLines(const std::string& standardOutput);
// Every line of standard error begins with "tomelet: " (an empty stream passes).
void expectDiagnosticLines(const std::string& standardError);

} // namespace tomelet::testing
