// A copy of a test program playing the command line: its `books` command is
// a body the test gives, and the process ends the way both programs' main
// does, so the statics go right after.
#pragma once

#include "agent/cli/agent_cli.h"

#include <cstdlib>

namespace tomelet::testing {

[[noreturn]] inline void runAsTheCommandLine(TomeletAgentCLI::CommandBody books) {
    TomeletAgentCLI::setProcessingCommands({.books = books});
    char program[] = "tomelet-app";
    char flag[] = "--agent-cli";
    char command[] = "books";
    char* argv[] = {program, flag, command, nullptr};
    std::exit(TomeletAgentCLI::runProcess(3, argv, 1));
}

} // namespace tomelet::testing
