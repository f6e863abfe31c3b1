// Program entry: chooses between the window application and the agent
// command line, nothing more.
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
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--agent-cli") {
            std::fputs("tomelet: usage: tomelet --agent-cli <command> [arguments]\n", stderr);
            return 64;
        }
    }
    std::printf("Tomelet %s\n", TOMELET_VERSION);
    return 0;
}
