// Shared helpers of the encoder tests: where the generated models live, the
// test texts, and running a helper program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::testing {

// The generated fixture folder (tokenizer/, small-model/, small-model-upstream/,
// reference.json).
std::filesystem::path encoderFixtures();
// The corpus and the hard lines, one text per line, in that order.
std::vector<std::string> tokenizerTestTexts();
// Runs a shell command; its standard output when it exits with status 0.
std::optional<std::string> runCommand(const std::string& command);
// A path quoted for the shell.
std::string shellQuoted(const std::string& text);

} // namespace tomelet::testing
