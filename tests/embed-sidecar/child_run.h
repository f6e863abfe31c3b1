// Runs a program as a child process with pipes on its three standard streams.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

struct ChildResult {
    std::string output;
    std::string error;
    int status = -1;
    // False when the child stopped taking input for longer than the
    // allowance while input was still pending (it was then killed).
    bool inputDrained = true;
};

struct ChildOptions {
    std::vector<std::string> arguments;
    // Variables to set (a value) or remove (nullopt) in the inherited environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::string input;
    // Write the whole input (and close it) before reading any output, the way
    // a peer that doesn't read while writing would.
    bool writeAllBeforeReading = false;
};

ChildResult runChild(const std::filesystem::path& program, const ChildOptions& options);

// The testing build of the embedding program (a stand-in encoder).
std::filesystem::path testingEmbedProgram();

} // namespace tomelet::testing
