// Program entry: chooses between the window application and the agent
// command line, nothing more.
#include "agent/cli/agent_cli.h"
#include "diagnostics/spawned_work_failure_log.h"
#include "platform/ocr/text_recognizer.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#ifndef TOMELET_VERSION
#define TOMELET_VERSION "0"
#endif

int main(int argc, char** argv) {
    // Parallel text recognizers need OpenMP held to one thread from process start.
    tomelet::ocr::ensureSingleThreadedOpenMP(argv);
    tomelet::logSpawnedWorkFailures();
    // The scan starts at the program path itself; arguments before the flag are ignored.
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--agent-cli") return tomelet::TomeletAgentCLI::runProcess(argc, argv, i);
    }
    std::printf("Tomelet %s\n", TOMELET_VERSION);
    return 0;
}
