// Appends entries to an activity log, so tests can run several real processes
// writing one file: tomelet-test-log-appender <file> <maximum bytes> <count> <writer>
#include "diagnostics/activity_log.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: tomelet-test-log-appender <file> <maximum bytes> <count> <writer>\n";
        return 2;
    }
    tomelet::TomeletActivityLog log(std::filesystem::path(argv[1]), std::atoll(argv[2]));
    long count = std::atol(argv[3]);
    std::string writer = argv[4];
    for (long i = 0; i < count; ++i) {
        log.log(tomelet::TomeletLogLevel::info, "test", "appender.entry", "Entry from a child process", std::nullopt,
                std::nullopt, {{"writer", writer}, {"index", std::to_string(i)}});
    }
    return 0;
}
