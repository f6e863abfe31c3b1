// Appends entries to an activity log, so tests can run several real processes
// writing one file: tomelet-test-log-appender <file> <maximum bytes> <count> <writer>
// Or holds the log's cross-process lock, as another appending process would
// mid-append, until its standard input closes: tomelet-test-log-appender <file> hold
#include "diagnostics/activity_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int holdLock(const std::string& file) {
    const std::string lockFile = file + ".lock";
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    std::cout << "held" << std::endl;
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[2]) == "hold") return holdLock(argv[1]);
    if (argc != 5) {
        std::cerr << "usage: tomelet-test-log-appender <file> <maximum bytes> <count> <writer>\n"
                     "       tomelet-test-log-appender <file> hold\n";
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
